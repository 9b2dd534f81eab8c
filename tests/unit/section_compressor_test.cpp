// The deflater of the frame sections: whatever it is built with and at either effort, its streams inflate with zlib's
// `uncompress` to the bytes given, one compressor serves streams of any size one after another, and a stream that does
// not fit its room is refused rather than cut short.

#include "common/codec/SectionCompressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

using scv2::SectionCompressor;
using scv2::SectionEffort;

namespace {

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = uint8_t(random());
    return v;
}

// Text-like: a few symbols in long runs, the way the pixel and pattern streams look.
std::vector<uint8_t> Runs(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n;) {
        const uint8_t value = uint8_t(random() % 3 == 0 ? random() : 0xFF);
        for (size_t run = 1 + random() % 40; run > 0 && i < n; --run)
            v[i++] = value;
    }
    return v;
}

std::vector<uint8_t> Inflate(const std::vector<uint8_t>& stream, size_t expected) {
    std::vector<uint8_t> out(expected + 16);
    uLongf n = uLongf(out.size());
    if (uncompress(out.data(), &n, stream.data(), uLong(stream.size())) != Z_OK)
        return {};
    out.resize(n);
    return out;
}

TEST(SectionCompressor, StreamsInflateToTheirInputOneAfterAnother) {
    SectionCompressor deflater;
    const std::vector<std::vector<uint8_t>> inputs = {
        {0},                             // an empty stream's lone zero byte
        Runs(3000000, 1),                // a large pixel section
        Noise(5000, 2),                  // incompressible
        Runs(777, 3),                    // small again after large
        std::vector<uint8_t>(70000, 16), // a block map of unchanged blocks
    };
    for (const SectionEffort effort : {SectionEffort::Thorough, SectionEffort::Quick}) {
        for (const auto& input : inputs) {
            std::vector<uint8_t> stream(size_t(SectionCompressor::Bound(input.size())));
            const size_t size = deflater.Compress(stream.data(), stream.size(), input.data(), input.size(), effort);
            ASSERT_GT(size, 0u) << input.size();
            stream.resize(size);
            EXPECT_EQ(Inflate(stream, input.size()), input) << input.size();
        }
    }
}

TEST(SectionCompressor, BoundHoldsIncompressibleInput) {
    SectionCompressor deflater;
    for (const SectionEffort effort : {SectionEffort::Thorough, SectionEffort::Quick}) {
        for (size_t n : {size_t(1), size_t(100), size_t(65536), size_t(1 << 20)}) {
            const std::vector<uint8_t> input = Noise(n, uint32_t(n));
            std::vector<uint8_t> stream(size_t(SectionCompressor::Bound(n)));
            EXPECT_GT(deflater.Compress(stream.data(), stream.size(), input.data(), n, effort), 0u) << n;
        }
    }
}

TEST(SectionCompressor, RefusesAStreamThatDoesNotFit) {
    SectionCompressor deflater;
    const std::vector<uint8_t> input = Noise(4000, 7);
    std::vector<uint8_t> stream(size_t(SectionCompressor::Bound(input.size())));
    EXPECT_EQ(deflater.Compress(stream.data(), 1000, input.data(), input.size()), 0u);
    EXPECT_EQ(deflater.Compress(stream.data(), 0, input.data(), input.size()), 0u);
    // The compressor is still good for the next section.
    const size_t size = deflater.Compress(stream.data(), stream.size(), input.data(), input.size());
    ASSERT_GT(size, 0u);
    stream.resize(size);
    EXPECT_EQ(Inflate(stream, input.size()), input);
}

} // namespace
