// The measuring VNC viewer against a scripted RFB 3.8 server on loopback: what it asks for (pixel format,
// encodings, incremental requests), that it skips every kind of rectangle by its own length and so counts
// exactly the bytes and updates that were sent, in one piece or a byte at a time, and that a broken server is
// an error.

#include "bench/RfbMeter.h"
#include "tests/support/RelaySockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void U16(Bytes& b, uint16_t v) {
    b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
}
void U32(Bytes& b, uint32_t v) {
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}

Bytes Rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, int32_t encoding, const Bytes& data) {
    Bytes b;
    U16(b, x);
    U16(b, y);
    U16(b, w);
    U16(b, h);
    U32(b, uint32_t(encoding));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// FramebufferUpdate: type 0, padding, rectangle count (the given one, or the number of rectangles),
// rectangles.
Bytes Update(const std::vector<Bytes>& rects, uint16_t count = 0) {
    Bytes b = {0, 0};
    U16(b, count ? count : uint16_t(rects.size()));
    for (const Bytes& r : rects)
        b.insert(b.end(), r.begin(), r.end());
    return b;
}

Bytes Filled(size_t n, uint8_t v = 0x5A) {
    return Bytes(n, v);
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

constexpr uint16_t kW = 64, kH = 32;

// A one-connection RFB server: handshake, then for each update request the next scripted message (an update
// or anything else), written in one piece or a byte at a time. Records what the viewer sent.
class ScriptedServer {
public:
    ScriptedServer(std::string version, Bytes security, std::vector<Bytes> script, bool byteAtATime = false)
        : m_version(std::move(version)), m_security(std::move(security)), m_script(std::move(script)),
          m_byteAtATime(byteAtATime) {
        m_listen = testsupport::ListenOnLoopback(&m_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedServer() {
        m_thread.join();
        close(m_listen);
    }
    int port() const { return m_port; }
    // Everything the viewer sent, in order.
    Bytes received;
    int requests = 0, incrementalRequests = 0;

private:
    bool ReadExactly(int fd, size_t n, Bytes* out = nullptr) {
        while (n > 0) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0)
                return false;
            uint8_t buf[256];
            const ssize_t got = recv(fd, buf, std::min(n, sizeof buf), 0);
            if (got <= 0)
                return false;
            received.insert(received.end(), buf, buf + got);
            if (out)
                out->insert(out->end(), buf, buf + got);
            n -= size_t(got);
        }
        return true;
    }
    bool Write(int fd, const Bytes& b) {
        for (size_t at = 0; at < b.size();) {
            const size_t n = m_byteAtATime ? 1 : b.size() - at;
            const ssize_t put = send(fd, b.data() + at, n, MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            at += size_t(put);
        }
        return true;
    }
    void Run() {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Bytes init;
        U16(init, kW);
        U16(init, kH);
        init.insert(init.end(), 16, 0);
        U32(init, 4);
        init.insert(init.end(), {'t', 'e', 's', 't'});
        Bytes encodingsHead, request;
        // The viewer hangs up on a version it does not speak or security it cannot use, which ends this
        // early.
        bool ok = Write(fd, Bytes(m_version.begin(), m_version.end())) && ReadExactly(fd, 12) &&
                  Write(fd, m_security) && ReadExactly(fd, 1) && Write(fd, {0, 0, 0, 0}) && ReadExactly(fd, 1) &&
                  Write(fd, init) && ReadExactly(fd, 20) && ReadExactly(fd, 4, &encodingsHead) &&
                  ReadExactly(fd, size_t(encodingsHead[2] << 8 | encodingsHead[3]) * 4);
        for (size_t next = 0; ok;) {
            request.clear();
            if (!ReadExactly(fd, 10, &request))
                break;
            ++requests;
            incrementalRequests += request[1] == 1;
            if (next < m_script.size()) {
                ok = Write(fd, m_script[next++]) && !(closeAtEnd && next == m_script.size());
            }
        }
        close(fd);
    }

public:
    bool closeAtEnd = false;

private:
    std::string m_version;
    Bytes m_security;
    std::vector<Bytes> m_script;
    bool m_byteAtATime;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace

namespace {

const Bytes kNone = {1, 1}; // one security type: None

struct RectCase {
    const char* name;
    Bytes rect; // header and data
};

Bytes Tight(uint16_t w, uint16_t h, const Bytes& data) {
    return Rect(0, 0, w, h, RfbMeter::kTight, data);
}

std::vector<RectCase> RectCases() {
    return {
        {"raw", Rect(0, 0, 8, 4, RfbMeter::kRaw, Filled(8 * 4 * 4))},
        {"copyrect", Rect(8, 8, 16, 16, RfbMeter::kCopyRect, {0, 0, 0, 0})},
        {"zrle", Rect(0, 0, kW, kH, RfbMeter::kZrle, Concat({{0, 0, 0, 100}, Filled(100)}))},
        {"tight fill", Tight(kW, kH, {0x80, 1, 2, 3})},
        {"tight jpeg, two-byte length", Tight(kW, kH, Concat({{0x90, 0xAC, 0x02}, Filled(300)}))},
        {"tight jpeg, three-byte length", Tight(kW, kH, Concat({{0x90, 0xA0, 0x9C, 0x01}, Filled(20000)}))},
        {"tight basic, under 12 bytes sent as they are", Tight(1, 3, Concat({{0x00}, Filled(9)}))},
        {"tight basic, stream 2 with resets", Tight(1, 3, Concat({{0x2F}, Filled(9)}))},
        {"tight copy filter, zlib data", Tight(4, 4, Concat({{0x40, 0x00, 20}, Filled(20)}))},
        {"tight two colours, 1 bit a pixel, zlib",
         Tight(16, 8, Concat({{0x40, 0x01, 0x01}, Filled(6), {10}, Filled(10)}))},
        {"tight two colours, 1 bit a pixel, as they are",
         Tight(8, 2, Concat({{0x40, 0x01, 0x01}, Filled(6), Filled(2)}))},
        {"tight four colours, a byte a pixel", Tight(3, 3, Concat({{0x40, 0x01, 0x03}, Filled(12), Filled(9)}))},
        {"tight gradient filter", Tight(4, 4, Concat({{0x40, 0x02, 30}, Filled(30)}))},
    };
}

std::vector<int32_t> Zrle() {
    return {RfbMeter::kZrle, RfbMeter::kCopyRect, RfbMeter::kRaw};
}

} // namespace

// Connects, measures for `seconds`, hangs up and waits for the server to finish; false when either step
// failed.
bool MeasureAgainst(ScriptedServer& server, const std::vector<int32_t>& encodings, double seconds, RfbMeter::Figures& f,
                    std::string* error = nullptr) {
    RfbMeter meter;
    const bool ok = meter.Connect(server.port(), encodings) && meter.Measure(0, seconds, f);
    if (error)
        *error = meter.error();
    return ok;
}

TEST(RfbMeter, AsksForTrueColourTheGivenEncodingsAndAWholeFirstUpdate) {
    auto server = std::make_unique<ScriptedServer>("RFB 003.008\n", kNone, std::vector<Bytes>{});
    RfbMeter::Figures f;
    std::string error;
    // A screen that never changes sends nothing: no error, no update.
    ASSERT_TRUE(MeasureAgainst(*server, Zrle(), 0.2, f, &error)) << error;
    EXPECT_EQ(f.updates, 0u);
    EXPECT_NEAR(f.longestGapMs, 200, 1); // the whole measured time
    const Bytes received = server->received;
    server.reset();
    const std::string version(received.begin(), received.begin() + 12);
    EXPECT_EQ(version, "RFB 003.008\n");
    EXPECT_EQ(received[12], 1); // security None
    EXPECT_EQ(received[13], 1); // shared
    const Bytes rest(received.begin() + 14, received.end());
    const Bytes asked = {
        0,  0,   0, 0,                               // SetPixelFormat, padding
        32, 24,  0, 1,                               // 32 bpp, depth 24, little-endian, true colour
        0,  255, 0, 255, 0, 255,                     // red, green, blue maximum
        16, 8,   0, 0,   0, 0,                       // red, green, blue shift, padding
        2,  0,   0, 3,                               // SetEncodings, 3 of them
        0,  0,   0, 16,  0, 0,   0, 1,  0, 0,  0, 0, // ZRLE, CopyRect, Raw
        3,  0,   0, 0,   0, 0,   0, kW, 0, kH,       // a whole, non-incremental update request
    };
    EXPECT_EQ(rest, asked);
}

class RfbMeterRects : public testing::TestWithParam<RectCase> {};

TEST_P(RfbMeterRects, SkipsTheRectangleByItsOwnLengthAndCountsEveryByte) {
    const Bytes update = Update({GetParam().rect});
    auto server = std::make_unique<ScriptedServer>("RFB 003.008\n", kNone, std::vector<Bytes>{update, update});
    RfbMeter::Figures f;
    std::string error;
    ASSERT_TRUE(MeasureAgainst(*server, Zrle(), 0.25, f, &error)) << error;
    EXPECT_EQ(f.updates, 2u);
    EXPECT_EQ(f.rectangles, 2u);
    EXPECT_EQ(f.bytes, 2 * update.size());
    const int requests = server->requests, incremental = server->incrementalRequests;
    server.reset();
    // The first request, then one incremental request as soon as each update has been read.
    EXPECT_EQ(requests, 3);
    EXPECT_EQ(incremental, 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RfbMeterRects, testing::ValuesIn(RectCases()),
                         [](const testing::TestParamInfo<RectCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(RfbMeter, EveryKindInOneUpdateByteAtATimeWithOtherMessagesBetween) {
    std::vector<Bytes> rects;
    for (const RectCase& c : RectCases())
        rects.push_back(c.rect);
    const Bytes update = Update(rects);
    // A last-rectangle marker ends an update whose count is 0xFFFF.
    const Bytes endedByMarker = Update({RectCases()[0].rect, Rect(0, 0, 0, 0, RfbMeter::kLastRect, {})}, 0xFFFF);
    const Bytes between = Concat({{2},                                               // Bell
                                  {3, 0, 0, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'}, // ServerCutText
                                  {1, 0, 0, 0, 0, 2},                                // SetColourMapEntries, 2
                                  Filled(12)});
    ScriptedServer server("RFB 003.008\n", kNone, {Concat({between, update}), endedByMarker}, true);
    RfbMeter::Figures f;
    std::string error;
    ASSERT_TRUE(MeasureAgainst(server, Zrle(), 0.6, f, &error)) << error;
    EXPECT_EQ(f.updates, 2u);
    EXPECT_EQ(f.rectangles, rects.size() + 1);
    EXPECT_EQ(f.bytes, update.size() + endedByMarker.size()); // the other messages are not part of an update
}

struct BrokenCase {
    const char* name;
    Bytes message;
    const char* error;
};

class RfbMeterBroken : public testing::TestWithParam<BrokenCase> {};

TEST_P(RfbMeterBroken, IsAnErrorNotAHangOrAMiscount) {
    ScriptedServer server("RFB 003.008\n", kNone, {GetParam().message});
    server.closeAtEnd = true;
    RfbMeter::Figures f;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(MeasureAgainst(server, Zrle(), 10, f, &error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RfbMeterBroken,
    testing::Values(BrokenCase{"outside", Update({Rect(60, 0, 8, 4, RfbMeter::kRaw, Filled(128))}), "outside"},
                    BrokenCase{"hextile", Update({Rect(0, 0, 1, 1, 5, {})}), "not asked for"},
                    BrokenCase{"tightkind", Update({Tight(4, 4, {0xA0})}), "Tight compression"},
                    BrokenCase{"tightfilter", Update({Tight(4, 4, {0x40, 0x03})}), "Tight filter"},
                    BrokenCase{"message", {7}, "unknown server message"},
                    BrokenCase{"cuttext", {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, "cut text"},
                    BrokenCase{"truncated", Concat({{0, 0, 0, 2}, RectCases()[0].rect}), "closed"}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

TEST(RfbMeter, RefusesAServerItCannotSpeakTo) {
    const struct {
        const char* version;
        Bytes security;
        const char* error;
    } cases[] = {
        {"RFB 003.003\n", kNone, "not an RFB 3.8 server"},
        {"HTTP/1.1 200", kNone, "not an RFB 3.8 server"},
        {"RFB 003.008\n", {1, 2}, "security None"},
        {"RFB 003.008\n", {0, 0, 0, 0, 4, 'n', 'o', 'p', 'e'}, "refused: nope"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(c.version, c.security, {});
        RfbMeter meter;
        EXPECT_FALSE(meter.Connect(server.port(), Zrle(), 3000)) << c.version;
        EXPECT_NE(meter.error().find(c.error), std::string::npos) << meter.error();
    }
}
