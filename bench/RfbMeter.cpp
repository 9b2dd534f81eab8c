#include "bench/RfbMeter.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// RFB sends integers with the high byte first, whatever the host's order.
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// Longest reason or cut text skipped; anything longer is taken as a broken server.
constexpr uint32_t kMaxText = 16u << 20;
// Time a single read may wait for the server, beyond the measured time.
constexpr int kReadGraceMs = 5000;

} // namespace

RfbMeter::~RfbMeter() {
    if (m_fd >= 0)
        close(m_fd);
}

// Keeps the first reason, so a caller may report a general failure after a failed read without
// hiding the cause. Returning false lets callers write return Fail(...).
bool RfbMeter::Fail(const std::string& why) {
    if (m_error.empty())
        m_error = why;
    return false;
}

// Takes exactly n bytes, refilling the buffer as often as needed. A null out discards them, which
// lets Skip pass over data larger than the buffer.
bool RfbMeter::Read(void* out, size_t n) {
    auto* dst = static_cast<uint8_t*>(out);
    while (n > 0) {
        if (m_begin == m_end) {
            if (m_buffer.empty())
                m_buffer.resize(1 << 20);
            // The deadline is one fixed moment shared by many reads, not a fresh allowance for
            // each, so a server that trickles bytes cannot extend it.
            const int64_t left = m_deadlineMs - NowMs();
            pollfd pfd{m_fd, POLLIN, 0};
            if (left <= 0 || poll(&pfd, 1, int(left)) <= 0)
                return Fail("the server sent nothing in time");
            const ssize_t got = recv(m_fd, m_buffer.data(), m_buffer.size(), 0);
            if (got == 0)
                return Fail("the server closed the connection");
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                return Fail(std::string("receive failed: ") + std::strerror(errno));
            }
            m_begin = 0;
            m_end = size_t(got);
        }
        const size_t take = std::min(n, m_end - m_begin);
        if (dst) {
            std::memcpy(dst, m_buffer.data() + m_begin, take);
            dst += take;
        }
        m_begin += take;
        // Counts bytes as they are consumed, not as they arrive: one recv may bring in the start
        // of the next message, which must not be charged to this one.
        m_received += take;
        n -= take;
    }
    return true;
}

bool RfbMeter::Skip(size_t n) {
    return Read(nullptr, n);
}

bool RfbMeter::ReadU8(uint8_t& v) {
    return Read(&v, 1);
}

bool RfbMeter::ReadU16(uint16_t& v) {
    uint8_t b[2];
    if (!Read(b, 2))
        return false;
    v = uint16_t(b[0] << 8 | b[1]);
    return true;
}

bool RfbMeter::ReadU32(uint32_t& v) {
    uint8_t b[4];
    if (!Read(b, 4))
        return false;
    v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    return true;
}

bool RfbMeter::Send(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the process.
        const ssize_t put = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return Fail(std::string("send failed: ") + std::strerror(errno));
        }
        sent += size_t(put);
    }
    return true;
}

bool RfbMeter::Connect(int port, const std::vector<int32_t>& encodings, int timeoutMs) {
    m_deadlineMs = NowMs() + timeoutMs;
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return Fail("cannot connect to 127.0.0.1:" + std::to_string(port));
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // Version: "RFB 003.00x\n"; 3.8 is spoken, older servers are refused.
    char version[13] = {};
    if (!Read(version, 12))
        return false;
    if (std::memcmp(version, "RFB 003.", 8) != 0 || std::strncmp(version + 8, "008", 3) < 0 || version[11] != '\n')
        return Fail("not an RFB 3.8 server: " + std::string(version, 11));
    const std::string mine = "RFB 003.008\n";
    if (!Send({mine.begin(), mine.end()}))
        return false;

    // Security: a count and the types; 0 types is a refusal with a reason.
    uint8_t count = 0;
    if (!ReadU8(count))
        return false;
    if (count == 0) {
        uint32_t length = 0;
        std::string reason;
        if (ReadU32(length) && length <= kMaxText) {
            reason.resize(length);
            Read(reason.data(), length);
        }
        return Fail("the server refused: " + reason);
    }
    bool none = false;
    for (int i = 0; i < count; ++i) {
        uint8_t type = 0;
        if (!ReadU8(type))
            return false;
        none = none || type == 1;
    }
    if (!none)
        return Fail("the server does not offer security None");
    uint32_t result = 0;
    if (!Send({1}) || !ReadU32(result))
        return false;
    if (result != 0)
        return Fail("security None failed");

    // ClientInit (shared), ServerInit: width, height, pixel format (16), name.
    uint16_t w = 0, h = 0;
    uint32_t nameLength = 0;
    if (!Send({1}) || !ReadU16(w) || !ReadU16(h) || !Skip(16) || !ReadU32(nameLength))
        return false;
    if (nameLength > kMaxText || !Skip(nameLength))
        return Fail("bad desktop name");
    m_width = w;
    m_height = h;

    // SetPixelFormat: 32 bpp, depth 24, little-endian true colour, 8 bits a channel, red at bit 16.
    std::vector<uint8_t> format = {0, 0, 0, 0, 32, 24, 0, 1};
    PutU16(format, 255);
    PutU16(format, 255);
    PutU16(format, 255);
    format.insert(format.end(), {16, 8, 0, 0, 0, 0});
    std::vector<uint8_t> set = {2, 0};
    PutU16(set, uint16_t(encodings.size()));
    for (int32_t e : encodings)
        PutU32(set, uint32_t(e));
    return Send(format) && Send(set) && RequestUpdate(false);
}

// Asks for the whole framebuffer at its current size, so after a desktop size change the next
// request already covers the new area.
bool RfbMeter::RequestUpdate(bool incremental) {
    std::vector<uint8_t> request = {3, uint8_t(incremental ? 1 : 0)};
    PutU16(request, 0);
    PutU16(request, 0);
    PutU16(request, uint16_t(m_width));
    PutU16(request, uint16_t(m_height));
    return Send(request);
}

// Compact length of Tight: 1 to 3 bytes, 7 bits each, the third byte whole.
bool RfbMeter::SkipCompactLength() {
    // The low seven bits come first and the top bit says that another byte follows. 0x90 0x4E
    // gives 16 + 78 * 128 = 10000. Three bytes hold at most 22 bits.
    uint32_t length = 0;
    uint8_t b = 0;
    for (int i = 0; i < 3; ++i) {
        if (!ReadU8(b))
            return false;
        length |= uint32_t(i < 2 ? b & 0x7F : b) << (7 * i);
        if (i < 2 && !(b & 0x80))
            break;
    }
    return Skip(length);
}

// A Tight rectangle, with pixels of 3 bytes (TPIXEL of 32 bpp, depth 24):
//   control byte: high nibble 8 fill (one pixel), 9 JPEG (compact length, data), 0-7 basic (bit 6: a filter
//   id follows: 0 copy, 1 palette (count - 1, then the colours), 2 gradient); basic data shorter than 12
//   bytes is sent as it is, longer as a compact length and zlib data.
bool RfbMeter::SkipTightRect(int w, int h) {
    uint8_t control = 0;
    if (!ReadU8(control))
        return false;
    // The low nibble only resets zlib streams. It does not change how many bytes follow, so it is
    // ignored.
    const int kind = control >> 4;
    if (kind == 8)
        return Skip(3);
    if (kind == 9)
        return SkipCompactLength();
    if (kind > 9)
        return Fail("unknown Tight compression " + std::to_string(kind));
    size_t rowBits = size_t(w) * 24;
    if (control & 0x40) {
        uint8_t filter = 0;
        if (!ReadU8(filter))
            return false;
        if (filter == 1) {
            uint8_t colours = 0;
            if (!ReadU8(colours) || !Skip((size_t(colours) + 1) * 3))
                return false;
            // The byte holds the palette size less one, so 1 means two colours, sent as one bit a
            // pixel with each row padded to a whole byte: a width of 10 takes 16 bits. Larger
            // palettes take one byte a pixel.
            rowBits = colours == 1 ? (size_t(w) + 7) / 8 * 8 : size_t(w) * 8;
        } else if (filter > 2) {
            return Fail("unknown Tight filter " + std::to_string(filter));
        }
    }
    const size_t dataBytes = rowBits / 8 * size_t(h);
    // The limit of 12 applies to the size before compression. Two-colour data 10 pixels wide takes
    // 2 bytes a row: 5 rows make 10 bytes and come bare, 6 rows make 12 and come with a length.
    return dataBytes < 12 ? Skip(dataBytes) : SkipCompactLength();
}

// FramebufferUpdate after its type byte: padding, rectangle count, then each rectangle's header and data.
bool RfbMeter::ReadUpdate(uint64_t& rectangles) {
    uint16_t count = 0;
    if (!Skip(1) || !ReadU16(count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t x = 0, y = 0, w = 0, h = 0;
        uint32_t encoding = 0;
        if (!ReadU16(x) || !ReadU16(y) || !ReadU16(w) || !ReadU16(h) || !ReadU32(encoding))
            return false;
        const int32_t e = int32_t(encoding);
        // With LastRect the server may announce more rectangles than it sends, so this marker ends
        // the update whatever the count says.
        if (e == kLastRect)
            break;
        // Handled before the bounds check, since the new size may exceed the old one. Later
        // rectangles are checked against it, and it is not counted as a rectangle.
        if (e == kDesktopSize) {
            m_width = w;
            m_height = h;
            continue;
        }
        if (int(x) + w > m_width || int(y) + h > m_height)
            return Fail("a rectangle outside the framebuffer");
        ++rectangles;
        bool ok = false;
        switch (e) {
        case kRaw:
            // Four bytes a pixel, as set in Connect. The cast makes the product size_t, as a large
            // rectangle would overflow int.
            ok = Skip(size_t(w) * h * 4);
            break;
        case kCopyRect:
            ok = Skip(4);
            break;
        case kZrle: {
            uint32_t length = 0;
            ok = ReadU32(length) && Skip(length);
            break;
        }
        case kTight:
            ok = SkipTightRect(w, h);
            break;
        // The length of an unknown encoding cannot be worked out, so there is no way to find the
        // next rectangle.
        default:
            return Fail("an encoding that was not asked for: " + std::to_string(e));
        }
        if (!ok)
            return false;
    }
    return true;
}

bool RfbMeter::Measure(double warmupSeconds, double seconds, Figures& figures) {
    figures = {};
    const auto start =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmupSeconds));
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    m_deadlineMs = NowMs() + int64_t((warmupSeconds + seconds) * 1000) + kReadGraceMs;
    Clock::time_point lastUpdate = start;
    while (Clock::now() < end && !(m_stop && *m_stop)) {
        // A screen that stops changing gets no updates: the measured time then simply runs out.
        if (m_begin == m_end) {
            pollfd pfd{m_fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (poll(&pfd, 1, int(std::max<int64_t>(left, 0)) + 1) == 0)
                continue;
        }
        const uint64_t before = m_received;
        uint8_t type = 0;
        if (!ReadU8(type))
            return false;
        uint64_t rectangles = 0;
        switch (type) {
        case 0: // FramebufferUpdate
            if (!ReadUpdate(rectangles) || !RequestUpdate(true))
                return false;
            if (const auto now = Clock::now(); now >= start && now < end) {
                figures.longestGapMs =
                    std::max(figures.longestGapMs, std::chrono::duration<double, std::milli>(now - lastUpdate).count());
                lastUpdate = now;
                ++figures.updates;
                figures.rectangles += rectangles;
                figures.bytes += m_received - before;
            }
            break;
        case 1: { // SetColourMapEntries: padding, first colour, count, 6 bytes each
            uint16_t first = 0, colours = 0;
            if (!Skip(1) || !ReadU16(first) || !ReadU16(colours) || !Skip(size_t(colours) * 6))
                return false;
            break;
        }
        case 2: // Bell
            break;
        case 3: { // ServerCutText: 3 bytes padding, length, text
            uint32_t length = 0;
            if (!Skip(3) || !ReadU32(length))
                return false;
            if (length > kMaxText)
                return Fail("cut text too long");
            if (!Skip(length))
                return false;
            break;
        }
        default:
            return Fail("unknown server message " + std::to_string(type));
        }
    }
    figures.seconds = seconds;
    figures.longestGapMs =
        std::max(figures.longestGapMs, std::chrono::duration<double, std::milli>(end - lastUpdate).count());
    return true;
}
