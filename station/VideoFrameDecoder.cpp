/*
 * Turns compressed video chunks into BGRx pictures, with libavcodec for the decoding and
 * libswscale for the colour conversion. Make checks the codec, the size and the memory need before
 * it allocates, and gives out a decoder only once its context is open. Decode feeds one chunk,
 * drains the frames that come of it and passes them to Convert, which keeps its scaling context
 * while the frame's properties stay the same. Two atomic flags carry the outcome to other threads:
 * over budget stays set and stops further decoding, key frame wanted is cleared by whoever takes
 * it.
 */
#include "station/VideoFrameDecoder.h"

#include "common/image/CTPImage.h"
#include "station/ChannelMemoryBudget.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <thread>

namespace {

AVCodecID CodecId(wire::VideoCodec codec) {
    switch (codec) {
    case wire::VideoCodec::kH264:
        return AV_CODEC_ID_H264;
    case wire::VideoCodec::kVp9:
        return AV_CODEC_ID_VP9;
    case wire::VideoCodec::kAv1:
        return AV_CODEC_ID_AV1;
    case wire::VideoCodec::kVp8:
        return AV_CODEC_ID_VP8;
    case wire::VideoCodec::kNone:
        break;
    }
    return AV_CODEC_ID_NONE;
}

// The decoder libavcodec offers for the codec; for AV1 dav1d, since libavcodec's own AV1 decoder needs hardware.
const AVCodec* FindDecoder(wire::VideoCodec codec) {
    if (codec == wire::VideoCodec::kAv1)
        if (const AVCodec* dav1d = avcodec_find_decoder_by_name("libdav1d"))
            return dav1d;
    const AVCodecID id = CodecId(codec);
    return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
}

// H.264 may hold 16 reference frames and the one being decoded; the others fewer.
constexpr uint64_t kMostCodecFrames = 18;

} // namespace

// For 1920 x 1080 that is 2,073,600 pixels: 16,588,800 bytes for the two pictures and 18 x
// 3,369,600 for the codec's frames, 77,241,600 in all. The cast widens before the multiplication,
// which could overflow an int at the largest sizes.
uint64_t VideoFrameDecoder::MemoryFor(uint16_t width, uint16_t height) {
    const uint64_t pixels = uint64_t(width) * height;
    // Two BGRx pictures, and the codec's frames in 4:2:0 (1.5 bytes a pixel, with some padding).
    return pixels * 8 + kMostCodecFrames * (pixels * 3 / 2 + pixels / 8);
}

bool VideoFrameDecoder::CanDecode(wire::VideoCodec codec) {
    return FindDecoder(codec) != nullptr;
}

std::unique_ptr<VideoFrameDecoder> VideoFrameDecoder::Make(const wire::VideoStream& stream) {
    const AVCodec* codec = FindDecoder(stream.codec);
    if (!codec || !wire::VideoSizeAccepted(stream.width, stream.height) ||
        MemoryFor(stream.width, stream.height) > channelmemory::kDecoderBytes)
        return nullptr;
    std::unique_ptr<VideoFrameDecoder> made(new VideoFrameDecoder);
    made->m_stream = stream;
    made->m_context = avcodec_alloc_context3(codec);
    made->m_frame = av_frame_alloc();
    made->m_packet = av_packet_alloc();
    // Returning here is enough: the destructor frees whatever was allocated, and the libavcodec
    // free calls accept null pointers.
    if (!made->m_context || !made->m_frame || !made->m_packet)
        return nullptr;
    AVCodecContext* context = made->m_context;
    context->thread_type = FF_THREAD_SLICE;
    // hardware_concurrency may report 0 when it does not know, which gives 1 thread; 16 cores give
    // 4.
    context->thread_count = int(std::min(4u, std::max(1u, std::thread::hardware_concurrency())));
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context->width = stream.width;
    context->height = stream.height;
    AVDictionary* options = nullptr;
    if (stream.codec == wire::VideoCodec::kAv1) {
        // dav1d's own frame threads: one frame in flight, so each chunk's picture comes out at once.
        av_dict_set(&options, "max_frame_delay", "1", 0);
    }
    const int opened = avcodec_open2(context, codec, &options);
    // avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed before the
    // result is looked at, on success and failure alike.
    av_dict_free(&options);
    if (opened < 0)
        return nullptr;
    return made;
}

VideoFrameDecoder::~VideoFrameDecoder() {
    sws_freeContext(m_scale);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_context);
}

int VideoFrameDecoder::Decode(const uint8_t* frame, uint32_t length, CTPImage& picture) {
    // A packet without data and size would tell libavcodec that the stream has ended, so empty
    // input stops here.
    if (!frame || length == 0 || m_overBudget.load())
        return 0;
    m_packet->data = const_cast<uint8_t*>(frame);
    m_packet->size = int(length);
    const int sent = avcodec_send_packet(m_context, m_packet);
    // The packet only borrows the caller's bytes. libavcodec copies data that has no
    // reference-counted buffer, so the pointer can be dropped at once and never outlives the call.
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (sent < 0) {
        m_keyFrameWanted.store(true);
        return 0;
    }
    bool shown = false;
    for (;;) {
        const int got = avcodec_receive_frame(m_context, m_frame);
        // A negative result is the normal way out (the decoder needs more input) as well as an
        // error; whether a picture was shown decides what the call returns.
        if (got < 0)
            break;
        // Each side is compared by itself: a 1280 x 720 stream may give 640 x 360, but not 720 x
        // 1280, though that has as many pixels.
        if (m_frame->width > m_stream.width || m_frame->height > m_stream.height) {
            // More than the stream announced, and so more than the station agreed to hold.
            m_overBudget.store(true);
            av_frame_unref(m_frame);
            return 0;
        }
        // Convert stands before the ||, so a later frame of the same chunk is still converted and
        // replaces the earlier one in the picture.
        shown = Convert(*m_frame, picture) || shown;
        av_frame_unref(m_frame);
    }
    if (!shown)
        m_keyFrameWanted.store(true);
    return shown ? 1 : 0;
}

bool VideoFrameDecoder::Convert(const AVFrame& frame, CTPImage& picture) {
    if (frame.width <= 0 || frame.height <= 0 || picture.Create(uint32_t(frame.width), uint32_t(frame.height)) != 0)
        return false;
    // The encoder says which matrix and range it used (screen capture is mostly BT.709, limited range).
    const int matrix = frame.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    const int fullRange = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    const ScaleFor wanted{frame.width, frame.height, frame.format, matrix, fullRange};
    if (!m_scale || !(wanted == m_scaleFor)) {
        sws_freeContext(m_scale);
        // The key is set again only after the new context has its colour details. If none can be
        // made, m_scale stays null and the next frame tries again.
        m_scaleFor = ScaleFor{};
        m_scale = sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), frame.width, frame.height,
                                 AV_PIX_FMT_BGR0, SWS_POINT, nullptr, nullptr, nullptr);
        if (!m_scale)
            return false;
        int* inTable = nullptr;
        int* outTable = nullptr;
        int inRange = 0, outRange = 0, brightness = 0, contrast = 0, saturation = 0;
        // Read first so that brightness, contrast and saturation go back unchanged; only the
        // matrices and ranges are replaced, with full range for the output.
        if (sws_getColorspaceDetails(m_scale, &inTable, &inRange, &outTable, &outRange, &brightness, &contrast,
                                     &saturation) >= 0)
            sws_setColorspaceDetails(m_scale, sws_getCoefficients(matrix), fullRange,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, brightness, contrast, saturation);
        m_scaleFor = wanted;
    }
    uint8_t* const to[1] = {reinterpret_cast<uint8_t*>(picture.Pixels())};
    const int toStride[1] = {int(picture.Width() * 4)};
    sws_scale(m_scale, frame.data, frame.linesize, 0, frame.height, to, toStride);
    return true;
}
