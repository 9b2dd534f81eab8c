// A browser presenter's video decoder against real encoders: libavcodec's own H.264 (x264), VP9 and VP8 (libvpx)
// and AV1 (libaom) encoders make the chunks a browser's WebCodecs would, and the decoder must draw the pictures
// they were made from; it must refuse sizes past its bounds, count a picture larger than announced as over the
// memory budget, and want a key frame after a chunk it cannot use.
#include "common/image/CTPImage.h"
#include "station/ChannelMemoryBudget.h"
#include "station/VideoFrameDecoder.h"
#include "tests/support/PicturePsnr.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace {

// A picture with colour bands and a moving square, in the station's BGRx.
void Paint(CTPImage& picture, int width, int height, int frame) {
    // In a void helper a failed ASSERT returns only from Paint, so the calling test carries on
    // with whatever the picture then holds.
    ASSERT_EQ(0u, picture.Create(uint32_t(width), uint32_t(height)));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The square is 32 x 32 and moves 4 pixels right per frame: x 8 to 39 in frame 0, 20
            // to 51 in frame 3. This gives the delta frames real motion to carry.
            const bool square = x >= 8 + frame * 4 && x < 40 + frame * 4 && y >= 20 && y < 52;
            // At 160 x 96 the bands stay within a byte (40 + 159 = 199, 200 - 95 = 105, 90 + 95 =
            // 185). Larger pictures wrap modulo 256: x = 319 gives 359, stored as 103.
            CPixel p{uint8_t(square ? 240 : 40 + x), uint8_t(square ? 240 : 200 - y), uint8_t(square ? 30 : 90 + y), 0};
            picture.PutPixel(x, y, p);
        }
}

// Chunks of one stream made by a libavcodec encoder, from the pictures as 4:2:0 (BT.601, limited range).
class Encoder {
public:
    // Leaves m_context null when the encoder is not in this libavcodec or does not open; Ok()
    // reports that, and tests skip on it.
    Encoder(const char* name, int width, int height) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec)
            return;
        m_context = avcodec_alloc_context3(codec);
        m_context->width = width;
        m_context->height = height;
        m_context->pix_fmt = AV_PIX_FMT_YUV420P;
        m_context->time_base = {1, 30};
        // A key frame interval far longer than any stream here leaves the pictures after the first
        // free to be deltas. Without B-frames no picture waits for a later one, so chunks come out
        // in picture order.
        m_context->gop_size = 100;
        m_context->max_b_frames = 0;
        m_context->bit_rate = 2000000;
        // One list serves all the encoders: av_opt_set returns an error for an option or value an
        // encoder does not have, and that result is ignored. The options must be set before
        // avcodec_open2, which reads them.
        av_opt_set(m_context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(m_context->priv_data, "tune", "zerolatency", 0);
        av_opt_set(m_context->priv_data, "deadline", "realtime", 0);
        av_opt_set(m_context->priv_data, "cpu-used", "8", 0);
        av_opt_set(m_context->priv_data, "usage", "realtime", 0);
        av_opt_set(m_context->priv_data, "lag-in-frames", "0", 0);
        // avcodec_free_context also sets the pointer to null, which makes Ok() false and leaves
        // the destructor nothing to free.
        if (avcodec_open2(m_context, codec, nullptr) < 0)
            avcodec_free_context(&m_context);
    }
    ~Encoder() { avcodec_free_context(&m_context); }
    bool Ok() const { return m_context != nullptr; }

    // The chunk for one picture (the encoders here give one per picture without delay).
    std::vector<uint8_t> Encode(const CTPImage& picture, bool key) {
        // Needs Ok() to be true, since the context is used unchecked. The format and size must be
        // set before av_frame_get_buffer, which works out the planes from them.
        AVFrame* frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = m_context->width;
        frame->height = m_context->height;
        av_frame_get_buffer(frame, 0);
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width; ++x) {
                const CPixel p = picture.GetPixel2(x, y);
                const int r = p.red, g = p.green, b = p.blue;
                // Rows are linesize bytes apart, which may be more than the width because of
                // padding. White (255, 255, 255) gives 56228 / 256 + 16 = 235 and black gives 16,
                // the ends of limited range luma.
                frame->data[0][y * frame->linesize[0] + x] = uint8_t((66 * r + 129 * g + 25 * b + 128) / 256 + 16);
                // Each 2 x 2 block takes its chroma from its top left pixel, with no averaging.
                // For a grey pixel the weights cancel out and both planes get 128.
                if (x % 2 == 0 && y % 2 == 0) {
                    frame->data[1][y / 2 * frame->linesize[1] + x / 2] =
                        uint8_t((-38 * r - 74 * g + 112 * b + 128) / 256 + 128);
                    frame->data[2][y / 2 * frame->linesize[2] + x / 2] =
                        uint8_t((112 * r - 94 * g - 18 * b + 128) / 256 + 128);
                }
            }
        // Timestamps must rise from picture to picture; one step is one tick of the 1/30 time
        // base.
        frame->pts = m_pts++;
        frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        std::vector<uint8_t> chunk;
        if (avcodec_send_frame(m_context, frame) == 0) {
            AVPacket* packet = av_packet_alloc();
            // Reads until the encoder has no more to give, joining the packets into one chunk. The
            // chunk stays empty if the frame was refused or the encoder held it back, so a caller
            // can detect that.
            while (avcodec_receive_packet(m_context, packet) == 0) {
                chunk.insert(chunk.end(), packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
            av_packet_free(&packet);
        }
        av_frame_free(&frame);
        return chunk;
    }

private:
    AVCodecContext* m_context = nullptr;
    int64_t m_pts = 0;
};

// Pairs the codec announced to the decoder with the libavcodec name of the encoder that makes its
// chunks.
struct CodecCase {
    wire::VideoCodec codec;
    const char* encoder;
};

class VideoFrameDecoderCodecs : public testing::TestWithParam<CodecCase> {};

TEST_P(VideoFrameDecoderCodecs, DrawsTheEncodersPicturesKeyAndDelta) {
    constexpr int kW = 160, kH = 96;
    Encoder encoder(GetParam().encoder, kW, kH);
    if (!encoder.Ok())
        GTEST_SKIP() << GetParam().encoder << " is not in this libavcodec";
    ASSERT_TRUE(VideoFrameDecoder::CanDecode(GetParam().codec));
    std::unique_ptr<VideoFrameDecoder> decoder = VideoFrameDecoder::Make({GetParam().codec, kW, kH, 30});
    ASSERT_TRUE(decoder);
    CTPImage decoded;
    // One encoder and one decoder live through all four frames, because each delta builds on the
    // pictures before it. The ASSERTs stop at the first bad frame, as later ones would fail only
    // in consequence.
    for (int frame = 0; frame < 4; ++frame) {
        CTPImage source;
        Paint(source, kW, kH, frame);
        const std::vector<uint8_t> chunk = encoder.Encode(source, frame == 0);
        ASSERT_FALSE(chunk.empty()) << "frame " << frame;
        ASSERT_EQ(1, decoder->Decode(chunk.data(), uint32_t(chunk.size()), decoded)) << "frame " << frame;
        ASSERT_EQ(uint32_t(kW), decoded.Width());
        ASSERT_EQ(uint32_t(kH), decoded.Height());
        // Lossy coding and halved chroma rule out an exact match. By the usual definition 30 dB is
        // a root mean square error of about 8 levels out of 255.
        EXPECT_GE(testsupport::Psnr(decoded, source, 0), 30.0) << "frame " << frame;
    }
    EXPECT_FALSE(decoder->TakeKeyFrameWanted()) << "a stream that decodes wants nothing";
    EXPECT_FALSE(decoder->OverMemoryBudget());
}

INSTANTIATE_TEST_SUITE_P(EachCodec, VideoFrameDecoderCodecs,
                         testing::Values(CodecCase{wire::VideoCodec::kH264, "libx264"},
                                         CodecCase{wire::VideoCodec::kVp9, "libvpx-vp9"},
                                         CodecCase{wire::VideoCodec::kAv1, "libaom-av1"},
                                         CodecCase{wire::VideoCodec::kVp8, "libvpx"}),
                         [](const testing::TestParamInfo<CodecCase>& info) {
                             // GoogleTest allows only letters, digits and underscores in a
                             // parameter name, so the dot in "H.264" has to go. The other codec
                             // names are used as they are and must keep to that rule.
                             return std::string(wire::VideoCodecName(info.param.codec)) == "H.264"
                                        ? std::string("H264")
                                        : std::string(wire::VideoCodecName(info.param.codec));
                         });

TEST(VideoFrameDecoder, RefusesStreamsPastItsBounds) {
    struct Case {
        wire::VideoStream stream;
        bool made;
    };
    // The refused sizes each break one bound alone: 4096 x 2160 is 8847360 pixels against 8294400
    // but not too wide, while 5000 x 100 is only 500000 pixels but too wide.
    const Case cases[] = {
        {{wire::VideoCodec::kH264, 1920, 1080, 30}, true},  {{wire::VideoCodec::kVp9, 3840, 2160, 30}, true},
        {{wire::VideoCodec::kH264, 4096, 2160, 30}, false}, // more pixels than 3840 x 2160
        {{wire::VideoCodec::kVp8, 8, 600, 30}, false},      // narrower than 16
        {{wire::VideoCodec::kAv1, 5000, 100, 30}, false},   // wider than 4096
        {{wire::VideoCodec::kNone, 640, 480, 30}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.made, VideoFrameDecoder::Make(c.stream) != nullptr)
            << int(c.stream.codec) << " " << c.stream.width << "x" << c.stream.height;
    EXPECT_LE(VideoFrameDecoder::MemoryFor(3840, 2160), channelmemory::kDecoderBytes)
        << "the largest accepted stream fits a channel's budget";
}

TEST(VideoFrameDecoder, APictureLargerThanAnnouncedIsOverTheBudget) {
    // The encoder makes 320 x 240 while the decoder is told 160 x 120, so the picture has four
    // times the announced pixels.
    Encoder encoder("libvpx", 320, 240);
    if (!encoder.Ok())
        GTEST_SKIP() << "libvpx is not in this libavcodec";
    std::unique_ptr<VideoFrameDecoder> decoder = VideoFrameDecoder::Make({wire::VideoCodec::kVp8, 160, 120, 30});
    ASSERT_TRUE(decoder);
    CTPImage source, decoded;
    Paint(source, 320, 240, 0);
    const std::vector<uint8_t> chunk = encoder.Encode(source, true);
    // Decode reports no picture drawn, and the reason has to be read from OverMemoryBudget().
    EXPECT_EQ(0, decoder->Decode(chunk.data(), uint32_t(chunk.size()), decoded));
    EXPECT_TRUE(decoder->OverMemoryBudget());
    EXPECT_FALSE(decoded.HasPixels()) << "nothing of the larger picture was drawn";
}

TEST(VideoFrameDecoder, AChunkItCannotUseAsksForAKeyFrameOnce) {
    std::unique_ptr<VideoFrameDecoder> decoder = VideoFrameDecoder::Make({wire::VideoCodec::kH264, 160, 96, 30});
    ASSERT_TRUE(decoder);
    // The decoder is new and has had no key frame, so these bytes have no earlier picture to build
    // on.
    const std::vector<uint8_t> garbage = {0, 0, 0, 1, 0x41, 0x9a, 0x22, 0x11, 0x07, 0xff, 0x00, 0x13};
    CTPImage decoded;
    EXPECT_EQ(0, decoder->Decode(garbage.data(), uint32_t(garbage.size()), decoded));
    // Taking the request also clears it, so the order of these two calls matters: the first sees
    // the failure, the second finds nothing.
    EXPECT_TRUE(decoder->TakeKeyFrameWanted());
    EXPECT_FALSE(decoder->TakeKeyFrameWanted()) << "asked once per failure";
    EXPECT_FALSE(decoder->OverMemoryBudget());
    // An empty chunk with a null pointer is accepted as input and draws nothing.
    EXPECT_EQ(0, decoder->Decode(nullptr, 0, decoded));
}

} // namespace
