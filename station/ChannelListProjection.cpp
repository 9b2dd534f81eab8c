#include "station/ChannelListProjection.h"

#include "station/ChannelList.h"

#include <utility>

ChannelListProjection::ChannelListProjection(ChannelList& channels, ChannelNames::ReverseLookup lookup)
    : m_channels(channels), m_names(std::move(lookup)) {}

ChannelToken ChannelListProjection::TokenOf(const StationChannel& channel) {
    return channel.SharedDecoding();
}

std::string ChannelListProjection::DottedAddressOf(const StationChannel& channel) {
    return channel.Peer().DottedAddress();
}

std::string ChannelListProjection::NameOf(const StationChannel& channel) {
    return m_names.NameFor(TokenOf(channel), DottedAddressOf(channel),
                           m_announcedName ? m_announcedName(channel) : std::string());
}

int ChannelListProjection::Count() {
    return m_channels.Count();
}

bool ChannelListProjection::Connected(int slot) {
    const StationChannel* c = m_channels.Channel(slot);
    return c && c->Connected() != 0;
}

const void* ChannelListProjection::Identity(int slot) {
    return m_channels.Channel(slot);
}

ComposedChannel ChannelListProjection::Picture(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    if (!c)
        return {};
    Label* label = m_labels.For(TokenOf(*c));
    return {&c->Pictures(), label ? &label->image : nullptr, label ? &label->name : nullptr, NameOf(*c)};
}

std::string ChannelListProjection::PeerName(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    return c ? NameOf(*c) : std::string();
}

void ChannelListProjection::SendDueAcknowledgements() {
    for (int i = 0; i < m_channels.Count(); ++i)
        if (StationChannel* c = m_channels.Channel(i); c && c->Connected())
            c->SendDueAcknowledgements();
}

void ChannelListProjection::Disconnect(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    if (!c || !c->Connected())
        return;
    c->SendOperatorDisconnectNotice();     // a presenter that said hello learns why, and does not just try again
    m_channels.DisconnectedByOperator(*c); // its address keeps no place and is refused for a while
    c->ShutdownSending();
    c->Connection().OnClose(0); // the close handling posts the channel-closed notice; the purge frees the place
}

ChannelCounters ChannelListProjection::Counters(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    if (!c)
        return {};
    ChannelDecoding& d = c->Decoding();
    return {d.decodedFrames.load(), d.failedFrames.load(), d.decodeMicroseconds.load(), c->Queues().FrameCount(),
            c->OwedAcknowledgements()};
}
