#pragma once
// Finds the stations on the local networks: sends the extended discovery query (a fresh random token) to the
// broadcast address of every IPv4 interface that is up and has one, and collects the replies for a while. Only
// believable replies count (discovery::AcceptReply, AcceptExtendedReply with this search's token), and each
// address is listed once. Replies that do not echo the token come from older stations (or from anyone at all):
// they are listed as not checked, and only echoing ones are this system's. The socket is
// non-blocking; the owner calls Poll() from its event loop until Done().

#include "common/net/DiscoveryDatagram.h"
#include "common/net/SocketHandle.h"

class StationPins;

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class StationFinder {
public:
    // How a found station's key compares with the one pinned for its address.
    enum class Identity {
        NotChecked, // an older station's reply (no token echoed): listed, never chosen on its own
        NoKey,      // this system's station without encrypted sessions
        New,        // never pinned here
        AsPinned,   // the key pinned for it
        Differs,    // another key than the one pinned: another machine may answer at that address
    };
    struct Found {
        std::string address;
        discovery::DiscoveryReply reply;
        bool echoed = false; // the reply echoed this search's token: a station of this system that saw the query
        std::optional<discovery::StationKeyHash> key;
        bool secureOnly = false; // the station accepts only encrypted connections
        Identity identity = Identity::NotChecked;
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

    // One line for the server list: address, description, screen size, busy state, password need, and what is
    // known of its identity ("new identity", "IDENTITY DIFFERS", "older station, not checked").
    static std::string Describe(const Found& f);

    // Adds a datagram from `address` when it is a believable reply from an address not yet listed: an extended
    // reply only when it echoes this search's token, an older station's 276-byte one as not checked. A station of
    // this system replaces an unchecked reply from its address.
    void Accept(const std::string& address, const uint8_t* data, size_t size);
    // Compares each found key with the pin of its address at `stationPort`, and orders the list for choosing: the
    // stations as pinned first, then new ones, those without a key, those whose key differs, and last the
    // unchecked replies (arrival order within each).
    void MarkIdentities(const StationPins& pins, unsigned stationPort);
    // That order: lower comes first. Only a station of rank 2 or less may become the chosen row by itself.
    static int ChoiceRank(Identity identity);
    static void OrderForChoice(std::vector<Found>& found);
    // The token of the search under way (tests answer with it).
    const discovery::Token& SearchToken() const { return m_token; }
    // For tests that hand replies to Accept without a socket: a search with this token, nothing found yet.
    void StartWithToken(const discovery::Token& token) {
        m_found.clear();
        m_token = token;
    }

private:
    void CloseSocket();

    SocketHandle m_fd = kNoSocket;
    int64_t m_deadline = 0;
    discovery::Token m_token{};
    std::vector<Found> m_found;
};
