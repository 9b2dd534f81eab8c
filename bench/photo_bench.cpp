// The photo path against libjpeg-turbo on the same pixels, one core: a full-screen photograph and a desktop
// whose photo window covers a fifth of the blocks. Qualities: the presenter's 95, and q' as the encoder lowers it
// for these pictures (25 for the full screen, 80 for the desktop; TurboJPEG gets the same number, though its
// quantisers for a number are about ten times coarser than the photo coder's). TurboJPEG codes 4:2:0 with its
// accurate (not the fast) DCT. Each case reports its median time with its spread and the section or JPEG size;
// the summary gives each photo-coder median over TurboJPEG's median from this run. The "interleaved" cases run
// both in turns and report the median of the per-pass ratios (photo coder with its run-time choices / TurboJPEG).
// "scalar", "sse2" and "avx2" name the forward-DCT version (colour planes and quantisation use SSE2 in all three).

#include "bench/Statistics.h"
#include "common/codec/FrameHeader.h"
#include "common/codec/photo/PhotoBlockCoder.h"
#include "tests/support/PhotoPicture.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using scv2::kBlockSize;
using scv2::SimdLevel;

struct Scene {
    std::string name;
    CTPImage image;
    // The photo blocks the encoder would hand to the coder, and the pixel rectangle they cover.
    std::vector<const CPixel*> photoBlocks;
    int rectX = 0, rectY = 0, rectW = 0, rectH = 0;
};

void AddRectangleBlocks(Scene& s) {
    for (int y = s.rectY; y + kBlockSize <= s.rectY + s.rectH; y += kBlockSize)
        for (int x = s.rectX; x + kBlockSize <= s.rectX + s.rectW; x += kBlockSize)
            s.photoBlocks.push_back(s.image.GetBuffer(x, y));
}

std::unique_ptr<Scene> FullScreenPhoto() {
    auto s = std::make_unique<Scene>();
    s->name = "FullHdPhoto";
    s->image.Create(1920, 1080);
    testsupport::RenderPhoto(s->image, 3);
    s->rectW = 1920;
    s->rectH = 1072; // 67 block rows; the last 8 pixel rows are not coded
    AddRectangleBlocks(*s);
    return s;
}

// A desktop: flat background, window frames and lines of "text", and a photo window of 48 x 34 blocks (20.3 % of
// the 120 x 67 grid).
std::unique_ptr<Scene> DesktopWithPhotoWindow() {
    auto s = std::make_unique<Scene>();
    s->name = "Desktop20";
    s->image.Create(1920, 1080);
    for (uint32_t y = 0; y < 1080; ++y)
        for (uint32_t x = 0; x < 1920; ++x) {
            CPixel p{180, 120, 40, 255};
            if (x > 1200 && x < 1800 && y > 100 && y < 900)
                p = ((y % 18) < 12 && (x * 7 + y) % 11 < 6) ? CPixel{20, 20, 20, 255} : CPixel{250, 250, 250, 255};
            s->image.PutPixel(int(x), int(y), p);
        }
    CTPImage photo;
    photo.Create(768, 544);
    testsupport::RenderPhoto(photo, 5);
    s->rectX = 320;
    s->rectY = 160;
    s->rectW = 768;
    s->rectH = 544;
    for (int y = 0; y < s->rectH; ++y)
        for (int x = 0; x < s->rectW; ++x)
            s->image.PutPixel(s->rectX + x, s->rectY + y, photo.GetPixel2(x, y));
    AddRectangleBlocks(*s);
    return s;
}

void PhotoCoder(benchmark::State& state, const Scene* scene, int quality, SimdLevel level) {
    scv2::PhotoBlockCoder coder(level);
    std::vector<uint8_t> out(scene->photoBlocks.size() * 2048 + 65536);
    int64_t size = 0;
    for (auto _ : state) {
        coder.SetQuality(quality);
        for (const CPixel* block : scene->photoBlocks)
            coder.CodeBlock(block, int(scene->image.Width()), true);
        size = coder.BuildSection(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    if (size <= 0)
        state.SkipWithError("section not built");
    state.counters["bytes"] = double(size);
    state.counters["blocks"] = double(scene->photoBlocks.size());
}

void TurboJpeg(benchmark::State& state, const Scene* scene, int quality) {
    tjhandle handle = tjInitCompress();
    const unsigned long capacity = tjBufSize(scene->rectW, scene->rectH, TJSAMP_420);
    unsigned char* buffer = tjAlloc(int(capacity));
    const auto* pixels = reinterpret_cast<const unsigned char*>(scene->image.GetBuffer(scene->rectX, scene->rectY));
    const int pitch = int(scene->image.Width()) * 4;
    unsigned long size = 0;
    for (auto _ : state) {
        size = capacity;
        if (tjCompress2(handle, pixels, scene->rectW, pitch, scene->rectH, TJPF_BGRX, &buffer, &size, TJSAMP_420,
                        quality, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.counters["bytes"] = double(size);
    tjFree(buffer);
    tjDestroy(handle);
}

// The same two coders taking turns within one loop, each pass timed on its own: a machine whose load drifts
// slows both alike, so the median of the per-pass ratios is steadier than a ratio of two separate medians.
void Interleaved(benchmark::State& state, const Scene* scene, int quality) {
    scv2::PhotoBlockCoder coder;
    std::vector<uint8_t> out(scene->photoBlocks.size() * 2048 + 65536);
    tjhandle handle = tjInitCompress();
    const unsigned long capacity = tjBufSize(scene->rectW, scene->rectH, TJSAMP_420);
    unsigned char* buffer = tjAlloc(int(capacity));
    const auto* pixels = reinterpret_cast<const unsigned char*>(scene->image.GetBuffer(scene->rectX, scene->rectY));
    const int pitch = int(scene->image.Width()) * 4;
    std::vector<double> photoMs, turboMs, ratios;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        unsigned long size = capacity;
        tjCompress2(handle, pixels, scene->rectW, pitch, scene->rectH, TJPF_BGRX, &buffer, &size, TJSAMP_420, quality,
                    TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
        const auto t1 = std::chrono::steady_clock::now();
        coder.SetQuality(quality);
        for (const CPixel* block : scene->photoBlocks)
            coder.CodeBlock(block, int(scene->image.Width()), true);
        benchmark::DoNotOptimize(coder.BuildSection(out.data(), out.size()));
        const auto t2 = std::chrono::steady_clock::now();
        turboMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        photoMs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        ratios.push_back(photoMs.back() / turboMs.back());
    }
    state.counters["photo_ms"] = Median(photoMs);
    state.counters["turbo_ms"] = Median(turboMs);
    state.counters["ratio"] = Median(ratios);
    tjFree(buffer);
    tjDestroy(handle);
}

// Console output as usual, plus the medians it saw, for the ratio summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                const std::string name = r.run_name.function_name;
                const double bytes = r.counters.count("bytes") ? double(r.counters.at("bytes")) : 0;
                m_median[name] = {r.GetAdjustedRealTime(), bytes};
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void Summary(const std::vector<std::string>& cases) {
        std::printf("\nmedian time and size against TurboJPEG (4:2:0, same quality, accurate DCT), same run:\n");
        for (const std::string& c : cases) {
            const auto anchor = m_median.find(c + "/turbojpeg");
            if (anchor == m_median.end())
                continue;
            std::printf("  %-16s turbojpeg %8.2f ms %9.0f bytes\n", c.c_str(), anchor->second.first,
                        anchor->second.second);
            for (const char* kind : {"scalar", "sse2", "avx2"}) {
                const auto m = m_median.find(c + "/photo-" + kind);
                if (m == m_median.end())
                    continue;
                std::printf("  %-16s photo-%-6s %6.2f ms %9.0f bytes   time x%.2f  size x%.2f\n", "", kind,
                            m->second.first, m->second.second, m->second.first / anchor->second.first,
                            m->second.second / anchor->second.second);
            }
        }
    }

private:
    std::map<std::string, std::pair<double, double>> m_median;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<std::unique_ptr<Scene>> scenes;
    scenes.push_back(FullScreenPhoto());
    scenes.push_back(DesktopWithPhotoWindow());
    std::vector<std::string> cases;
    const std::map<std::string, std::vector<int>> qualities = {{"FullHdPhoto", {95, 25}}, {"Desktop20", {95, 80}}};
    for (const auto& scene : scenes)
        for (int quality : qualities.at(scene->name)) {
            const std::string c = scene->name + "/q" + std::to_string(quality);
            cases.push_back(c);
            auto configure = [](benchmark::internal::Benchmark* b) {
                b->Unit(benchmark::kMillisecond)->MinTime(0.2)->Repetitions(7)->ReportAggregatesOnly(true);
            };
            configure(benchmark::RegisterBenchmark((c + "/turbojpeg").c_str(), TurboJpeg, scene.get(), quality));
            // The photo coder has no SSE4.1 stage: that level runs the SSE2 versions.
            for (SimdLevel level : {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Avx2})
                if (scv2::SimdLevelAvailable(level))
                    configure(benchmark::RegisterBenchmark((c + "/photo-" + scv2::SimdLevelName(level)).c_str(),
                                                           PhotoCoder, scene.get(), quality, level));
            benchmark::RegisterBenchmark((c + "/interleaved").c_str(), Interleaved, scene.get(), quality)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
        }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.Summary(cases);
    benchmark::Shutdown();
    return 0;
}
