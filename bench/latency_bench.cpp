// Change-to-display latency and the frame rate of the whole system, with both real programs on loopback, each on
// an Xvfb screen of its own (1920 x 1080): the presenter's screen changes colour, and the station's screen is read
// one pixel at a time until it shows the new colour.
//
//   bench_latency [CHANGES]
//
// Latency: CHANGES changes (default 40) a few hundred milliseconds apart; median, 90th percentile, min, max.
// Frame rate: for 5 s the presenter's screen changes every 5 ms; each new colour seen at the station is a frame.
// The pointer stays at the centre of the presenter's screen, so the pixel is read away from it and the label.

#include "bench/RootWindow.h"
#include "tests/support/PresenterProcess.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 1920, kH = 1080;
constexpr int kSampleX = kW / 3, kSampleY = kH * 2 / 3;

bool Near(uint32_t a, uint32_t b) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24)
            return false;
    return true;
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char** argv) {
    const int changes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    testsupport::TempDir dir;
    testsupport::XvfbServer stationX(kW, kH), presenterX(kW, kH);
    if (!stationX.ok() || !presenterX.ok()) {
        std::fprintf(stderr, "bench_latency: Xvfb did not start\n");
        return 1;
    }
    const int port = testsupport::FreeTcpPort();
    testsupport::StationProcess station(stationX.display(), dir.file("station"), port, testsupport::FreeUdpPort());
    if (!station.Start()) {
        std::fprintf(stderr, "bench_latency: the station did not start\n");
        return 1;
    }
    RootWindow presenterScreen(presenterX.display()), stationScreen(stationX.display());
    presenterScreen.Fill(0x808080);
    testsupport::PresenterProcess presenter(presenterX.display(), dir.file("presenter"), port, 25);
    presenter.Start();
    if (!testsupport::PollFor([&] { return Near(stationScreen.Pixel(kSampleX, kSampleY), 0x808080); }, 20000)) {
        std::fprintf(stderr, "bench_latency: the presenter's picture never arrived\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const uint32_t palette[] = {0xC02020, 0x20A040, 0x2040C0, 0xE0C020, 0x20C0C0, 0xC020C0, 0xF0F0F0, 0x303030};
    std::vector<double> latencies;
    int lost = 0;
    for (int k = 0; k < changes; ++k) {
        const uint32_t colour = palette[size_t(k) % 8];
        const auto t0 = Clock::now();
        presenterScreen.Fill(colour);
        bool seen = false;
        while (Clock::now() - t0 < std::chrono::seconds(3)) {
            if (Near(stationScreen.Pixel(kSampleX, kSampleY), colour)) {
                seen = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (seen)
            latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        else
            ++lost;
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + (k * 37) % 150));
    }

    // Frame rate: a new colour every 5 ms on the presenter; count the changes the station shows.
    std::atomic<bool> running{true};
    std::thread painter([&] {
        RootWindow s(presenterX.display());
        for (uint32_t i = 0; running; ++i) {
            s.Fill(palette[i % 8]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int shown = 0;
    uint32_t last = stationScreen.Pixel(kSampleX, kSampleY);
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(5)) {
        const uint32_t now = stationScreen.Pixel(kSampleX, kSampleY);
        if (!Near(now, last)) {
            ++shown;
            last = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    running = false;
    painter.join();

    std::printf("change-to-display latency over %zu changes (%d not seen in 3 s): median %.1f ms, p90 %.1f ms, "
                "min %.1f ms, max %.1f ms\n",
                latencies.size(), lost, Percentile(latencies, 0.5), Percentile(latencies, 0.9),
                Percentile(latencies, 0.0), Percentile(latencies, 1.0));
    std::printf("frames shown by the station while the whole screen changes: %.1f per second\n", shown / 5.0);
    std::printf("VmRSS: station %ld KiB, presenter %ld KiB\n", station.RssKb(), presenter.RssKb());
    return 0;
}
