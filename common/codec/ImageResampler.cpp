/*
 * Shrinks a picture by adding each source pixel, weighted by overlap, to the destination pixels it
 * touches. BuildSplits works out the overlaps once per column and once per row, and ResampleImage
 * combines the two for each pixel. Source rows are read top to bottom, so two accumulator rows are
 * enough: the one being completed and the one below it, which takes over when the first is written
 * out.
 */
#include "common/codec/ImageResampler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace scv2 {
namespace {

constexpr int kOne = 1024; // one pixel in weight units

// Where one source column or row lands: `weight` of it goes to destination `index`, the rest to index + 1.
struct Split {
    int index;
    int weight;
};

// Boundaries between destination pixels lie at multiples of `factor` source pixels.
std::vector<Split> BuildSplits(int sourceSize, int destSize, float factor) {
    std::vector<Split> splits(static_cast<size_t>(sourceSize));
    int index = 0;
    float boundary = factor;
    for (int s = 0; s < sourceSize; ++s) {
        // Rounding in the float boundaries can push index past the end; the clamp keeps such
        // pixels in the last destination pixel.
        Split sp{std::min(index, destSize - 1), kOne};
        // Shrinking 5 to 2 gives factor 2.5: pixel 2 spans the boundary at 2.5, so 512 of its 1024
        // units go to index 0 and the rest to index 1. The last destination pixel never splits, so
        // index + 1 always exists when weight is below kOne.
        if (boundary < float(s + 1) && index + 1 < destSize) {
            sp.weight = int((boundary - float(s)) * kOne);
            ++index;
            boundary = float(index + 1) * factor;
        } else if (boundary <= float(s + 1)) {
            // The boundary lies on the pixel's right edge: the whole pixel belongs here.
            ++index;
            boundary = float(index + 1) * factor;
        }
        splits[size_t(s)] = sp;
    }
    return splits;
}

uint8_t ToByte(uint64_t sum, uint64_t normaliser) {
    const uint64_t v = sum / normaliser;
    return uint8_t(v > 255 ? 255 : v);
}

} // namespace

int ResampleImage(const CTPImage& src, CTPImage& dst, int dstWidth, int dstHeight, int srcX, int srcY, int srcWidth,
                  int srcHeight) {
    (void)srcX;
    (void)srcY;
    if (dstWidth > kResampleMaxWidth || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return 0;
    // Without enlarging both factors are at least 1, so a source pixel touches at most two
    // destination columns and two rows, which is all a Split can express.
    if (dstWidth > srcWidth || dstHeight > srcHeight)
        return 0;
    if (!src.HasPixels() || !dst.HasPixels() || uint32_t(srcWidth) > src.Width() ||
        uint32_t(srcHeight) > src.Height() || uint32_t(dstWidth) > dst.Width() || uint32_t(dstHeight) > dst.Height())
        return 0;

    const float fx = float(srcWidth) / float(dstWidth);
    const float fy = float(srcHeight) / float(dstHeight);
    // A whole source pixel adds its value times 1024, since the product of two weights is shifted
    // down by 10. Halving both sides gives 4096: four pixels of 100 add up to 409600, and the
    // quotient is 100 again.
    const uint64_t normaliser = std::max<uint64_t>(1, uint64_t(fx * fy * kOne));
    const std::vector<Split> columns = BuildSplits(srcWidth, dstWidth, fx);
    const std::vector<Split> rows = BuildSplits(srcHeight, dstHeight, fy);

    // The destination row being completed and the next one; 4 channels per pixel. 64-bit sums so that no scale
    // factor can overflow them.
    std::vector<uint64_t> current(size_t(dstWidth) * 4, 0);
    std::vector<uint64_t> next(size_t(dstWidth) * 4, 0);
    int row = 0;
    auto emitRow = [&]() {
        uint8_t* out = reinterpret_cast<uint8_t*>(dst.GetBuffer(0, row));
        for (size_t i = 0; i < current.size(); ++i)
            out[i] = ToByte(current[i], normaliser);
        current.swap(next);
        std::fill(next.begin(), next.end(), 0);
        ++row;
    };

    for (int sy = 0; sy < srcHeight; ++sy) {
        const Split rs = rows[size_t(sy)];
        // No later source row reaches a row above rs.index, so it is complete and can be written.
        while (row < rs.index)
            emitRow();
        const uint64_t wyHere = uint64_t(rs.weight);
        const uint64_t wyNext = uint64_t(kOne - rs.weight);
        const uint8_t* in = reinterpret_cast<const uint8_t*>(src.GetBuffer(0, sy));
        for (int sx = 0; sx < srcWidth; ++sx) {
            const Split cs = columns[size_t(sx)];
            const uint64_t wx = uint64_t(cs.weight);
            const uint64_t wxNext = uint64_t(kOne - cs.weight);
            const uint8_t* p = in + size_t(sx) * 4;
            uint64_t* a = current.data() + size_t(cs.index) * 4;
            for (int ch = 0; ch < 4; ++ch) {
                const uint64_t v = p[ch];
                a[ch] += (v * wx * wyHere) >> 10;
                // Besides saving work, the test keeps a + 4 from running past the row at the last
                // column, where no rest remains.
                if (wxNext)
                    a[4 + ch] += (v * wxNext * wyHere) >> 10;
                if (wyNext) {
                    next[size_t(cs.index) * 4 + size_t(ch)] += (v * wx * wyNext) >> 10;
                    if (wxNext)
                        next[size_t(cs.index) * 4 + 4 + size_t(ch)] += (v * wxNext * wyNext) >> 10;
                }
            }
        }
    }
    // Source rows never move beyond the last destination row, so the loop above leaves it
    // unwritten.
    while (row < dstHeight)
        emitRow();
    return 1;
}

} // namespace scv2
