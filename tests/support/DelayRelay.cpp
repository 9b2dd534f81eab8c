/*
 * Relays TCP connections while holding the bytes of each direction back for a fixed delay. One
 * thread polls the listener and the connected sockets, and on each pass Step reads into a
 * direction's queue and sends the chunks whose time has come. The two directions of a pair share
 * one dead flag, so the end of either removes both.
 */
#include "tests/support/DelayRelay.h"

#include "tests/support/RelaySockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    // Bytes of this chunk already handed to the kernel; a partial send resumes from here.
    size_t sent = 0;
};

// One direction of one relayed connection.
struct Direction {
    int from = -1, to = -1;
    std::deque<Chunk> waiting;
    bool readEnded = false;
};

// up: presenter to station.
struct Pair : RelayPair<Direction> {
    bool dead = false;
};

// Reads what arrived and sends what is due; false when the direction is finished with an error or end.
void Step(Direction& d, int delayMs, bool readable, bool& dead) {
    if (readable && !d.readEnded) {
        uint8_t buf[65536];
        const ssize_t got = recv(d.from, buf, sizeof buf, MSG_DONTWAIT);
        if (got > 0)
            d.waiting.push_back({Clock::now() + std::chrono::milliseconds(delayMs), {buf, buf + got}, 0});
        else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            d.readEnded = true;
    }
    const auto now = Clock::now();
    // The delay is constant and chunks are queued in reading order, so the front is the earliest
    // due. With a delay of 50 ms, a chunk read at 100 ms waits until 150 ms.
    while (!d.waiting.empty() && d.waiting.front().due <= now) {
        Chunk& c = d.waiting.front();
        const ssize_t put = send(d.to, c.bytes.data() + c.sent, c.bytes.size() - c.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                dead = true;
            // A full send buffer keeps the chunk at the front; poll's 2 ms timeout brings the
            // retry, as POLLOUT is not requested.
            break;
        }
        c.sent += size_t(put);
        if (c.sent < c.bytes.size())
            break;
        d.waiting.pop_front();
    }
    // Bytes read before the end still wait out their delay first.
    if (d.readEnded && d.waiting.empty())
        dead = true; // the end travels on as a close of both sides
}

} // namespace

DelayRelay::DelayRelay(int targetPort, int delayMs) : m_target(targetPort), m_delayMs(delayMs) {
    m_listen = testsupport::ListenOnLoopback(&m_port);
    if (m_listen < 0)
        return;
    m_thread = std::thread([this] { Run(); });
}

DelayRelay::~DelayRelay() {
    // The flag comes before the join, or Run would never return; the listener closes last because
    // Run polls it.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        close(m_listen);
}

void DelayRelay::Run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        for (auto& p : pairs) {
            fds.push_back({p->up.from, POLLIN, 0});
            fds.push_back({p->down.from, POLLIN, 0});
        }
        poll(fds.data(), fds.size(), 2); // short: due bytes go out on time
        if (fds[0].revents & POLLIN) {
            if (auto p = AcceptRelay<Pair>(m_listen, m_target))
                pairs.push_back(std::move(p));
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            Pair& p = *pairs[i];
            Step(p.up, m_delayMs, fds[1 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR), p.dead);
            Step(p.down, m_delayMs, fds[2 + 2 * i].revents & (POLLIN | POLLHUP | POLLERR), p.dead);
        }
        std::erase_if(pairs, [](const std::unique_ptr<Pair>& p) { return p->dead; });
    }
}

} // namespace testsupport
