// The banded grab on a 1920 x 1080 Xvfb screen, against one whole-screen MIT-SHM GetImage of the same screen in
// the same run (the least any grab of that screen can cost). Reports medians over repetitions and the ratios.
//
//   full grab      compare mode, every row differs from the previous frame (the screen alternates between two
//                  contents; the drawing is not timed)
//   unchanged grab compare mode, nothing differs
//   plain grabs    the same through plain GetImage, as on a server without MIT-SHM
//   banded fetch   only the band requests and their replies, no cursor, compare or copy: what banding itself costs
//   monitor grabs  one monitor of two (the right half, 960 x 1080) presented: its grabs and the layout check that
//                  comes with each of them

#include "bench/GrabBench.h"
#include "common/capture/BandGrabber.h"
#include "platform/x11/XcbCaptureSource.h"
#include "tests/support/TestSupport.h"

#include <benchmark/benchmark.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::string g_display;

// One MIT-SHM GetImage of the whole root window into a segment of its size.
void BM_WholeScreenShmImage(benchmark::State& state) {
    xcb_connection_t* c = xcb_connect(g_display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const size_t bytes = size_t(kWidth) * kHeight * 4;
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* address = shmat(shmid, nullptr, 0);
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_generic_error_t* err = xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(shmid), 0));
    shmctl(shmid, IPC_RMID, nullptr);
    if (err) {
        state.SkipWithError("MIT-SHM attach failed");
        std::free(err);
    } else {
        for (auto _ : state) {
            xcb_shm_get_image_reply_t* r = xcb_shm_get_image_reply(
                c, xcb_shm_get_image(c, screen->root, 0, 0, kWidth, kHeight, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                nullptr);
            if (!r) {
                state.SkipWithError("GetImage failed");
                break;
            }
            benchmark::DoNotOptimize(static_cast<volatile uint8_t*>(address)[bytes - 1]);
            std::free(r);
        }
        xcb_shm_detach(c, seg);
    }
    shmdt(address);
    xcb_disconnect(c);
}

void BM_BandedFetchOnly(benchmark::State& state) {
    std::string error;
    auto source = XcbCaptureSource::Open(g_display.c_str(), &error);
    if (!source || !source->BuildSurfaces(kWidth, kHeight)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        source->BeginFrame(BandGrabber::kBandRows);
        for (int top = 0; top < kHeight; top += BandGrabber::kBandRows) {
            CPixel* band = source->GrabRows(top, std::min(BandGrabber::kBandRows, kHeight - top));
            if (!band) {
                state.SkipWithError("band failed");
                return;
            }
            benchmark::DoNotOptimize(band);
        }
    }
}

void RunGrabs(benchmark::State& state, bool plain, bool changing, const char* monitor = "") {
    grabbench::RunX11Grabs(state, g_display, kWidth, kHeight, plain, changing, monitor);
}

void BM_BandedFullGrab(benchmark::State& state) {
    RunGrabs(state, false, true);
}
void BM_BandedUnchangedGrab(benchmark::State& state) {
    RunGrabs(state, false, false);
}
void BM_PlainBandedFullGrab(benchmark::State& state) {
    RunGrabs(state, true, true);
}
void BM_PlainBandedUnchangedGrab(benchmark::State& state) {
    RunGrabs(state, true, false);
}
void BM_MonitorFullGrab(benchmark::State& state) {
    RunGrabs(state, false, true, "RIGHT");
}
void BM_MonitorUnchangedGrab(benchmark::State& state) {
    RunGrabs(state, false, false, "RIGHT");
}

// The round trip that checks the monitor layout before each grab of one monitor.
void BM_MonitorList(benchmark::State& state) {
    std::string error;
    auto source = XcbCaptureSource::Open(g_display.c_str(), &error);
    if (!source) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(source->Monitors().size());
}

#define GRAB_BENCHMARK(fn)                                                                                             \
    BENCHMARK(fn)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()
GRAB_BENCHMARK(BM_WholeScreenShmImage);
GRAB_BENCHMARK(BM_BandedFetchOnly);
GRAB_BENCHMARK(BM_BandedFullGrab);
GRAB_BENCHMARK(BM_BandedUnchangedGrab);
GRAB_BENCHMARK(BM_PlainBandedFullGrab);
GRAB_BENCHMARK(BM_PlainBandedUnchangedGrab);
GRAB_BENCHMARK(BM_MonitorFullGrab);
GRAB_BENCHMARK(BM_MonitorUnchangedGrab);
GRAB_BENCHMARK(BM_MonitorList);

} // namespace

int main(int argc, char** argv) {
    const auto xvfb = grabbench::StartScreen(kWidth, kHeight);
    if (!xvfb)
        return 1;
    g_display = xvfb->display();
    const std::string xrandr = "DISPLAY=" + g_display + " xrandr ";
    if (testsupport::RunCommand(xrandr + "--setmonitor LEFT 960/254x1080/286+0+0 none && " + xrandr +
                                "--setmonitor RIGHT 960/254x1080/286+960+0 none") != 0)
        std::fprintf(stderr, "monitors could not be defined; the monitor grabs are skipped\n");
    const std::map<std::string, double> medians = grabbench::RunForMedians(&argc, argv);
    grabbench::PrintRatios(medians, "BM_WholeScreenShmImage", "one whole-screen MIT-SHM image", "ms");
    benchmark::Shutdown();
    return 0;
}
