#pragma once
// The station's listening socket: every incoming presenter connection goes through admission into the channel
// list (ChannelList::Admit: a free place, or a squatter's; otherwise it is accepted and closed at once). Main
// thread.

#include "common/net/StreamSocket.h"

class ChannelList;

class StationListener : public StreamSocket {
public:
    static constexpr unsigned kDefaultPort = 9779;
    static constexpr int kBacklog = 5;

    explicit StationListener(ChannelList& channels) : m_channels(channels) {}

    // Binds to port (all local addresses unless told otherwise) and listens with a backlog of 5. 1 on success, 0
    // when the port cannot be had (another station listens there).
    int Open(unsigned port = kDefaultPort, const char* address = nullptr);

    void OnAccept(int error) override;

private:
    ChannelList& m_channels;
};
