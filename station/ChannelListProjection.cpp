#include "station/ChannelListProjection.h"

#include "station/ChannelList.h"

int ChannelListProjection::Count() { return m_channels.Count(); }

bool ChannelListProjection::Connected(int slot) {
    const StationChannel* c = m_channels.Channel(slot);
    return c && c->Connected() != 0;
}

const void* ChannelListProjection::Identity(int slot) { return m_channels.Channel(slot); }

ComposedChannel ChannelListProjection::Picture(int slot) {
    StationChannel* c = m_channels.Channel(slot);
    if (!c)
        return {};
    return {&c->FrameImage(), &c->LabelImage(), &c->PictureLock(), [c] {
                c->ResolvePeerName();
                return c->PeerName();
            }};
}

std::string ChannelListProjection::PeerName(int slot) {
    const StationChannel* c = m_channels.Channel(slot);
    return c ? c->PeerName() : std::string();
}

void ChannelListProjection::Pump() { m_channels.Pump(); }
void ChannelListProjection::KeepAlive() { m_channels.KeepAlive(); }
void ChannelListProjection::FeedAudio() { m_channels.FeedAudio(); }
