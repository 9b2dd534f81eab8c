#pragma once
// A browser presenter's frames: H.264, VP9, AV1 or VP8 chunks as WebCodecs makes them, decoded with libavcodec into
// the channel's picture (BGRx, as every channel's), behind the decode thread's FrameDecoder interface. One chunk
// per call; a chunk that gives no picture (the decoder waits for a reference) fails, and so does one whose picture
// is larger than the stream announced, which also counts as over the memory budget: the announced size is what the
// station agreed to hold (ChannelMemoryBudget.h). After a failure the decoder wants a key frame, which the channel
// asks the page for (TakeKeyFrameWanted, any thread).
//
// Threads: libavcodec's slice threads only (frame threads would hold frames back, and for AV1 are off as well),
// so a chunk's picture comes out of the call that decoded it.

#include "common/net/BrowserProtocol.h"
#include "station/FrameDecoder.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class VideoFrameDecoder final : public FrameDecoder {
public:
    // The bytes a stream of this size may take in the decoder: the two pictures and the codec's reference frames.
    static uint64_t MemoryFor(uint16_t width, uint16_t height);
    // The codecs libavcodec here has decoders for.
    static bool CanDecode(wire::VideoCodec codec);

    // Null when the codec has no decoder here or cannot be opened.
    static std::unique_ptr<VideoFrameDecoder> Make(const wire::VideoStream& stream);
    ~VideoFrameDecoder() override;

    int Decode(const uint8_t* frame, uint32_t length, CTPImage& picture) override;
    bool OverMemoryBudget() const override { return m_overBudget.load(); }
    bool TakeKeyFrameWanted() override { return m_keyFrameWanted.exchange(false); }

private:
    VideoFrameDecoder() = default;
    bool Convert(const AVFrame& frame, CTPImage& picture);

    wire::VideoStream m_stream;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    SwsContext* m_scale = nullptr;
    // What m_scale was made for: size, pixel format, matrix and range. A new one is made only when these change;
    // libswscale's cached-context call re-initialises the context when colour details were set on it, and that
    // path freed memory twice under load.
    struct ScaleFor {
        int width = 0, height = 0, format = -1, matrix = -1, fullRange = -1;
        bool operator==(const ScaleFor&) const = default;
    } m_scaleFor;
    std::atomic<bool> m_overBudget{false};
    std::atomic<bool> m_keyFrameWanted{false};
};
