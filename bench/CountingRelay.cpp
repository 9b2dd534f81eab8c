#include "bench/CountingRelay.h"

#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "tests/support/RelaySockets.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Frame times kept for the gap figure: minutes of frames at 25 a second.
constexpr size_t kMaxTimes = 1 << 16;

// One direction of one connection. Nothing more is read while bytes wait to go out, so the relay holds at
// most one read's worth and the sender feels the receiver's pace as it would directly.
struct Direction {
    int from = -1, to = -1;
    // Bytes read but not yet fully sent; those before index sent have already gone out. It must be
    // empty before the next recv, which replaces it.
    std::vector<uint8_t> pending;
    size_t sent = 0;
    bool ended = false;
};

// up: presenter to station.
struct Pair : testsupport::RelayPair<Direction> {
    // The presenter's message being read: header bytes so far, then payload bytes still to come.
    uint8_t header[MessageHeader::kSize] = {};
    size_t headerBytes = 0;
    uint32_t payloadLeft = 0;
    MessageHeader current;
};

// Moves bytes one step; false when the direction is finished (end of stream or an error).
bool Step(Direction& d, short readyIn, short readyOut, std::vector<uint8_t>& got) {
    got.clear();
    if (d.pending.empty() && (readyIn & (POLLIN | POLLHUP | POLLERR))) {
        uint8_t buf[256 * 1024];
        const ssize_t n = recv(d.from, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            d.pending.assign(buf, buf + n);
            d.sent = 0;
            got = d.pending;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            d.ended = true;
        }
    }
    if (!d.pending.empty() && (readyOut & POLLOUT || !got.empty())) {
        const ssize_t n = send(d.to, d.pending.data() + d.sent, d.pending.size() - d.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (n > 0)
            d.sent += size_t(n);
        if (d.sent == d.pending.size())
            d.pending.clear();
    }
    return !(d.ended && d.pending.empty());
}

} // namespace

CountingRelay::CountingRelay(int targetPort) : m_target(targetPort) {
    m_listen = testsupport::ListenOnLoopback(&m_port);
    if (m_listen < 0)
        return;
    m_thread = std::thread([this] { Run(); });
}

CountingRelay::~CountingRelay() {
    // The thread is joined before the listening socket is closed, since Run polls and accepts on
    // it.
    m_stop = 1;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        close(m_listen);
}

double CountingRelay::LongestGapMs(std::chrono::steady_clock::time_point from,
                                   std::chrono::steady_clock::time_point to) const {
    std::lock_guard<std::mutex> lock(m_timesLock);
    // The stretches before the first frame and after the last count too. With a span of 0 to 120
    // ms and frames at 40 and 100, the gaps are 40, 60 and 20, so the result is 60.
    auto last = from;
    double longest = 0;
    for (const auto& t : m_frameTimes) {
        if (t < from || t > to)
            continue;
        longest = std::max(longest, std::chrono::duration<double, std::milli>(t - last).count());
        last = t;
    }
    return std::max(longest, std::chrono::duration<double, std::milli>(to - last).count());
}

void CountingRelay::Run() {
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<uint8_t> got;
    while (!m_stop) {
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        for (auto& p : pairs) {
            for (Direction* d : {&p->up, &p->down}) {
                fds.push_back({d->from, short(d->pending.empty() && !d->ended ? POLLIN : 0), 0});
                fds.push_back({d->to, short(d->pending.empty() ? 0 : POLLOUT), 0});
            }
        }
        poll(fds.data(), fds.size(), 50);
        if (fds[0].revents & POLLIN) {
            if (auto p = testsupport::AcceptRelay<Pair>(m_listen, m_target))
                pairs.push_back(std::move(p));
            continue; // the poll list no longer matches the pairs
        }
        for (size_t i = 0; i < pairs.size(); ++i) {
            Pair& p = *pairs[i];
            const pollfd* f = &fds[1 + 4 * i];
            bool alive = Step(p.up, f[0].revents, f[1].revents, got);
            m_bytes.fetch_add(got.size());
            for (size_t at = 0; at < got.size() && !m_lost;) {
                if (p.headerBytes < MessageHeader::kSize) {
                    p.header[p.headerBytes++] = got[at++];
                    if (p.headerBytes == MessageHeader::kSize) {
                        p.current = MessageHeader::Decode(p.header);
                        if (!p.current.IsValid())
                            m_lost = 1;
                        p.payloadLeft = p.current.payloadLength;
                    }
                } else {
                    const size_t take = std::min<size_t>(p.payloadLeft, got.size() - at);
                    at += take;
                    p.payloadLeft -= uint32_t(take);
                }
                if (p.headerBytes == MessageHeader::kSize && p.payloadLeft == 0) {
                    if (p.current.type == wire::kKeyFrame || p.current.type == wire::kDeltaFrame) {
                        m_frameBytes.fetch_add(MessageHeader::kSize + p.current.payloadLength);
                        m_frames.fetch_add(1);
                        std::lock_guard<std::mutex> lock(m_timesLock);
                        if (m_frameTimes.size() >= kMaxTimes)
                            m_frameTimes.erase(m_frameTimes.begin(), m_frameTimes.begin() + kMaxTimes / 2);
                        m_frameTimes.push_back(std::chrono::steady_clock::now());
                        if (p.current.type == wire::kKeyFrame)
                            m_keyFrames.fetch_add(1);
                    }
                    p.headerBytes = 0;
                }
            }
            alive = Step(p.down, f[2].revents, f[3].revents, got) && alive;
            if (!alive)
                pairs[i].reset();
        }
        std::erase_if(pairs, [](const std::unique_ptr<Pair>& p) { return !p; });
    }
}
