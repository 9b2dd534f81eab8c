#pragma once
// The video region coders through OpenH264 (Cisco's BSD-licensed codec, Debian's libopenh264): the presenter's
// encoder for camera-like content in real time (one thread, no frame skipping, no B pictures, an IDR picture only
// when asked for), and the station's decoder, which turns each access unit into a picture at once.

#include "common/codec/I420Picture.h"
#include "common/codec/VideoRegionCodec.h"

class ISVCEncoder;
class ISVCDecoder;

class OpenH264RegionEncoder final : public RegionVideoEncoder {
public:
    OpenH264RegionEncoder() = default;
    ~OpenH264RegionEncoder() override;
    OpenH264RegionEncoder(const OpenH264RegionEncoder&) = delete;
    OpenH264RegionEncoder& operator=(const OpenH264RegionEncoder&) = delete;

    bool Start(int width, int height, int frameRate, int bitrate) override;
    bool Encode(const CPixel* pixels, int stride, bool forceIdr, std::vector<uint8_t>* accessUnit,
                bool* streamStart) override;

private:
    void Stop();

    ISVCEncoder* m_encoder = nullptr;
    I420Picture m_picture;
    int64_t m_timestamp = 0;
    int m_frameRate = 25;
};

class OpenH264RegionDecoder final : public RegionVideoDecoder {
public:
    OpenH264RegionDecoder() = default;
    ~OpenH264RegionDecoder() override;
    OpenH264RegionDecoder(const OpenH264RegionDecoder&) = delete;
    OpenH264RegionDecoder& operator=(const OpenH264RegionDecoder&) = delete;

    void Reset() override;
    bool Decode(const uint8_t* accessUnit, size_t bytes, int width, int height, CPixel* out, int stride) override;

private:
    bool Open();

    ISVCDecoder* m_decoder = nullptr;
};
