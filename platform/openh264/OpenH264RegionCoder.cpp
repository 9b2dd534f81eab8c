/*
 * Converts BGRX pictures to H.264 access units and back, with I420 as the step between. The
 * encoder does nothing until Start has succeeded, while the decoder needs no such call: Decode
 * creates it on demand and Reset throws it away. In both classes a null codec pointer means "not
 * running", and a failed initialisation puts it back to null.
 */
#include "platform/openh264/OpenH264RegionCoder.h"

#include <wels/codec_api.h>

#include <cstring>

OpenH264RegionEncoder::~OpenH264RegionEncoder() {
    Stop();
}

void OpenH264RegionEncoder::Stop() {
    if (!m_encoder)
        return;
    m_encoder->Uninitialize();
    WelsDestroySVCEncoder(m_encoder);
    m_encoder = nullptr;
}

// A running encoder is dropped before the arguments are checked, so a refused Start also ends the
// old stream, and Encode returns false until a Start succeeds. Sides must be even because I420
// keeps one chroma sample for 2 x 2 pixels; a frame rate of at least 1 keeps the division in
// Encode valid.
bool OpenH264RegionEncoder::Start(int width, int height, int frameRate, int bitrate) {
    Stop();
    if (width < 16 || height < 16 || width % 2 || height % 2 || frameRate < 1 || bitrate < 1)
        return false;
    if (WelsCreateSVCEncoder(&m_encoder) != 0 || !m_encoder)
        return false;
    int quiet = WELS_LOG_QUIET;
    m_encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p;
    m_encoder->GetDefaultParams(&p);
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.iPicWidth = width;
    p.iPicHeight = height;
    p.iTargetBitrate = bitrate;
    // Peaks may reach one and a half times the target: 2000000 gives 3000000.
    p.iMaxBitrate = bitrate * 3 / 2;
    p.iRCMode = RC_BITRATE_MODE;
    p.fMaxFrameRate = float(frameRate);
    p.iTemporalLayerNum = 1;
    p.iSpatialLayerNum = 1;
    p.bEnableFrameSkip = false;
    // A cut in the video is just a large picture: IDR pictures (stream starts) come only when asked for.
    p.bEnableSceneChangeDetect = false;
    p.uiIntraPeriod = 0; // IDR pictures only at the start and when asked for
    p.iMultipleThreadIdc = 1;
    p.iComplexityMode = LOW_COMPLEXITY;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    p.sSpatialLayers[0].iVideoWidth = width;
    p.sSpatialLayers[0].iVideoHeight = height;
    p.sSpatialLayers[0].fFrameRate = float(frameRate);
    p.sSpatialLayers[0].iSpatialBitrate = bitrate;
    p.sSpatialLayers[0].iMaxSpatialBitrate = bitrate * 3 / 2;
    p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (m_encoder->InitializeExt(&p) != 0) {
        WelsDestroySVCEncoder(m_encoder);
        m_encoder = nullptr;
        return false;
    }
    int format = videoFormatI420;
    m_encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    m_picture.Resize(width, height);
    m_timestamp = 0;
    m_frameRate = frameRate;
    return true;
}

bool OpenH264RegionEncoder::Encode(const CPixel* pixels, int stride, bool forceIdr, std::vector<uint8_t>* accessUnit,
                                   bool* streamStart) {
    // Cleared first, so a failed call leaves no bytes of the previous picture behind. streamStart
    // is written only once the encoder has delivered a picture.
    accessUnit->clear();
    if (!m_encoder)
        return false;
    m_picture.FromBgrx(pixels, stride);
    SSourcePicture source;
    std::memset(&source, 0, sizeof source);
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = m_picture.width;
    source.iPicHeight = m_picture.height;
    source.iStride[0] = m_picture.width;
    source.iStride[1] = source.iStride[2] = m_picture.width / 2;
    source.pData[0] = m_picture.y.data();
    source.pData[1] = m_picture.u.data();
    source.pData[2] = m_picture.v.data();
    source.uiTimeStamp = m_timestamp;
    // Whole milliseconds: 25 frames a second step by 40, 30 by 33. The step comes before encoding,
    // so a picture that fails still uses up its time.
    m_timestamp += 1000 / m_frameRate;
    if (forceIdr)
        m_encoder->ForceIntraFrame(true);
    SFrameBSInfo info;
    std::memset(&info, 0, sizeof info);
    if (m_encoder->EncodeFrame(&source, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip ||
        info.eFrameType == videoFrameTypeInvalid)
        return false;
    for (int layer = 0; layer < info.iLayerNum; ++layer) {
        const SLayerBSInfo& l = info.sLayerInfo[layer];
        size_t bytes = 0;
        // A layer's NAL units lie one after another in pBsBuf, so the sum of their lengths is the
        // layer's size: 10, 8 and 500 bytes make one copy of 518.
        for (int n = 0; n < l.iNalCount; ++n)
            bytes += size_t(l.pNalLengthInByte[n]);
        accessUnit->insert(accessUnit->end(), l.pBsBuf, l.pBsBuf + bytes);
    }
    *streamStart = info.eFrameType == videoFrameTypeIDR;
    return !accessUnit->empty();
}

OpenH264RegionDecoder::~OpenH264RegionDecoder() {
    Reset();
}

void OpenH264RegionDecoder::Reset() {
    if (!m_decoder)
        return;
    m_decoder->Uninitialize();
    WelsDestroyDecoder(m_decoder);
    m_decoder = nullptr;
}

bool OpenH264RegionDecoder::Open() {
    if (m_decoder)
        return true;
    if (WelsCreateDecoder(&m_decoder) != 0 || !m_decoder)
        return false;
    int quiet = WELS_LOG_QUIET;
    m_decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam p;
    std::memset(&p, 0, sizeof p);
    p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    // A broken picture is reported, not concealed: the region waits for the next stream start instead.
    p.eEcActiveIdc = ERROR_CON_DISABLE;
    if (m_decoder->Initialize(&p) != 0) {
        WelsDestroyDecoder(m_decoder);
        m_decoder = nullptr;
        return false;
    }
    return true;
}

bool OpenH264RegionDecoder::Decode(const uint8_t* accessUnit, size_t bytes, int width, int height, CPixel* out,
                                   int stride) {
    // The upper limit keeps the cast to int below in range. Open comes last, so bad arguments
    // create no decoder.
    if (!accessUnit || bytes == 0 || bytes > (1u << 30) || !Open())
        return false;
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    const DECODING_STATE state = m_decoder->DecodeFrameNoDelay(accessUnit, int(bytes), planes, &info);
    if (state != dsErrorFree || info.iBufferStatus != 1 || !planes[0] || !planes[1] || !planes[2])
        return false;
    const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
    // The conversion below reads the planes and fills out by the caller's size, so a stream of any
    // other size must be refused before a pixel is written.
    if (b.iWidth != width || b.iHeight != height)
        return false;
    I420ToBgrx(planes[0], b.iStride[0], planes[1], planes[2], b.iStride[1], width, height, out, stride);
    return true;
}
