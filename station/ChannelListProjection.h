#pragma once
// The projection window's view of the station's ChannelList. Main thread only.

#include "station/ProjectionChannels.h"

class ChannelList;

class ChannelListProjection : public ProjectionChannels {
public:
    explicit ChannelListProjection(ChannelList& channels) : m_channels(channels) {}

    int Count() override;
    bool Connected(int slot) override;
    const void* Identity(int slot) override;
    ComposedChannel Picture(int slot) override;
    std::string PeerName(int slot) override;
    void SendDueAcknowledgements() override;
    void Disconnect(int slot) override;
    ChannelCounters Counters(int slot) override;

private:
    ChannelList& m_channels;
};
