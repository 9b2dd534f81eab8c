#include "station/StationListener.h"

#include "common/net/FirstByteListener.h"
#include "common/net/TcpListener.h"
#include "station/BrowserFrontDoor.h"
#include "station/BrowserPage.h"
#include "station/ChannelList.h"

StationListener::StationListener(ChannelList& channels, std::shared_ptr<TlsContext> tls) {
    ConnectionListener::Accepted admit = [&channels](std::unique_ptr<ByteTransport> transport) {
        channels.Admit(std::move(transport));
    };
    if (tls) {
        auto listener = std::make_unique<FirstByteListener>(admit, std::move(tls));
        // Browsers present through the page the station serves on the same port; their WebSockets are admitted
        // like any presenter's connection.
        m_frontDoor = std::make_unique<BrowserFrontDoor>(
            admit, [] { return browserpage::Render(browserpage::CurrentFacts()); },
            [this] {
                std::string address;
                unsigned port = 0;
                return m_listener && m_listener->GetSockName(address, port) ? port : kDefaultPort;
            });
        listener->SetWebTaker(
            [door = m_frontDoor.get()](std::unique_ptr<ByteTransport> transport) { door->Take(std::move(transport)); });
        m_listener = std::move(listener);
    } else
        m_listener = std::make_unique<TcpListener>(std::move(admit));
}

StationListener::~StationListener() = default;

int StationListener::Open(unsigned port, const char* address) {
    return m_listener->Open(port, address, kBacklog);
}
