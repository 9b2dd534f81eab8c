// The screen encoder at 1920 x 1080 with the capture thread's parameters (type 6, photo on, quality 95, edge
// threshold 110), against zlib (compress2 at the default level) of the same pixels in the same run: the raw 32-bit
// frame, and PNG-like rows (a filter byte, then each byte minus the byte of the pixel to its left).
//
// Two desktops: "Rendered" is drawn by ImageMagick with a real font (antialiased text in two windows, title bars, a
// task bar; bench/render_desktop.sh), "Sharp" by the tests' generator (one-pixel strokes, icons, a gradient).
//
//   Key*            key frame of the desktop
//   Delta5Percent   delta frame after the sharp desktop with 3 of 67 block rows holding new text
//   DeltaUnchanged  delta frame with nothing changed (the change map all 0)
//   DeltaScroll     delta frame of a rendered page of text scrolled by 18 pixels (every row new)
//   Zlib*           the anchors, on the same desktop
//
// Each case reports time per frame and the frame's bytes ("bytes"). Run with --benchmark_repetitions=N to get
// medians and deviations.

#include "common/codec/ScreenEncoder.h"
#include "tests/support/EncoderPictures.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace scv2;
using encodertest::Rgb;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRows = kHeight / 16;
constexpr int kVariants = 12; // more than the 9 history entries, so variants never come back from history

EncoderParameters CaptureParameters(int key) {
    EncoderParameters p;
    p.codingType = 6;
    p.photo = 1;
    p.quality = 95;
    p.keyFrame = key;
    p.edgeThreshold = 110;
    return p;
}

// A picture drawn by bench/render_desktop.sh; null when ImageMagick is missing.
std::unique_ptr<CTPImage> Rendered(const char* mode) {
    const std::string path = std::string("/tmp/orvane-bench-") + mode + "-" + std::to_string(getpid()) + ".bmp";
    const std::string command =
        std::string("bash '") + ORVANE_SOURCE_DIR + "/bench/render_desktop.sh' " + mode + " '" + path + "'";
    auto img = std::make_unique<CTPImage>();
    const bool ok = std::system(command.c_str()) == 0 && img->LoadFromFile(path.c_str()) == CTPImage::kFileOk;
    std::remove(path.c_str());
    return ok ? std::move(img) : nullptr;
}

const CTPImage* RenderedDesktop() {
    static const std::unique_ptr<CTPImage> desktop = Rendered("desktop");
    return desktop.get();
}

std::unique_ptr<CTPImage> DesktopPicture(uint32_t seed) {
    auto img = std::make_unique<CTPImage>();
    img->Create(kWidth, kHeight);
    encodertest::Desktop(*img, seed);
    return img;
}

// The desktop with new text in block rows 20, 40 and 60.
std::unique_ptr<CTPImage> EditedDesktop(int variant) {
    auto img = DesktopPicture(1);
    for (int row : {20, 40, 60}) {
        encodertest::Fill(*img, 100, row * 16, 1200, 16, Rgb(255, 255, 255));
        encodertest::Text(*img, 100, row * 16 + 2, 1200, 14, Rgb(0, 0, 0), uint32_t(1000 + variant * 7 + row));
    }
    return img;
}

// A screen of text on white, `offset` pixels further down a long rendered page (null without ImageMagick).
std::unique_ptr<CTPImage> TextPage(int offset) {
    static const std::unique_ptr<CTPImage> page = Rendered("page");
    if (!page || int(page->Height()) < kHeight + offset)
        return nullptr;
    auto img = std::make_unique<CTPImage>();
    img->Create(kWidth, kHeight);
    std::memcpy(img->Pixels(), page->GetBuffer(0, offset), size_t(kWidth) * kHeight * 4);
    return img;
}

void ReportFrame(benchmark::State& state, size_t bytes) {
    state.counters["bytes"] = double(bytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 4);
}

// Leaves `encoder` as the capture thread has it after the key frame `first`: set for delta frames, with `map`
// (one byte a block row) as the change map.
void StartDeltaFrames(ScreenEncoder& encoder, CTPImage& first, const uint8_t* map) {
    encoder.SetParameters(CaptureParameters(1));
    EncodedFrame key;
    encoder.Encode(first, key);
    encoder.SetParameters(CaptureParameters(0));
    encoder.SetChangeMap(map, kRows);
}

void KeyFrame(benchmark::State& state, const CTPImage* img) {
    if (!img) {
        state.SkipWithError("no picture (ImageMagick missing?)");
        return;
    }
    ScreenEncoder encoder;
    encoder.SetParameters(CaptureParameters(1));
    encoder.Prepare();
    EncodedFrame f;
    for (auto _ : state) {
        // The capture thread's picture is not changed by type 6 encoding, so one picture serves every round.
        if (!encoder.Encode(const_cast<CTPImage&>(*img), f)) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(f.bytes.get());
    }
    ReportFrame(state, f.length);
}

void BM_KeyRenderedDesktop(benchmark::State& state) {
    KeyFrame(state, RenderedDesktop());
}
void BM_KeySharpDesktop(benchmark::State& state) {
    static const auto sharp = DesktopPicture(1);
    KeyFrame(state, sharp.get());
}

void BM_Delta5Percent(benchmark::State& state) {
    std::vector<std::unique_ptr<CTPImage>> variants;
    for (int v = 0; v < kVariants; ++v)
        variants.push_back(EditedDesktop(v));
    uint8_t map[256] = {};
    map[20] = map[40] = map[60] = 1;
    ScreenEncoder encoder;
    StartDeltaFrames(encoder, *variants[0], map);
    EncodedFrame f;
    size_t total = 0;
    int v = 1;
    for (auto _ : state) {
        if (!encoder.Encode(*variants[size_t(v)], f)) {
            state.SkipWithError("encode failed");
            break;
        }
        total += f.length;
        v = (v + 1) % kVariants;
    }
    ReportFrame(state, state.iterations() ? total / size_t(state.iterations()) : 0);
}

void BM_DeltaUnchanged(benchmark::State& state) {
    auto img = DesktopPicture(1);
    const uint8_t map[256] = {};
    ScreenEncoder encoder;
    StartDeltaFrames(encoder, *img, map);
    EncodedFrame f;
    for (auto _ : state) {
        if (!encoder.Encode(*img, f)) {
            state.SkipWithError("encode failed");
            break;
        }
        benchmark::DoNotOptimize(f.bytes.get());
    }
    ReportFrame(state, f.length);
}

void BM_DeltaScroll(benchmark::State& state) {
    std::vector<std::unique_ptr<CTPImage>> frames;
    for (int v = 0; v < kVariants; ++v) {
        frames.push_back(TextPage(18 * v));
        if (!frames.back()) {
            state.SkipWithError("no page (ImageMagick missing?)");
            return;
        }
    }
    uint8_t map[256];
    std::memset(map, 1, sizeof map);
    ScreenEncoder encoder;
    StartDeltaFrames(encoder, *frames[0], map);
    EncodedFrame f;
    size_t total = 0;
    int v = 1;
    for (auto _ : state) {
        if (!encoder.Encode(*frames[size_t(v)], f)) {
            state.SkipWithError("encode failed");
            break;
        }
        total += f.length;
        // Wrapping around jumps back up the page: that frame is a scroll too, by the whole distance.
        v = (v + 1) % kVariants;
    }
    ReportFrame(state, state.iterations() ? total / size_t(state.iterations()) : 0);
}

std::vector<uint8_t> FilteredRows(const CTPImage& img) {
    const size_t rowBytes = size_t(img.Width()) * 4;
    std::vector<uint8_t> out;
    out.reserve((rowBytes + 1) * img.Height());
    for (uint32_t y = 0; y < img.Height(); ++y) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(img.GetBuffer(0, int(y)));
        out.push_back(1); // PNG filter "Sub"
        for (size_t i = 0; i < rowBytes; ++i)
            out.push_back(uint8_t(row[i] - (i >= 4 ? row[i - 4] : 0)));
    }
    return out;
}

void ZlibAnchor(benchmark::State& state, const CTPImage* img, bool filtered) {
    if (!img) {
        state.SkipWithError("no picture (ImageMagick missing?)");
        return;
    }
    std::vector<uint8_t> raw(reinterpret_cast<const uint8_t*>(img->Pixels()),
                             reinterpret_cast<const uint8_t*>(img->Pixels()) + size_t(kWidth) * kHeight * 4);
    std::vector<uint8_t> out(compressBound(uLong(raw.size() + kHeight)));
    uLongf size = 0;
    for (auto _ : state) {
        // The filtering is part of what a PNG-like coder spends.
        const std::vector<uint8_t> input = filtered ? FilteredRows(*img) : raw;
        size = uLongf(out.size());
        if (compress2(out.data(), &size, input.data(), uLong(input.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
            state.SkipWithError("compress2 failed");
            break;
        }
    }
    ReportFrame(state, size_t(size));
}

void BM_ZlibRawRenderedDesktop(benchmark::State& state) {
    ZlibAnchor(state, RenderedDesktop(), false);
}
void BM_ZlibFilteredRenderedDesktop(benchmark::State& state) {
    ZlibAnchor(state, RenderedDesktop(), true);
}
void BM_ZlibRawSharpDesktop(benchmark::State& state) {
    static const auto sharp = DesktopPicture(1);
    ZlibAnchor(state, sharp.get(), false);
}
void BM_ZlibFilteredSharpDesktop(benchmark::State& state) {
    static const auto sharp = DesktopPicture(1);
    ZlibAnchor(state, sharp.get(), true);
}

BENCHMARK(BM_KeyRenderedDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibRawRenderedDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibFilteredRenderedDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeySharpDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibRawSharpDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibFilteredSharpDesktop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delta5Percent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeltaScroll)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
