// Decoding speed of scv2::ScreenDecoder at 1920 x 1080, against anchors measured in the same run.
//
//   desktop key frame      text (two-colour and anti-aliased), flat areas, title-bar and panel gradients,
//   icons;
//                          encoded by ScreenEncoder, type 6
//   delta, 5 % rows        the same desktop with 3 of 67 block rows changed (change map given to the encoder)
//   photo key frame        every block a photo block, photo section from PhotoBlockCoder, quality 95
//
// Anchors: inflating the raw 32-bit frame from zlib at the default level (what a plain deflate codec would
// pay for the same picture), a memcpy of the raw frame (a floor), and TurboJPEG decoding the photo picture
// (4:2:0, the same quality, accurate DCT). Each benchmark reports Mpixel/s; compare the medians of one run.
// BM_InverseDct and BM_PhotoPixels time the photo blocks' inverse transform and colour conversion in each
// version the processor runs.

#include "common/codec/FrameHeader.h"
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/codec/photo/InverseDct.h"
#include "common/codec/photo/PhotoBlockCoder.h"
#include "common/codec/photo/PhotoPixels.h"
#include "tests/support/FrameBuilder.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

struct Lcg {
    uint32_t s;
    uint32_t next() { return s = s * 1103515245u + 12345u; }
};

void Fill(CTPImage& p, int x0, int y0, int w, int h, CPixel c) {
    for (int y = y0; y < y0 + h && y < int(p.Height()); ++y)
        for (int x = x0; x < x0 + w && x < int(p.Width()); ++x)
            p.PutPixel(x, y, c);
}

// Lines of 6 x 10 glyph cells of pseudo-random strokes; `smooth` adds gray edge pixels like anti-aliased
// text.
void Text(CTPImage& p, int x0, int y0, int w, int h, uint32_t seed, bool smooth, CPixel ink) {
    Lcg r{seed};
    for (int line = y0; line + 14 <= y0 + h; line += 16) {
        const int length = int(r.next() % unsigned(w / 7)) + w / 14;
        for (int cell = 0; cell < length; ++cell) {
            const int cx = x0 + cell * 7;
            if (cx + 6 > x0 + w)
                break;
            if (r.next() % 7 == 0)
                continue; // a space
            const uint32_t glyph = r.next();
            for (int gy = 0; gy < 10; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if ((glyph >> ((gy * 5 + gx) % 31)) & 1 && (gx == 0 || gy % 3 == 0 || gx == 4)) {
                        p.PutPixel(cx + gx, line + 2 + gy, ink);
                        if (smooth && gx < 4)
                            p.PutPixel(cx + gx + 1, line + 2 + gy, CPixel{150, 150, 150, 0});
                    }
        }
    }
}

void HorizontalGradient(CTPImage& p, int x0, int y0, int w, int h, CPixel a, CPixel b) {
    for (int x = 0; x < w; ++x) {
        const CPixel c{uint8_t(a.blue + (b.blue - a.blue) * x / w), uint8_t(a.green + (b.green - a.green) * x / w),
                       uint8_t(a.red + (b.red - a.red) * x / w), 0};
        Fill(p, x0 + x, y0, 1, h, c);
    }
}

void VerticalGradient(CTPImage& p, int x0, int y0, int w, int h) {
    for (int y = 0; y < h; ++y)
        Fill(p, x0, y0 + y, w, 1,
             CPixel{uint8_t(255 - y * 200 / h), uint8_t(120 + y * 100 / h), uint8_t(y * 255 / h), 0});
}

void Window(CTPImage& p, int x, int y, int w, int h, uint32_t seed, bool smooth) {
    HorizontalGradient(p, x, y, w, 24, CPixel{160, 90, 30, 0}, CPixel{230, 180, 120, 0});
    Fill(p, x, y + 24, w, h - 24, CPixel{255, 255, 255, 0});
    Text(p, x + 8, y + 32, w - 16, h - 40, seed, smooth, CPixel{20, 20, 20, 0});
}

void PaintDesktop(CTPImage& p) {
    p.Create(kWidth, kHeight);
    Fill(p, 0, 0, kWidth, kHeight, CPixel{110, 80, 50, 0});
    VerticalGradient(p, 0, 0, kWidth, 300);
    Window(p, 100, 340, 900, 600, 1, false);
    Window(p, 1040, 120, 820, 500, 2, true);
    Fill(p, 1040, 660, 820, 380, CPixel{30, 30, 30, 0}); // a terminal
    Text(p, 1048, 668, 804, 364, 3, false, CPixel{200, 230, 200, 0});
    Lcg r{7};
    for (int i = 0; i < 12; ++i) // icons
        Fill(p, 20, 340 + i * 56, 40, 40, CPixel{uint8_t(r.next()), uint8_t(r.next()), uint8_t(r.next()), 0});
    Fill(p, 0, kHeight - 40, kWidth, 40, CPixel{60, 60, 60, 0}); // a panel
    Text(p, 200, kHeight - 36, 1200, 32, 4, true, CPixel{240, 240, 240, 0});
}

// Smooth colour structure plus a little noise: photograph-like content for the photo coder.
void PaintPhoto(CTPImage& p) {
    p.Create(kWidth, kHeight);
    Lcg r{11};
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int n = int(r.next() >> 28) - 8;
            const int v1 = int(128 + 100 * std::sin(x * 0.013) * std::cos(y * 0.021)) + n;
            const int v2 = int(128 + 90 * std::sin((x + y) * 0.008)) + n;
            const int v3 = int(128 + 80 * std::cos(x * 0.031 - y * 0.017)) + n;
            auto c8 = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            p.PutPixel(x, y, CPixel{c8(v1), c8(v2), c8(v3), 0});
        }
}

std::vector<uint8_t> Encode(scv2::ScreenEncoder& e, CTPImage& picture, bool key) {
    scv2::EncoderParameters params;
    params.codingType = 6;
    params.quality = 95;
    params.keyFrame = key ? 1 : 0;
    e.SetParameters(params);
    scv2::EncodedFrame f;
    if (!e.Encode(picture, f))
        return {};
    return std::vector<uint8_t>(f.bytes.get(), f.bytes.get() + f.length);
}

struct Frames {
    CTPImage desktop, changed, photo;
    std::vector<uint8_t> key, delta, photoKey, rawDeflated, photoJpeg;
    int changedRows = 0;
    uint32_t keyStates[256] = {};

    Frames() {
        PaintDesktop(desktop);
        scv2::ScreenEncoder encoder;
        key = Encode(encoder, desktop, true);
        for (int i = 0; i < 256; ++i)
            keyStates[i] = encoder.Statistics().count[i];

        // 5 % of the block rows: three rows of new text in the left window.
        changed.DuplicateFrom(&desktop);
        std::vector<uint8_t> map(kHeight / 16, 0);
        for (int row : {25, 26, 40}) {
            Fill(changed, 108, row * 16, 880, 16, CPixel{255, 255, 255, 0});
            Text(changed, 108, row * 16, 880, 16, 100 + uint32_t(row), false, CPixel{20, 20, 20, 0});
            map[size_t(row)] = 1;
            ++changedRows;
        }
        encoder.SetChangeMap(map.data(), map.size());
        delta = Encode(encoder, changed, false);

        // The photo frame: every block in state 3.
        PaintPhoto(photo);
        scv2::PhotoBlockCoder coder;
        coder.SetQuality(95);
        for (int r = 0; r < kHeight / 16; ++r)
            for (int c = 0; c < kWidth / 16; ++c)
                coder.CodeBlock(photo.GetBuffer(c * 16, r * 16), kWidth, true);
        std::vector<uint8_t> section(64u << 20);
        const uint32_t size = coder.BuildSection(section.data(), section.size());
        section.resize(size);
        testframes::FrameParts parts;
        parts.header.width = kWidth;
        parts.header.height = kHeight;
        parts.header.codingType = scv2::kCodingRgb565;
        parts.header.quality = 95;
        parts.blockMap = testframes::Deflate([] {
            std::vector<uint8_t> m(size_t(kWidth / 16) * (kHeight / 16), scv2::kStatePhoto);
            m.push_back(0);
            return m;
        }());
        parts.photo = section;
        photoKey = testframes::Assemble(parts);

        // Anchor: zlib of the raw desktop.
        uLongf bound = compressBound(desktop.GetAreaByteSize());
        rawDeflated.resize(bound);
        compress2(rawDeflated.data(), &bound, reinterpret_cast<const uint8_t*>(desktop.Pixels()),
                  desktop.GetAreaByteSize(), Z_DEFAULT_COMPRESSION);
        rawDeflated.resize(bound);

        // Anchor: TurboJPEG of the photo picture (BGRX rows as they are in memory).
        tjhandle tj = tjInitCompress();
        unsigned char* jpeg = nullptr;
        unsigned long jpegSize = 0;
        tjCompress2(tj, reinterpret_cast<const unsigned char*>(photo.Pixels()), kWidth, 0, kHeight, TJPF_BGRX, &jpeg,
                    &jpegSize, TJSAMP_420, 95, TJFLAG_ACCURATEDCT);
        photoJpeg.assign(jpeg, jpeg + jpegSize);
        tjFree(jpeg);
        tjDestroy(tj);
    }
};

const Frames& GetFrames() {
    static const Frames f;
    return f;
}

void Report(benchmark::State& state, size_t frameBytes) {
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["frame_bytes"] = double(frameBytes);
}

void BM_DecodeDesktopKeyFrame(benchmark::State& state) {
    const Frames& f = GetFrames();
    scv2::ScreenDecoder d;
    CTPImage picture;
    for (auto _ : state) {
        if (!d.Decode(f.key.data(), f.key.size(), picture))
            state.SkipWithError("key frame rejected");
        benchmark::DoNotOptimize(picture.Pixels());
    }
    Report(state, f.key.size());
    // What the desktop is made of, in blocks.
    state.counters["solid"] = f.keyStates[scv2::kStateSolid];
    state.counters["two_colour"] = f.keyStates[scv2::kStateTwoColour];
    state.counters["multi_colour"] = f.keyStates[scv2::kStateMultiColour];
    state.counters["copies"] = f.keyStates[scv2::kStateCopyLeft] + f.keyStates[scv2::kStateCopyAbove];
}

void BM_DecodeDeltaFrame5PercentRows(benchmark::State& state) {
    const Frames& f = GetFrames();
    scv2::ScreenDecoder d;
    CTPImage picture;
    if (!d.Decode(f.key.data(), f.key.size(), picture))
        state.SkipWithError("key frame rejected");
    // The same delta again and again is a valid sequence: it names only history entry 0 besides new blocks.
    for (auto _ : state) {
        if (!d.Decode(f.delta.data(), f.delta.size(), picture))
            state.SkipWithError("delta frame rejected");
        benchmark::DoNotOptimize(picture.Pixels());
    }
    Report(state, f.delta.size());
    state.counters["changed_rows"] = f.changedRows;
}

// The station's way: its picture keeps what the last frame left, so "unchanged" blocks are not copied, and the
// changed block rows are copied to the other of the channel's two pictures (the one on screen), as the channel's
// picture swap does.
void BM_DecodeDeltaFrame5PercentRowsKeptPicture(benchmark::State& state) {
    const Frames& f = GetFrames();
    scv2::ScreenDecoder d;
    CTPImage picture, shown;
    if (!d.Decode(f.key.data(), f.key.size(), picture, true) || !shown.DuplicateFrom(&picture))
        state.SkipWithError("key frame rejected");
    for (auto _ : state) {
        if (!d.Decode(f.delta.data(), f.delta.size(), picture, true))
            state.SkipWithError("delta frame rejected");
        const std::vector<uint8_t>& rows = d.ChangedBlockRows();
        const size_t rowBytes = size_t(picture.Width()) * 16 * sizeof(CPixel);
        for (size_t r = 0; r < rows.size(); ++r)
            if (rows[r])
                std::memcpy(shown.GetBuffer(0, int(r * 16)), picture.GetBuffer(0, int(r * 16)), rowBytes);
        benchmark::DoNotOptimize(shown.Pixels());
    }
    Report(state, f.delta.size());
    state.counters["changed_rows"] = f.changedRows;
}

void BM_DecodePhotoKeyFrame(benchmark::State& state) {
    const Frames& f = GetFrames();
    scv2::ScreenDecoder d;
    CTPImage picture;
    for (auto _ : state) {
        if (!d.Decode(f.photoKey.data(), f.photoKey.size(), picture))
            state.SkipWithError("photo frame rejected");
        benchmark::DoNotOptimize(picture.Pixels());
    }
    Report(state, f.photoKey.size());
}

void BM_Anchor_InflateRawDesktop(benchmark::State& state) {
    const Frames& f = GetFrames();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        uLongf n = uLongf(out.size());
        uncompress(out.data(), &n, f.rawDeflated.data(), uLong(f.rawDeflated.size()));
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, f.rawDeflated.size());
}

void BM_Anchor_MemcpyRawFrame(benchmark::State& state) {
    const Frames& f = GetFrames();
    std::vector<uint8_t> out(f.desktop.GetAreaByteSize());
    for (auto _ : state) {
        std::memcpy(out.data(), f.desktop.Pixels(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    Report(state, out.size());
}

void BM_Anchor_TurboJpegPhoto(benchmark::State& state) {
    const Frames& f = GetFrames();
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    for (auto _ : state) {
        tjDecompress2(tj, f.photoJpeg.data(), f.photoJpeg.size(), out.data(), kWidth, 0, kHeight, TJPF_BGRX,
                      TJFLAG_ACCURATEDCT);
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(tj);
    Report(state, f.photoJpeg.size());
}

// The inverse transforms alone, on 4096 blocks of photo-like coefficients (large near DC, small further out,
// about half of them zero), in ns per block. Each version gives the scalar one's samples.
void BM_InverseDct(benchmark::State& state, scv2::SimdLevel level) {
    if (!scv2::SimdLevelAvailable(level)) {
        state.SkipWithError("not on this processor");
        return;
    }
    const scv2::InverseDctFunction transform = scv2::InverseDctFor(level);
    constexpr int kBlocks = 4096;
    std::vector<int32_t> coefficients(size_t(kBlocks) * 64);
    Lcg r{3};
    for (int b = 0; b < kBlocks; ++b)
        for (int i = 0; i < 64; ++i) {
            const int spread = i == 0 ? 2000 : 600 / (1 + i / 8 + i % 8);
            coefficients[size_t(b) * 64 + i] = r.next() % 2 ? int32_t(r.next() % unsigned(2 * spread + 1)) - spread : 0;
        }
    alignas(32) int32_t samples[64];
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            transform(&coefficients[size_t(b) * 64], samples);
            benchmark::DoNotOptimize(samples);
        }
    }
    state.counters["ns/block"] = benchmark::Counter(double(kBlocks), benchmark::Counter::kIsIterationInvariantRate |
                                                                         benchmark::Counter::kInvert);
}

// Samples to pixels alone, for one 16 x 16 photo block into a 1920-pixel-wide picture, in ns per block.
void BM_PhotoPixels(benchmark::State& state, scv2::SimdLevel level) {
    if (!scv2::SimdLevelAvailable(level)) {
        state.SkipWithError("not on this processor");
        return;
    }
    const scv2::PhotoPixelsFunction convert = scv2::PhotoPixelsFor(level);
    scv2::PhotoSamples8x8 samples;
    Lcg r{5};
    for (auto& block : samples.luma)
        for (int32_t& v : block)
            v = int32_t(r.next() % 256);
    for (int i = 0; i < 64; ++i) {
        samples.cb[i] = int32_t(r.next() % 256);
        samples.cr[i] = int32_t(r.next() % 256);
    }
    std::vector<CPixel> picture(size_t(kWidth) * 16);
    for (auto _ : state) {
        for (int c = 0; c < kWidth / 16; ++c)
            convert(samples, picture.data() + c * 16, kWidth);
        benchmark::DoNotOptimize(picture.data());
    }
    state.counters["ns/block"] = benchmark::Counter(double(kWidth / 16), benchmark::Counter::kIsIterationInvariantRate |
                                                                             benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK_CAPTURE(BM_PhotoPixels, scalar, scv2::SimdLevel::Scalar)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PhotoPixels, sse41, scv2::SimdLevel::Sse41)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PhotoPixels, avx2, scv2::SimdLevel::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_InverseDct, scalar, scv2::SimdLevel::Scalar)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_InverseDct, sse41, scv2::SimdLevel::Sse41)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_InverseDct, avx2, scv2::SimdLevel::Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeDesktopKeyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDeltaFrame5PercentRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDeltaFrame5PercentRowsKeptPicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePhotoKeyFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_InflateRawDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_MemcpyRawFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_TurboJpegPhoto)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
