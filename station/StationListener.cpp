#include "station/StationListener.h"

#include "common/net/FirstByteListener.h"
#include "common/net/TcpListener.h"
#include "station/ChannelList.h"

StationListener::StationListener(ChannelList& channels, std::shared_ptr<TlsContext> tls) {
    ConnectionListener::Accepted admit = [&channels](std::unique_ptr<ByteTransport> transport) {
        channels.Admit(std::move(transport));
    };
    if (tls)
        m_listener = std::make_unique<FirstByteListener>(std::move(admit), std::move(tls));
    else
        m_listener = std::make_unique<TcpListener>(std::move(admit));
}

StationListener::~StationListener() = default;

int StationListener::Open(unsigned port, const char* address) {
    return m_listener->Open(port, address, kBacklog);
}
