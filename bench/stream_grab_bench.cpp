// What a frame of 1920 x 1080 costs to capture on the portal path against the X11 path, in the same run:
//
//   x11 unchanged        the banded MIT-SHM grab of an Xvfb screen that does not change (every row compared)
//   x11 full             the same while every row changes between grabs (drawing not timed)
//   portal full          a stream picture that differs everywhere from the last, taken in as the stream thread
//                        does (no damage regions: all of it copied), then grabbed: compare and copy
//   portal full rgbx     the same in RGBx, where every pixel's bytes are reordered
//   portal unchanged     the same picture again, without damage regions: copied in, then every row compared
//   portal damage none   the same picture again, with damage regions saying nothing changed: nothing read
//   portal damage refresh  the same, when the picture is due to be taken whole (once every 8 s): every row
//                        compared with the one kept, none marked, nothing read by the grab
//   portal damage small  one 200 x 40 rectangle changed and named by the damage: one band read
//
// On the portal path both halves are counted (taking the picture in on the stream's thread, and the grab on the
// capture thread). The PipeWire transport itself hands over mapped shared memory and is not in these figures.
// Reports medians over repetitions and the ratios to the X11 grabs.

#include "bench/GrabBench.h"
#include "common/capture/BandGrabber.h"
#include "common/capture/StreamCaptureSource.h"
#include "tests/support/TestClocks.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::string g_display;

// A clock that moves on by the stream's refresh interval at every reading: each picture is due to be taken whole.
class RefreshingClock final : public CaptureClock {
public:
    uint32_t ProcessMs() override { return now; }
    uint32_t SystemMs() override { return now += StreamCaptureSource::kWholePictureMs; }
    void SleepMs(int) override {}
    uint32_t now = 0;
};

void X11Grabs(benchmark::State& state, bool changing) {
    grabbench::RunX11Grabs(state, g_display, kWidth, kHeight, false, changing);
}

std::vector<uint8_t> Picture(uint8_t shade) {
    std::vector<uint8_t> p(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < p.size(); i += 4) {
        p[i] = shade;
        p[i + 1] = uint8_t(i >> 10);
        p[i + 2] = uint8_t(i >> 18);
        p[i + 3] = 0;
    }
    return p;
}

enum class Change { kEverywhere, kNothingNoDamage, kNothingWithDamage, kSmallWithDamage };

// streamClock: the stream's (frozen: no picture taken whole after the first; refreshing: every one taken whole).
void PortalGrabs(benchmark::State& state, Change change, StreamPixelFormat format, CaptureClock& streamClock) {
    StreamCaptureSource source(streamClock);
    source.SetFormat(kWidth, kHeight, format);
    testsupport::StillClock clock(1000);
    BandGrabber grabber(source, clock);
    std::vector<uint8_t> pictures[2] = {Picture(0x33), Picture(0x66)};
    const int stride = kWidth * 4;
    source.TakeFrame(pictures[0].data(), pictures[0].size(), stride, nullptr);
    grabber.Grab(nullptr);
    const std::vector<DamageRect> none;
    const std::vector<DamageRect> small = {{800, 500, 200, 40}};
    int which = 0;
    for (auto _ : state) {
        switch (change) {
        case Change::kEverywhere:
            which ^= 1;
            source.TakeFrame(pictures[which].data(), pictures[which].size(), stride, nullptr);
            break;
        case Change::kNothingNoDamage:
            source.TakeFrame(pictures[0].data(), pictures[0].size(), stride, nullptr);
            break;
        case Change::kNothingWithDamage:
            source.TakeFrame(pictures[0].data(), pictures[0].size(), stride, &none);
            break;
        case Change::kSmallWithDamage: {
            state.PauseTiming();
            for (int y = 500; y < 540; ++y)
                for (int x = 800; x < 1000; ++x)
                    pictures[0][(size_t(y) * kWidth + size_t(x)) * 4] ^= 0xff;
            state.ResumeTiming();
            source.TakeFrame(pictures[0].data(), pictures[0].size(), stride, &small);
            break;
        }
        }
        if (grabber.Grab(nullptr) != BandGrabber::Result::kGrabbed || !grabber.LastGrabCompared()) {
            state.SkipWithError("grab failed or did not compare");
            break;
        }
        benchmark::DoNotOptimize(grabber.ChangeMap()[0]);
    }
    state.counters["bands read"] = grabber.LastBandsRead();
}

void BM_X11Unchanged(benchmark::State& state) {
    X11Grabs(state, false);
}
void BM_X11Full(benchmark::State& state) {
    X11Grabs(state, true);
}
testsupport::StillClock g_frozen(1000);
void BM_PortalFull(benchmark::State& state) {
    PortalGrabs(state, Change::kEverywhere, StreamPixelFormat::kBgrx, g_frozen);
}
void BM_PortalFullRgbx(benchmark::State& state) {
    PortalGrabs(state, Change::kEverywhere, StreamPixelFormat::kRgbx, g_frozen);
}
void BM_PortalUnchanged(benchmark::State& state) {
    PortalGrabs(state, Change::kNothingNoDamage, StreamPixelFormat::kBgrx, g_frozen);
}
void BM_PortalDamageNone(benchmark::State& state) {
    PortalGrabs(state, Change::kNothingWithDamage, StreamPixelFormat::kBgrx, g_frozen);
}
void BM_PortalDamageRefresh(benchmark::State& state) {
    RefreshingClock refreshing;
    PortalGrabs(state, Change::kNothingWithDamage, StreamPixelFormat::kBgrx, refreshing);
}
void BM_PortalDamageSmall(benchmark::State& state) {
    PortalGrabs(state, Change::kSmallWithDamage, StreamPixelFormat::kBgrx, g_frozen);
}

#define GRAB_BENCHMARK(fn)                                                                                             \
    BENCHMARK(fn)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()
GRAB_BENCHMARK(BM_X11Unchanged);
GRAB_BENCHMARK(BM_X11Full);
GRAB_BENCHMARK(BM_PortalFull);
GRAB_BENCHMARK(BM_PortalFullRgbx);
GRAB_BENCHMARK(BM_PortalUnchanged);
GRAB_BENCHMARK(BM_PortalDamageNone);
GRAB_BENCHMARK(BM_PortalDamageRefresh);
GRAB_BENCHMARK(BM_PortalDamageSmall);

} // namespace

int main(int argc, char** argv) {
    const auto xvfb = grabbench::StartScreen(kWidth, kHeight);
    if (!xvfb)
        return 1;
    g_display = xvfb->display();
    const std::map<std::string, double> medians = grabbench::RunForMedians(&argc, argv);
    grabbench::PrintRatios(medians, "BM_X11Unchanged", "BM_X11Unchanged", "us");
    grabbench::PrintRatios(medians, "BM_X11Full", "BM_X11Full", "us");
    const auto with = medians.find("BM_PortalDamageNone");
    const auto without = medians.find("BM_PortalUnchanged");
    if (with != medians.end() && without != medians.end() && with->second > 0)
        std::printf("\nunchanged screen on the portal path: without damage regions %.1f us, with them %.2f us "
                    "(%.0fx less)\n",
                    without->second, with->second, without->second / with->second);
    const auto refresh = medians.find("BM_PortalDamageRefresh");
    if (with != medians.end() && refresh != medians.end()) {
        // One picture in 8 s is taken whole: at 25 pictures a second that is one in 200.
        const double frames = StreamCaptureSource::kWholePictureMs / 40.0;
        std::printf("with damage regions and the refresh every %u ms: %.1f us for the refresh, %.2f us a picture "
                    "on average at 25 a second\n",
                    StreamCaptureSource::kWholePictureMs, refresh->second,
                    (with->second * (frames - 1) + refresh->second) / frames);
    }
    benchmark::Shutdown();
    return 0;
}
