#pragma once
// The H.264 coder of a video region as the presenter and the station see it, behind an interface so the region
// logic stays portable and a test may substitute its own; platform/openh264 has the real ones. Pictures go in and
// come out as 32-bit BGRX pixels; the coders convert to and from 4:2:0 (I420Picture).

#include "common/image/CPixel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class RegionVideoEncoder {
public:
    virtual ~RegionVideoEncoder() = default;
    // A new stream of width x height pictures (even sides) at about frameRate pictures a second and bitrate bits
    // a second; the first picture is an IDR one. false when the coder refuses these values.
    virtual bool Start(int width, int height, int frameRate, int bitrate) = 0;
    // One picture: width x height pixels at `pixels`, rows `stride` pixels apart. *accessUnit gets the coded
    // picture (Annex B), *streamStart whether it is an IDR picture (always after Start or with forceIdr). false when
    // nothing was coded.
    virtual bool Encode(const CPixel* pixels, int stride, bool forceIdr, std::vector<uint8_t>* accessUnit,
                        bool* streamStart) = 0;
};

class RegionVideoDecoder {
public:
    virtual ~RegionVideoDecoder() = default;
    // Forgets the stream; the next access unit must start one.
    virtual void Reset() = 0;
    // Decodes one access unit and, when it gives a picture of width x height, writes it to `out` (rows `stride`
    // pixels apart). false when the unit is broken or its picture has another size (nothing written then).
    virtual bool Decode(const uint8_t* accessUnit, size_t bytes, int width, int height, CPixel* out, int stride) = 0;
};
