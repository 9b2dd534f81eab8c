#pragma once
// Finds the stations on the local networks: sends the discovery query to the broadcast address of every IPv4
// interface that is up and has one, and collects the replies for a while. Only believable replies count (276 bytes
// beginning with "I", with sane fields: discovery::AcceptReply), and each address is listed once. The socket is
// non-blocking; the owner calls Poll() from its event loop until Done().

#include "common/net/DiscoveryDatagram.h"
#include "common/net/SocketHandle.h"

#include <cstdint>
#include <string>
#include <vector>

class StationFinder {
public:
    struct Found {
        std::string address;
        discovery::DiscoveryReply reply;
    };

    StationFinder() = default;
    ~StationFinder();
    StationFinder(const StationFinder&) = delete;
    StationFinder& operator=(const StationFinder&) = delete;

    // The broadcast addresses of the interfaces that are up and have one.
    static std::vector<std::string> BroadcastAddresses();

    // Sends the query to every broadcast address; false when no socket could be made or no address was found.
    bool Start(int port, int64_t nowMs, int64_t listenMs = 1000);
    // Reads what has arrived; returns true while still listening.
    bool Poll(int64_t nowMs);
    bool Done(int64_t nowMs) const { return m_fd < 0 || nowMs >= m_deadline; }
    SocketHandle SocketFd() const { return m_fd; }
    const std::vector<Found>& Stations() const { return m_found; }

    // One line for the server list: address, description, screen size, busy state, password need.
    static std::string Describe(const Found& f);

    // Adds a datagram from `address` when it is a believable reply from an address not yet listed.
    void Accept(const std::string& address, const uint8_t* data, size_t size);

private:
    void CloseSocket();

    SocketHandle m_fd = kNoSocket;
    int64_t m_deadline = 0;
    std::vector<Found> m_found;
};
