#pragma once
// The station's listening endpoint: every connection its listener accepts goes through admission into the channel
// list (ChannelList::Admit: a free place, or a squatter's; otherwise the accepted connection has its sending
// direction shut down and is closed at once). The listener is TCP on port 9779: plain TCP alone, or, given the
// station's TLS context, the first-byte listener that takes the plain protocol and TLS on the same port
// (FirstByteListener.h), whose browsers go to the front door (BrowserFrontDoor.h). What kind of transport a connection
// gets is the listener's business alone. Main thread.

#include "common/net/ConnectionListener.h"

#include <memory>
#include <string>

class BrowserFrontDoor;
class ChannelList;
class TlsContext;

class StationListener {
public:
    static constexpr unsigned kDefaultPort = 9779;
    static constexpr int kBacklog = 5;

    explicit StationListener(ChannelList& channels, std::shared_ptr<TlsContext> tls = nullptr);
    ~StationListener();

    // Binds to port (all local addresses unless told otherwise) and listens with a backlog of 5. 1 on success, 0
    // when the port cannot be had (another station listens there).
    int Open(unsigned port = kDefaultPort, const char* address = nullptr);
    int GetSockName(std::string& address, unsigned& port) const { return m_listener->GetSockName(address, port); }

    // Where the port's browsers go (null without TLS: a browser gets no screen capture from a plain page).
    BrowserFrontDoor* FrontDoor() const { return m_frontDoor.get(); }

private:
    std::unique_ptr<BrowserFrontDoor> m_frontDoor;
    std::unique_ptr<ConnectionListener> m_listener;
};
