/*
 * Runs a timed search for stations over one UDP socket. Start clears the list, draws a token and
 * broadcasts the query; Poll then drains the socket into Accept, which filters replies and keeps
 * one entry per address, until the deadline closes the socket. The list outlives the socket, so
 * MarkIdentities can compare keys with the pins and sort the entries afterwards.
 */
#include "presenter/StationFinder.h"

#include "common/client/StationPins.h"
#include "common/net/DiscoveryReplyCheck.h"

#include <algorithm>

#include "common/net/InterfaceAddresses.h"
#include "common/net/SocketSystem.h"

StationFinder::~StationFinder() {
    CloseSocket();
}

void StationFinder::CloseSocket() {
    if (m_fd >= 0)
        socketsystem::CloseSocket(m_fd);
    // Start, Poll and the destructor can each come here, so the reset keeps a descriptor from
    // being closed twice.
    m_fd = -1;
}

std::vector<std::string> StationFinder::BroadcastAddresses() {
    return netaddr::BroadcastAddresses();
}

bool StationFinder::Start(int port, int64_t nowMs, int64_t listenMs) {
    CloseSocket();
    m_found.clear();
    const auto targets = BroadcastAddresses();
    if (targets.empty())
        return false;
    m_fd = socketsystem::OpenDatagram();
    if (m_fd < 0)
        return false;
    // Sockets may not send to a broadcast address until this option is set.
    socketsystem::SetIntOption(m_fd, SOL_SOCKET, SO_BROADCAST, 1);
    // Without a token from the random generator there is no search: a guessable one would let anyone answer.
    if (!discovery::NewToken(m_token)) {
        CloseSocket();
        return false;
    }
    const auto query = discovery::EncodeExtendedQuery(m_token);
    for (const auto& t : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, t.c_str(), &to.sin_addr);
        socketsystem::SendTo(m_fd, query.data(), query.size(), to);
    }
    // With nowMs 5000 and listenMs 1000, Done turns true at 6000; Poll must be given times from
    // the same clock.
    m_deadline = nowMs + listenMs;
    return true;
}

void StationFinder::Accept(const std::string& address, const uint8_t* data, size_t size) {
    Found f;
    f.address = address;
    f.echoed = discovery::AcceptExtendedReply(data, size, m_token, &f.reply, &f.key);
    if (!f.echoed && !discovery::AcceptReply(data, size, &f.reply))
        return;
    f.secureOnly = f.echoed && discovery::ExtendedReplySecureOnly(data, size);
    // The echo is tested first, so a reply accepted only in the older form stays NotChecked
    // whatever f.key holds. New is provisional until MarkIdentities has looked at the pins.
    f.identity = !f.echoed ? Identity::NotChecked : f.key ? Identity::New : Identity::NoKey;
    for (auto& listed : m_found) {
        if (listed.address != address)
            continue;
        // Whoever forged an older station's reply from a station's address does not push the station out.
        if (f.echoed && !listed.echoed)
            listed = std::move(f);
        return;
    }
    m_found.push_back(std::move(f));
}

void StationFinder::MarkIdentities(const StationPins& pins, unsigned stationPort) {
    for (auto& f : m_found) {
        if (!f.echoed || !f.key)
            continue;
        // Pins are looked up by address and the station's own port, which is passed in separately
        // from the port Start sends the query to.
        const auto pinned = pins.Find(StationPins::StationKey(f.address, stationPort));
        f.identity = !pinned ? Identity::New : *pinned == *f.key ? Identity::AsPinned : Identity::Differs;
    }
    OrderForChoice(m_found);
}

int StationFinder::ChoiceRank(Identity identity) {
    switch (identity) {
    case Identity::AsPinned:
        return 0;
    case Identity::New:
        return 1;
    case Identity::NoKey:
        return 2;
    case Identity::Differs:
        return 3;
    case Identity::NotChecked:
        return 4;
    }
    return 4;
}

void StationFinder::OrderForChoice(std::vector<Found>& found) {
    // The sort must be stable to keep arrival order within a rank: ranks arriving as 4, 1, 0, 1
    // become 0, 1, 1, 4, with the two 1s in their old order.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return ChoiceRank(a.identity) < ChoiceRank(b.identity); });
}

bool StationFinder::Poll(int64_t nowMs) {
    if (m_fd < 0)
        return false;
    uint8_t buf[discovery::kPresenterReceiveSize];
    while (true) {
        sockaddr_in from{};
        const long n = socketsystem::ReceiveFrom(m_fd, buf, sizeof buf, from);
        // A negative result ends the draining, while an empty datagram is skipped below and
        // reading goes on.
        if (n < 0)
            break;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        if (n > 0)
            Accept(text, buf, size_t(n));
    }
    // Checked after the reading, so replies already queued when the deadline passes are still
    // listed.
    if (Done(nowMs)) {
        CloseSocket();
        return false;
    }
    return true;
}

namespace {

const char* IdentityNote(StationFinder::Identity identity) {
    switch (identity) {
    case StationFinder::Identity::NotChecked:
        return "  (older station, not checked)";
    case StationFinder::Identity::NoKey:
        return "  not encrypted";
    case StationFinder::Identity::New:
        return "  new identity";
    case StationFinder::Identity::AsPinned:
        return "";
    case StationFinder::Identity::Differs:
        return "  IDENTITY DIFFERS";
    }
    return "";
}

} // namespace

std::string StationFinder::Describe(const Found& f) {
    return f.address + "  " + f.reply.description + "  " + std::to_string(f.reply.width) + "x" +
           std::to_string(f.reply.height) + "  " + (f.reply.busy ? "Busy" : "Free") +
           (f.reply.needPassword ? "  password" : "") + (f.secureOnly ? "  encrypted only" : "") +
           IdentityNote(f.identity);
}
