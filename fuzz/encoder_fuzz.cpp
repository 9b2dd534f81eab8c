// Pictures of any content and size through the encoder and the decoder, as a short sequence: a key frame, a delta
// frame with some rows changed (and a change map that says so), the first picture again (history hits), and a
// delta frame of an unchanged picture. Every frame the encoder produces must be accepted by the decoder at the
// picture's size; a failed encode is allowed only where the encoder documents it (none happen for these sizes).
//
// Input: byte 0 width - 1, byte 1 height - 1 (up to 256 x 256), byte 2 coding type, byte 3 flags (bit 0 half
// size, bit 1 pixels from an 8-colour palette, bits 2-3 edge threshold choice), then pixel bytes (repeated).
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void FillPicture(CTPImage& img, const uint8_t* data, size_t size, bool fromPalette, uint32_t salt) {
    const size_t n = size_t(img.Width()) * img.Height();
    CPixel* px = img.Pixels();
    uint32_t palette[8];
    for (int i = 0; i < 8; ++i)
        palette[i] = size >= 24
                         ? uint32_t(data[3 * i]) | uint32_t(data[3 * i + 1]) << 8 | uint32_t(data[3 * i + 2]) << 16
                         : uint32_t(i) * 0x202020u;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = size ? data[(i + salt) % size] : 0;
        if (fromPalette) {
            px[i] = CPixel::FromWord(palette[b & 7]);
        } else {
            const uint8_t c = size ? data[(3 * i + 1 + salt) % size] : 0;
            const uint8_t d = size ? data[(3 * i + 2 + salt) % size] : 0;
            px[i] = CPixel{b, c, d, 0};
        }
    }
}

bool EncodeAndDecode(scv2::ScreenEncoder& enc, scv2::ScreenDecoder& dec, CTPImage& picture, CTPImage& shown, int key,
                     scv2::EncoderParameters p) {
    p.keyFrame = key;
    enc.SetParameters(p);
    scv2::EncodedFrame f;
    CTPImage copy;
    copy.DuplicateFrom(&picture);
    if (!enc.Encode(copy, f))
        return false;
    if (!dec.Decode(f.bytes.get(), f.length, shown))
        return false;
    const uint32_t w = p.halfSize ? picture.Width() / 2 : picture.Width();
    const uint32_t h = p.halfSize ? picture.Height() / 2 : picture.Height();
    return shown.Width() == w && shown.Height() == h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    const uint32_t w = uint32_t(data[0]) + 1;
    const uint32_t h = uint32_t(data[1]) + 1;
    const int flags = data[3];
    scv2::EncoderParameters p;
    p.codingType = data[2] % 6 + 1;
    p.photo = 1;
    p.quality = 1 + data[2] % 100;
    p.halfSize = flags & 1;
    const int thresholds[4] = {110, 0, 240, 60};
    p.edgeThreshold = thresholds[(flags >> 2) & 3];
    if (p.halfSize && (w < 2 || h < 2))
        return 0; // a half-size picture of no pixels is refused by design
    const uint8_t* pixels = data + 4;
    const size_t pixelBytes = size - 4;
    const bool fromPalette = flags & 2;

    CTPImage a, b;
    if (a.Create(w, h) || b.Create(w, h))
        return 0;
    FillPicture(a, pixels, pixelBytes, fromPalette, 0);
    b.DuplicateFrom(&a);
    // Change every third block row of the second picture.
    for (uint32_t y = 0; y < h; ++y)
        if ((y / 16) % 3 == 1)
            for (uint32_t x = 0; x < w; ++x)
                b.PutPixel(int(x), int(y), CPixel::FromWord(b.GetPixel(int(x), int(y)) ^ 0x00A05010u));

    scv2::ScreenEncoder enc;
    scv2::ScreenDecoder dec;
    CTPImage shown;
    std::vector<uint8_t> map(h / 16 + 1, 1);
    enc.SetChangeMap(map.data(), map.size());
    if (!EncodeAndDecode(enc, dec, a, shown, 1, p))
        std::abort();
    for (size_t r = 0; r < map.size(); ++r)
        map[r] = r % 3 == 1;
    if (!EncodeAndDecode(enc, dec, b, shown, 0, p))
        std::abort();
    if (!EncodeAndDecode(enc, dec, a, shown, 0, p))
        std::abort();
    std::fill(map.begin(), map.end(), 0);
    if (!EncodeAndDecode(enc, dec, a, shown, 0, p))
        std::abort();
    return 0;
}
