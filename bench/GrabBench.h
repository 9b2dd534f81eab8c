#pragma once
// What the capture benchmarks share: the timed loop of banded X11 grabs of an Xvfb screen (on a clock that never
// moves, so no grab turns into a full refresh), the screen itself, and a run that keeps each benchmark's median for
// the ratios printed after the table.

#include "common/capture/BandGrabber.h"
#include "platform/x11/XcbCaptureSource.h"
#include "tests/support/TestClocks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/x11/XDrawing.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace grabbench {

// Banded grabs in compare mode of a width x height screen on display. With changing every row differs from the
// previous frame (the screen alternates between two contents, the drawing not timed); plain grabs go through
// GetImage as on a server without MIT-SHM; a monitor name presents that monitor alone.
inline void RunX11Grabs(benchmark::State& state, const std::string& display, int width, int height, bool plain,
                        bool changing, const char* monitor = "") {
    testsupport::XDrawing draw(display);
    std::string error;
    auto source = XcbCaptureSource::Open(display.c_str(), &error);
    if (!source || !draw.ok()) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (plain)
        source->DisableSharedMemory();
    testsupport::StillClock clock(1000);
    BandGrabber grabber(*source, clock);
    if (*monitor && !grabber.PresentMonitor(monitor)) {
        state.SkipWithError("no such monitor");
        return;
    }
    draw.Fill(0, 0, width, height, 0x336699);
    grabber.Grab(nullptr); // builds the surfaces and the previous frame
    uint32_t colour = 0x336699;
    for (auto _ : state) {
        if (changing) {
            state.PauseTiming();
            colour ^= 0x0F0F0F;
            draw.Fill(0, 0, width, height, colour);
            state.ResumeTiming();
        }
        if (grabber.Grab(nullptr) != BandGrabber::Result::kGrabbed || !grabber.LastGrabCompared()) {
            state.SkipWithError("grab failed or did not compare");
            break;
        }
        benchmark::DoNotOptimize(grabber.ChangeMap()[0]);
    }
    if (!plain && !source->UsesSharedMemory())
        state.SkipWithError("MIT-SHM not in use");
}

// Prints the usual table and keeps the medians for the ratios.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    std::map<std::string, double> medians;
};

// The Xvfb screen the grabs read; null, with a message, when it does not start.
inline std::unique_ptr<testsupport::XvfbServer> StartScreen(int width, int height) {
    auto xvfb = std::make_unique<testsupport::XvfbServer>(width, height);
    if (xvfb->ok())
        return xvfb;
    std::fprintf(stderr, "Xvfb did not start\n");
    return nullptr;
}

// Runs the benchmarks the command line asks for, printing the usual table; returns their medians by name.
inline std::map<std::string, double> RunForMedians(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.medians;
}

// After the table: every other median as a ratio to the anchor's (anchorText says what the anchor does), values in
// `unit` (the benchmarks' time unit); nothing when the anchor did not run.
inline void PrintRatios(const std::map<std::string, double>& medians, const std::string& anchorName,
                        const std::string& anchorText, const char* unit) {
    const auto anchor = medians.find(anchorName);
    if (anchor == medians.end() || anchor->second <= 0)
        return;
    std::printf("\nratio to %s (%.3f %s), medians:\n", anchorText.c_str(), anchor->second, unit);
    for (const auto& [name, value] : medians)
        if (name != anchor->first)
            std::printf("  %-30s %9.3f %s  %7.3fx\n", name.c_str(), value, unit, value / anchor->second);
}

} // namespace grabbench
