/*
 * Relays TCP connections on one thread: each round of Run polls the listener and both sides of
 * every pair, accepts at most one connection, then counts, searches and forwards what arrived. The
 * test's thread reads results meanwhile, so counters and flags are atomic and the list of seen
 * strings sits behind a mutex. The pairs belong to Run alone and need no lock.
 */
#include "tests/support/WatchingRelay.h"

#include "tests/support/RelaySockets.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

struct Direction {
    int from = -1, to = -1;
    std::string tail; // the last bytes, so a string split over two reads is found
};

} // namespace

struct WatchingRelay::Pair : RelayPair<Direction> {
    // Only marks the pair; Run erases it after the round, because the poll slots are matched to
    // pairs by index.
    bool dead = false;
};

WatchingRelay::WatchingRelay(int targetPort, std::vector<std::string> watched)
    : m_watched(std::move(watched)), m_target(targetPort) {
    for (const std::string& w : m_watched)
        m_longest = std::max(m_longest, w.size());
    // The thread starts last, once the members it reads are set, and only when there is a
    // listener.
    m_listen = ListenOnLoopback(&m_port);
    if (m_listen >= 0)
        m_thread = std::thread([this] { Run(); });
}

WatchingRelay::~WatchingRelay() {
    // The thread must be joined before the listener is closed, since Run still polls that
    // descriptor.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        close(m_listen);
}

std::vector<std::string> WatchingRelay::Seen() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_seen;
}

void WatchingRelay::Watch(std::string& tail, const uint8_t* bytes, size_t count, const char* direction) {
    tail.append(reinterpret_cast<const char*>(bytes), count);
    for (const std::string& w : m_watched) {
        if (tail.find(w) == std::string::npos)
            continue;
        const std::string note = std::string(direction) + ": " + w;
        std::lock_guard<std::mutex> lock(m_lock);
        if (std::find(m_seen.begin(), m_seen.end(), note) == m_seen.end())
            m_seen.push_back(note);
    }
    // Keeping as many bytes as the longest string is enough to join split reads: "he" then "llo"
    // is found as "hello". A match may stay in the tail and be found again, which the check for an
    // existing note absorbs.
    if (tail.size() > m_longest)
        tail.erase(0, tail.size() - m_longest);
}

void WatchingRelay::Run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    uint8_t buffer[65536];
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        if (m_frozen) {
            // Polling no descriptors is a 20 ms sleep, so a frozen relay does not spin and still
            // notices the stop flag.
            poll(nullptr, 0, 20);
            continue;
        }
        for (auto& p : pairs) {
            fds.push_back({p->up.from, POLLIN, 0});
            fds.push_back({p->down.from, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), 20);
        const size_t polled = pairs.size(); // a pair accepted now is polled from the next round on
        if (fds[0].revents & POLLIN) {
            if (auto p = AcceptRelay<Pair>(m_listen, m_target)) {
                ++m_connections;
                pairs.push_back(std::move(p));
            }
        }
        for (size_t i = 0; i < polled; ++i) {
            Pair& p = *pairs[i];
            for (int side = 0; side < 2; ++side) {
                Direction& d = side == 0 ? p.up : p.down;
                // Slot 0 is the listener, so pair i has slots 1 + 2i (up) and 2 + 2i (down): pair
                // 3 uses 7 and 8.
                if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = recv(d.from, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    p.dead = true; // the end travels on as a close of both sides
                    continue;
                }
                if (got < 0)
                    continue;
                (side == 0 ? m_up : m_down) += uint64_t(got);
                // Counted and searched before sending, so the results already cover whatever the
                // receiver has got.
                Watch(d.tail, buffer, size_t(got), side == 0 ? "up" : "down");
                // Blocking: the relay passes everything on, at the pace the receiver takes it.
                size_t sent = 0;
                while (sent < size_t(got)) {
                    // MSG_NOSIGNAL turns a vanished receiver into an error return; SIGPIPE would
                    // by default end the whole test.
                    const ssize_t put = send(d.to, buffer + sent, size_t(got) - sent, MSG_NOSIGNAL);
                    if (put <= 0) {
                        p.dead = true;
                        break;
                    }
                    sent += size_t(put);
                }
            }
        }
        std::erase_if(pairs, [](const std::unique_ptr<Pair>& p) { return p->dead; });
    }
}

} // namespace testsupport
