// The fast photo path (lookup-table symbols, AVX2 transform and colour conversion) against the reference path
// (symbols searched length by length, scalar transform and conversion): the same pixels and the same result
// for every frame, made by the encoder or broken on purpose, and the same numbers stage by stage.

#include "common/codec/BlockState.h"
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/codec/photo/InverseDct.h"
#include "common/codec/photo/PhotoBlockCoder.h"
#include "common/codec/photo/PhotoDecoder.h"
#include "common/codec/photo/PhotoPixels.h"
#include "tests/support/FrameBuilder.h"
#include "tests/support/PhotoPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace scv2;

namespace {

using Frame = std::vector<uint8_t>;

struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1664525u + 1013904223u; }
    // -range..range
    int32_t signedBelow(uint32_t range) {
        return int32_t(int64_t(next() % (2 * uint64_t(range) + 1)) - int64_t(range));
    }
};

template <class Kernel> struct NamedKernel {
    const char* name;
    Kernel kernel;
};

// The versions of a stage to hold to its scalar reference: the vector ones this process may run, fastest first.
// On a processor without vector versions the reference stands in for them, so the comparison still runs there.
template <class Kernel> std::vector<NamedKernel<Kernel>> VersionsToCompare(const KernelVersions<Kernel>& versions) {
    std::vector<NamedKernel<Kernel>> out;
    if (versions.avx2 && SimdLevelAvailable(SimdLevel::Avx2))
        out.push_back({"AVX2", versions.avx2});
    if (versions.sse41 && SimdLevelAvailable(SimdLevel::Sse41))
        out.push_back({"SSE4.1", versions.sse41});
    if (versions.sse2 && SimdLevelAvailable(SimdLevel::Sse2))
        out.push_back({"SSE2", versions.sse2});
    if (out.empty() && ProcessorSimdLevel() == SimdLevel::Scalar)
        out.push_back({"scalar", versions.scalar});
    return out;
}

// Decodes a sequence with a fast and a reference decoder side by side; after every frame both must agree on
// the result and on every pixel.
void ExpectSameDecoding(const std::vector<Frame>& frames, const std::string& what) {
    scv2::ScreenDecoder fast(PhotoDecoder::Path::Fast), reference(PhotoDecoder::Path::Reference);
    CTPImage fastPicture, referencePicture;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Each frame in a buffer of exactly its own size, as the station hands it over.
        const std::unique_ptr<uint8_t[]> bytes(new uint8_t[frames[i].size() + 1]);
        std::copy(frames[i].begin(), frames[i].end(), bytes.get());
        const int fastResult = fast.Decode(bytes.get(), frames[i].size(), fastPicture);
        const int referenceResult = reference.Decode(bytes.get(), frames[i].size(), referencePicture);
        ASSERT_EQ(referenceResult, fastResult) << what << ", frame " << i;
        ASSERT_EQ(referencePicture.HasPixels(), fastPicture.HasPixels()) << what << ", frame " << i;
        if (!fastPicture.HasPixels())
            continue;
        ASSERT_EQ(referencePicture.Width(), fastPicture.Width()) << what << ", frame " << i;
        ASSERT_EQ(referencePicture.Height(), fastPicture.Height()) << what << ", frame " << i;
        ASSERT_EQ(0, std::memcmp(referencePicture.Pixels(), fastPicture.Pixels(), fastPicture.GetAreaByteSize()))
            << what << ", frame " << i;
    }
}

// A file cut before every "SCV2", as the fuzz target reads it: a key frame and its deltas in one file.
std::vector<Frame> SplitAtMagic(const Frame& bytes) {
    std::vector<Frame> frames;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t next = start + 1;
        while (next + 4 <= bytes.size() && std::memcmp(bytes.data() + next, "SCV2", 4) != 0)
            ++next;
        if (next + 4 > bytes.size())
            next = bytes.size();
        frames.emplace_back(bytes.begin() + long(start), bytes.begin() + long(next));
        start = next;
    }
    return frames;
}

// An all-photo key frame of `picture` from the encoder's photo coder.
Frame PhotoKeyFrame(const CTPImage& picture, int codingType, int quality) {
    PhotoBlockCoder coder;
    coder.SetQuality(quality);
    const int columns = int(picture.Width()) / 16, rows = int(picture.Height()) / 16;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            coder.CodeBlock(picture.GetBuffer(c * 16, r * 16), int(picture.Width()), codingType != kCodingGrayPhoto);
    std::vector<uint8_t> section(8u << 20);
    const int64_t size = coder.BuildSection(section.data(), section.size());
    EXPECT_GT(size, 0);
    section.resize(size_t(size > 0 ? size : 0));
    testframes::FrameParts parts;
    parts.header.width = uint16_t(picture.Width());
    parts.header.height = uint16_t(picture.Height());
    parts.header.codingType = uint8_t(codingType);
    parts.header.quality = uint8_t(quality);
    std::vector<uint8_t> map(size_t(columns) * rows, kStatePhoto);
    map.push_back(0);
    parts.blockMap = testframes::Deflate(map);
    parts.photo = section;
    return testframes::Assemble(parts);
}

void Photo(CTPImage& p, int width, int height, uint32_t seed) {
    p.Create(uint32_t(width), uint32_t(height));
    testsupport::RenderPhoto(p, seed);
}

TEST(PhotoDecodePaths, EveryFrameOfTheFuzzCorpus) {
    const std::filesystem::path corpus = std::filesystem::path(ORVANE_SOURCE_DIR) / "fuzz/corpus/decoder";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Frame bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ExpectSameDecoding(SplitAtMagic(bytes), entry.path().filename().string());
        ++files;
    }
    EXPECT_GT(files, 0);
}

TEST(PhotoDecodePaths, PhotoFramesOfTheEncoderAtEveryKindOfQuality) {
    CTPImage picture;
    Photo(picture, 256, 144, 3);
    for (int type : {kCodingGrayPhoto, kCodingPalette256, kCodingColourCode, kCodingRgb565})
        for (int quality : {1, 10, 25, 50, 80, 95, 100})
            ExpectSameDecoding({PhotoKeyFrame(picture, type, quality)},
                               "type " + std::to_string(type) + " quality " + std::to_string(quality));
}

TEST(PhotoDecodePaths, ScreenEncoderSequences) {
    // A desktop with a photo window that moves, so that delta frames mix photo blocks with copies and
    // history.
    ScreenEncoder encoder;
    std::vector<Frame> frames;
    CTPImage photo;
    Photo(photo, 160, 96, 9);
    for (int i = 0; i < 4; ++i) {
        CTPImage desktop;
        desktop.Create(320, 192);
        for (int y = 0; y < 192; ++y)
            for (int x = 0; x < 320; ++x)
                desktop.PutPixel(x, y,
                                 (x / 8 + y / 12) % 7 == 0 ? CPixel{20, 20, 20, 255} : CPixel{235, 230, 225, 255});
        for (int y = 0; y < 96; ++y)
            for (int x = 0; x < 160; ++x)
                desktop.PutPixel(40 + 16 * i + x, 48 + y, photo.GetPixel2(x, y));
        EncoderParameters params;
        params.codingType = kCodingRgb565;
        params.quality = i % 2 ? 95 : 40;
        params.keyFrame = i == 0;
        encoder.SetParameters(params);
        EncodedFrame f;
        ASSERT_TRUE(encoder.Encode(desktop, f));
        frames.emplace_back(f.bytes.get(), f.bytes.get() + f.length);
    }
    ExpectSameDecoding(frames, "moving photo window");
}

TEST(PhotoDecodePaths, BrokenPhotoSections) {
    // Bytes of an encoder's photo section changed at random: code-length counts, code lists, DC streams and
    // coefficient bits. Both paths must reject the same frames and draw the same pixels for the rest.
    CTPImage picture;
    Photo(picture, 128, 64, 5);
    for (int type : {kCodingGrayPhoto, kCodingRgb565}) {
        for (int quality : {20, 95}) {
            const Frame original = PhotoKeyFrame(picture, type, quality);
            FrameHeader h;
            ASSERT_TRUE(ReadFrameHeader(original.data(), original.size(), h));
            const size_t photoStart = SectionOffsets(h).photo;
            Lcg random{uint32_t(type * 1000 + quality)};
            for (int round = 0; round < 150; ++round) {
                Frame broken = original;
                const int changes = 1 + int(random.next() % 8);
                for (int k = 0; k < changes; ++k) {
                    // Half of the changes into the 68-byte photo header and the code lists after it.
                    const size_t span = random.next() % 2 ? 200 : broken.size() - photoStart;
                    const size_t at = photoStart + random.next() % std::min(span, broken.size() - photoStart);
                    broken[at] = uint8_t(random.next() >> 24);
                }
                ExpectSameDecoding({original, broken}, "type " + std::to_string(type) + " quality " +
                                                           std::to_string(quality) + " round " + std::to_string(round));
            }
        }
    }
}

// A random but valid code description: counts that never ask for more codes than there are open nodes, with
// lengths from 1 to 27, and symbols of every run and size.
struct RandomCode {
    std::array<uint8_t, kLengthCountBytes> counts{};
    std::vector<uint8_t> list;
    PrefixCode code;

    explicit RandomCode(Lcg& random) {
        uint64_t open = 2;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            const uint64_t most = std::min<uint64_t>(open, 255);
            // Few short codes, many long ones, so that lookups and the search both get work.
            const unsigned n = unsigned(random.next() % (length < 3 ? 2 : 7) == 0 ? 0 : random.next() % (most + 1));
            counts[size_t(length)] = uint8_t(std::min<uint64_t>(n, most));
            open = std::min<uint64_t>((open - counts[size_t(length)]) * 2, uint64_t(1) << 32);
        }
        list.resize(CodeListLength(counts));
        for (uint8_t& s : list)
            s = uint8_t(random.next() % 4 == 0 ? random.next() % 16 : random.next() >> 24);
        if (list.empty()) {
            counts[1] = 1;
            list.push_back(0x01);
        }
        EXPECT_TRUE(code.build(counts, list.data()));
    }
};

TEST(PhotoDecodePaths, CoefficientReadingOnRandomCodesAndStreams) {
    Lcg random{77};
    for (int trial = 0; trial < 300; ++trial) {
        const RandomCode c(random);
        Quantiser q;
        for (uint16_t& v : q)
            v = uint16_t(1 + random.next() % 255);
        std::vector<uint8_t> stream(64 + random.next() % 2000);
        for (uint8_t& b : stream)
            b = uint8_t(random.next() >> 24);
        CoefficientBitReader fastBits(stream.data(), stream.size()), referenceBits(stream.data(), stream.size());
        // Block after block to the end of the stream and well past it, where every bit reads as 0.
        for (int block = 0; block < 400; ++block) {
            const unsigned dc = random.next() >> 24;
            int32_t fast[64], reference[64];
            PhotoDecoder::ReadCoefficients(dc, c.code, fastBits, q, fast);
            PhotoDecoder::ReadCoefficientsReference(dc, c.code, referenceBits, q, reference);
            ASSERT_EQ(0, std::memcmp(fast, reference, sizeof fast)) << "trial " << trial << " block " << block;
            ASSERT_EQ(referenceBits.peek(32), fastBits.peek(32)) << "trial " << trial << " block " << block;
        }
    }
}

TEST(PhotoDecodePaths, LookupTableAgreesWithTheSearchForEveryWindowPrefix) {
    Lcg random{5};
    for (int trial = 0; trial < 50; ++trial) {
        const RandomCode c(random);
        for (uint32_t prefix = 0; prefix < (1u << PrefixCode::kLookupBits); ++prefix) {
            const uint32_t window =
                prefix << (32 - PrefixCode::kLookupBits) | (random.next() >> PrefixCode::kLookupBits);
            int fastLength = 0, plainLength = 0;
            const unsigned fast = c.code.decodeWindow(window, fastLength);
            const unsigned plain = c.code.decodeWindowPlain(window, plainLength);
            ASSERT_EQ(plain, fast) << std::hex << window;
            ASSERT_EQ(plainLength, fastLength) << std::hex << window;
        }
    }
}

// Coefficient blocks of the kinds that matter to the vector transform: within its limit, at it, beyond it (up
// to what a frame can carry: 15-bit values times quantiser 255), the 32-bit extremes, and sparse ones.
std::vector<std::array<int32_t, 64>> CoefficientBlocks() {
    std::vector<std::array<int32_t, 64>> blocks;
    Lcg random{1234};
    for (uint32_t range : {16u, 255u, 2047u, uint32_t(kInverseDctVectorLimit), uint32_t(kInverseDctVectorLimit) + 1,
                           32767u * 255u, uint32_t(INT32_MAX)}) {
        for (int i = 0; i < 400; ++i) {
            std::array<int32_t, 64> b{};
            const int density = 1 + int(random.next() % 64);
            for (int k = 0; k < 64; ++k)
                if (int(random.next() % 64) < density)
                    b[size_t(k)] = random.signedBelow(range);
            if (i % 10 == 0)
                std::fill(b.begin() + 1, b.end(), 0); // the DC alone
            blocks.push_back(b);
        }
    }
    for (int32_t extreme : {kInverseDctVectorLimit, -kInverseDctVectorLimit, INT32_MAX, INT32_MIN}) {
        std::array<int32_t, 64> all;
        all.fill(extreme);
        blocks.push_back(all);
        const int32_t opposite = extreme == INT32_MIN ? INT32_MAX : -extreme;
        std::array<int32_t, 64> alternating;
        for (int k = 0; k < 64; ++k)
            alternating[size_t(k)] = (k + k / 8) % 2 ? extreme : opposite;
        blocks.push_back(alternating);
        std::array<int32_t, 64> dcOnly{};
        dcOnly[0] = extreme;
        blocks.push_back(dcOnly);
    }
    return blocks;
}

TEST(PhotoDecodePaths, VectorInverseDctsGiveTheScalarSamples) {
    const auto versions = VersionsToCompare(kInverseDctVersions);
    if (versions.empty())
        GTEST_SKIP() << "no vector transform on this processor";
    const auto blocks = CoefficientBlocks();
    for (const auto& v : versions) {
        for (const auto& b : blocks) {
            int32_t scalar[64], vector[64];
            InverseDct8x8(b.data(), scalar);
            v.kernel(b.data(), vector);
            ASSERT_EQ(0, std::memcmp(scalar, vector, sizeof scalar))
                << v.name << ", first coefficients " << b[0] << " " << b[1];
        }
    }
}

TEST(PhotoDecodePaths, VectorColourConversionsGiveTheScalarPixels) {
    const auto versions = VersionsToCompare(kPhotoPixelsVersions);
    if (versions.empty())
        GTEST_SKIP() << "no vector colour conversion on this processor";
    for (const auto& v : versions) {
        Lcg random{99};
        for (uint32_t range : {40u, 300u, 32767u}) {
            for (int i = 0; i < 200; ++i) {
                PhotoSamples8x8 s;
                for (auto& block : s.luma)
                    for (int32_t& value : block)
                        value = 128 + random.signedBelow(range);
                for (int k = 0; k < 64; ++k) {
                    s.cb[k] = 128 + random.signedBelow(range);
                    s.cr[k] = 128 + random.signedBelow(range);
                }
                // Both write into a wider picture, so a store outside the 16 x 16 block would show.
                std::vector<CPixel> scalar(24 * 18, CPixel{1, 2, 3, 4}), vector(24 * 18, CPixel{1, 2, 3, 4});
                PhotoPixelsScalar(s, scalar.data() + 24 + 4, 24);
                v.kernel(s, vector.data() + 24 + 4, 24);
                ASSERT_EQ(0, std::memcmp(scalar.data(), vector.data(), scalar.size() * sizeof(CPixel)))
                    << v.name << " " << i;
            }
        }
    }
}

} // namespace
