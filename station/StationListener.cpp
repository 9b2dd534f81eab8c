#include "station/StationListener.h"

#include "common/net/TcpListener.h"
#include "station/ChannelList.h"

StationListener::StationListener(ChannelList& channels)
    : m_listener(std::make_unique<TcpListener>(
          [&channels](std::unique_ptr<ByteTransport> transport) { channels.Admit(std::move(transport)); })) {}

StationListener::~StationListener() = default;

int StationListener::Open(unsigned port, const char* address) {
    return m_listener->Open(port, address, kBacklog);
}
