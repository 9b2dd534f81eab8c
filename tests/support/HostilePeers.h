#pragma once
// Pieces of hostile peers for tests and benchmarks that attack a real station program: frames that ask for much
// memory with few bytes, and a sampler of the station's resident memory. Header-only.

#include "common/codec/BlockState.h"
#include "common/codec/ColourSymbols.h"
#include "tests/support/FrameBuilder.h"
#include "tests/support/StationProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace testsupport {

// Every block of a w x h frame solid in one colour: each position enters the decoder's history.
inline std::vector<uint8_t> AllSolidFrame(int w, int h, bool key, uint16_t colour) {
    testframes::FrameBuilder b(w, h, scv2::kCodingRgb565, key);
    for (int r = 0; r < h / 16; ++r)
        for (int c = 0; c < w / 16; ++c)
            b.solid(c, r, colour);
    return b.build();
}

// An 8192 x 8192 key frame of multi-colour blocks whose pixel section inflates to 128 MiB of zeros (about 130 KB).
inline std::vector<uint8_t> InflationBombFrame() {
    testframes::FrameBuilder b(8192, 8192, scv2::kCodingRgb565, true);
    testframes::FrameParts parts = b.parts();
    parts.blockMap = testframes::Deflate(std::vector<uint8_t>(512 * 512, scv2::kStateMultiColour));
    parts.pixels = testframes::Deflate(std::vector<uint8_t>(size_t(8192) * 8192 * 2, 0));
    return testframes::Assemble(parts);
}

// The frames of the history-recall attack on a w x h picture: a key frame of one solid colour, a delta frame of
// another (every block position then holds both in its history), and a delta frame of a few hundred bytes at most in
// which every block comes back from history entry 1. Decoding it writes every pixel of the picture, and so does
// each time it is sent again (entry 1 is then the other colour), so its decode time is that of a whole picture of
// fresh pixels for the size of a keep-alive.
struct HistoryRecallFrames {
    std::vector<uint8_t> key;
    std::vector<uint8_t> second;
    std::vector<uint8_t> recall;
};
inline HistoryRecallFrames HistoryRecallAttack(int w, int h) {
    HistoryRecallFrames f{AllSolidFrame(w, h, true, 0x1234), AllSolidFrame(w, h, false, 0x4321), {}};
    testframes::FrameBuilder b(w, h, scv2::kCodingRgb565, false);
    for (int r = 0; r < h / 16; ++r)
        for (int c = 0; c < w / 16; ++c)
            b.state(c, r, scv2::HistoryState(1));
    f.recall = b.build();
    return f;
}

// Samples a station's VmRSS every 20 ms while it exists; Peak() is the highest value seen, Reset() starts afresh.
class RssSampler {
public:
    explicit RssSampler(StationProcess& station) : m_station(station) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const long kb = m_station.RssKb();
                m_peak = std::max(m_peak.load(), kb);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    ~RssSampler() {
        m_stop = true;
        m_thread.join();
    }
    RssSampler(const RssSampler&) = delete;
    RssSampler& operator=(const RssSampler&) = delete;
    long Peak() const { return m_peak; }
    void Reset() { m_peak = 0; }

private:
    StationProcess& m_station;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak{0};
    std::thread m_thread;
};

// Non-blocking UDP sockets bound to `count` loopback source addresses from `firstAddress` on (host order, such
// as 0x7f000100 for 127.0.1.0), so a flood comes from as many "hosts". The caller closes them.
inline std::vector<int> LoopbackUdpSenders(int count, uint32_t firstAddress) {
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(firstAddress + uint32_t(i));
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
        fds.push_back(fd);
    }
    return fds;
}

} // namespace testsupport
