#pragma once
// A measuring VNC viewer: speaks RFB 3.8 to a server on 127.0.0.1 with security None, asks for 32-bit true
// colour and a chosen list of encodings, and asks for the next incremental update as soon as each update has
// been read. Rectangles are skipped, not decoded (ZRLE and Tight carry their lengths), so the viewer costs
// next to nothing and the figures are the server's: updates a second and bytes per update.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class RfbMeter {
public:
    // RFB encoding numbers.
    static constexpr int32_t kRaw = 0, kCopyRect = 1, kTight = 7, kZrle = 16;
    // Pseudo-encodings: Tight's JPEG quality levels 0-9 are -32 to -23.
    static constexpr int32_t kJpegQuality9 = -23, kDesktopSize = -223, kLastRect = -224;

    struct Figures {
        uint64_t updates = 0; // framebuffer updates that ended within the measured time
        uint64_t rectangles = 0;
        uint64_t bytes = 0; // bytes of those updates as they came over the socket, headers included
        double seconds = 0;
        double longestGapMs = 0; // the longest stretch of the measured time in which no update ended
    };

    RfbMeter() = default;
    ~RfbMeter();
    RfbMeter(const RfbMeter&) = delete;
    RfbMeter& operator=(const RfbMeter&) = delete;

    // Connects to 127.0.0.1:port and completes the handshake; false with error() on any failure.
    bool Connect(int port, const std::vector<int32_t>& encodings, int timeoutMs = 5000);
    // Reads updates for warmupSeconds, then counts them for seconds; false with error() when the server
    // fails, closes or sends what RFB does not allow.
    bool Measure(double warmupSeconds, double seconds, Figures& figures);
    // Measure ends early, with what it counted so far, once *stop is nonzero.
    void StopWhen(const std::atomic<int>* stop) { m_stop = stop; }
    const std::string& error() const { return m_error; }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    bool Fail(const std::string& why);
    bool Read(void* out, size_t n);
    bool Skip(size_t n);
    bool ReadU8(uint8_t& v);
    bool ReadU16(uint16_t& v);
    bool ReadU32(uint32_t& v);
    bool Send(const std::vector<uint8_t>& bytes);
    bool RequestUpdate(bool incremental);
    bool ReadUpdate(uint64_t& rectangles);
    bool SkipTightRect(int w, int h);
    bool SkipCompactLength();

    int m_fd = -1;
    int m_width = 0, m_height = 0;
    std::string m_error;
    std::vector<uint8_t> m_buffer;
    size_t m_begin = 0, m_end = 0;
    uint64_t m_received = 0; // bytes taken from the buffer so far
    const std::atomic<int>* m_stop = nullptr;
    int64_t m_deadlineMs = 0; // for each read, on the steady clock
};
