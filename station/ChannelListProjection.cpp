/*
 * Turns the window's slot numbers into reads of the station's channels and actions on them. Each
 * slot is looked up afresh, and an empty one gives an empty result or no action. Picture gathers
 * what is drawn for a slot: pictures, cached label, distinct name, and a sign or the operator's
 * question. Refuse and Disconnect share one order: notice, bar on the address, shutdown, close
 * handling; the channel keeps its slot until the list purges it.
 */
#include "station/ChannelListProjection.h"

#include "common/text/StationMessages.h"
#include "station/ChannelList.h"
#include "station/DistinctNames.h"
#include "station/PictureSigns.h"

#include <cstdio>
#include <utility>
#include <vector>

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

// The channel's own address, null for an empty slot: it follows the channel when a purge moves it
// down a slot.
const void* ChannelListProjection::Identity(int slot) {
    return m_channels.Channel(slot);
}

std::string ChannelListProjection::ShownName(int slot) {
    std::vector<ShownPeer> peers;
    const int n = m_channels.Count();
    // Checked against n, as the names are indexed by slot: with two channels, slot 2 would read
    // past the end.
    if (slot < 0 || slot >= n)
        return {};
    for (int i = 0; i < n; ++i) {
        const StationChannel* c = m_channels.Channel(i);
        // A missing channel still adds an entry, so index i stays slot i.
        if (c)
            peers.push_back({NameOf(*c), DottedAddressOf(*c), c->Peer().Port()});
        else
            peers.push_back({});
    }
    return DistinctNames(peers)[size_t(slot)];
}

ComposedChannel ChannelListProjection::Picture(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    if (!c)
        return {};
    Label* label = m_labels.For(TokenOf(*c));
    ComposedChannel shown;
    // Borrowed, not copied: these pointers must not be kept across a purge.
    shown.pictures = &c->Pictures();
    shown.label = label ? &label->image : nullptr;
    shown.labelName = label ? &label->name : nullptr;
    shown.name = ShownName(slot);
    shown.sign = picturesigns::SignFor(c->Connected() != 0, c->PresenterPaused() != 0, c->SilentMs());
    // A held presenter that has disconnected keeps the sign chosen above, as there is nothing left
    // to decide.
    if (c->HeldForOperator() && c->Connected()) {
        shown.held = true;
        char text[256];
        std::snprintf(text, sizeof text, StationMessages().lookup("wantstopresent").c_str(), shown.name.c_str());
        shown.question = text;
        shown.showText = StationMessages().lookup("heldshow");
        shown.refuseText = StationMessages().lookup("heldrefuse");
        shown.sign = shown.question; // so its area is drawn again when the operator decides
    }
    return shown;
}

std::string ChannelListProjection::PeerName(int slot) {
    return m_channels.Channel(slot) ? ShownName(slot) : std::string();
}

void ChannelListProjection::SendDueAcknowledgements() {
    for (int i = 0; i < m_channels.Count(); ++i)
        if (StationChannel* c = m_channels.Channel(i); c && c->Connected())
            c->SendDueAcknowledgements();
}

// An empty slot leaves the earlier choice standing; passing null on would bring back the default.
void ChannelListProjection::ChooseSound(int slot) {
    if (StationChannel* c = m_channels.Channel(slot))
        m_channels.ChooseSound(c);
}

bool ChannelListProjection::SoundFrom(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    // Compares with the channel heard now, so the default one counts too. The null test comes
    // first because an empty slot would otherwise match when nothing is heard.
    return c && c == m_channels.SoundChannel();
}

bool ChannelListProjection::Held(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    return c && c->Connected() && c->HeldForOperator();
}

void ChannelListProjection::Admit(int slot) {
    if (StationChannel* c = m_channels.Channel(slot))
        c->ShowToRoom();
}

void ChannelListProjection::Refuse(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    // A channel already shown to the room is left alone here; Disconnect ends those.
    if (!c || !c->Connected() || !c->HeldForOperator())
        return;
    c->SendRefusedNotice();                // a presenter that understands it says so, and does not try again
    m_channels.DisconnectedByOperator(*c); // as after Disconnect: refused for a while
    // Has to follow the notice, which could not be sent once sending is shut down.
    c->ShutdownSending();
    c->Connection().OnClose(0);
}

void ChannelListProjection::Disconnect(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    if (!c || !c->Connected())
        return;
    c->SendOperatorDisconnectNotice();     // a presenter that said hello learns why, and does not just try again
    // Recorded before the close, since the later purge reports this same address to the wait list
    // again.
    m_channels.DisconnectedByOperator(*c); // its address keeps no place and is refused for a while
    c->ShutdownSending();
    c->Connection().OnClose(0); // the close handling posts the channel-closed notice; the purge frees the place
}

ChannelCounters ChannelListProjection::Counters(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    if (!c)
        return {};
    ChannelDecoding& d = c->Decoding();
    // Each counter is loaded on its own while decoding may go on, so the values need not belong to
    // one instant.
    return {d.decodedFrames.load(), d.failedFrames.load(), d.decodeMicroseconds.load(), c->Queues().FrameCount(),
            c->OwedAcknowledgements()};
}
