// The whole system on one recorded workload, against a VNC server on the same screen. A presenter's Xvfb
// screen (1920 x 1080 x 24) shows the workload's pictures in a loop (WorkloadReplayer), once at the rate they
// were recorded at and once as fast as the X server takes them; then, in turn:
//   - a real station (on an Xvfb screen of its own) and a real presenter at its highest Screen page settings
//     ("max 25 FPS ", "100%"), joined through a relay on loopback that counts the frames and their bytes;
//   - x11vnc on the presenter's screen, listening on 127.0.0.1 only, without a password, measured by RfbMeter
//     with ZRLE and then with Tight (JPEG quality 9).
// Every program and this one run on the cores they are given (bench/compare pins them with taskset).
//
//   bench_whole_system NAME FOLDER [PASSES] [SECONDS]
//
// Prints one Markdown row per replay rate and system: workload, replay rate asked for (pictures a second
// reached), system, frames a second, bytes a frame, Mbit/s, the sender's CPU time (% of one core, ms a
// frame), the longest stretch without a frame; medians over PASSES (default 3) measurements of SECONDS each
// (default 10), with [min-max]. Diagnostics go to standard error.

#include "bench/CountingRelay.h"
#include "bench/RfbMeter.h"
#include "bench/Statistics.h"
#include "bench/WorkloadReplayer.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace testsupport;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFps = 25, kCpu = 100; // the highest choices of the presenter's Screen page
constexpr double kRecordedRate = 10;
constexpr double kWarmupSeconds = 3;

// A figure a run does not have (bytes a frame of a run without frames); left out of medians.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// One measured run of one system.
struct Sample {
    double framesPerSecond = 0;
    double bytesPerFrame = 0;
    double mbitPerSecond = 0;
    double cpuPercent = 0; // of one core
    double cpuMsPerFrame = 0;
    double replayRate = 0;
    double longestGapMs = 0;
};

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = s.rfind(')');
    if (paren == std::string::npos)
        return 0;
    std::istringstream fields(s.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15)
            stime = std::atol(field.c_str());
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Set by SIGINT or SIGTERM: the run stops at the next wait, and every program it started ends with it.
std::atomic<int> g_interrupted{0};

void OnSignal(int) {
    g_interrupted = 1;
}

void Sleep(double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (!g_interrupted && Clock::now() < end)
        std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
}

// Counters of a system at one moment; two of them make a sample.
struct Snapshot {
    Clock::time_point at;
    uint64_t frames = 0, bytes = 0, shown = 0;
    double cpu = 0;
};

Sample Between(const Snapshot& a, const Snapshot& b) {
    Sample s;
    const double seconds = std::chrono::duration<double>(b.at - a.at).count();
    const double frames = double(b.frames - a.frames), bytes = double(b.bytes - a.bytes);
    s.framesPerSecond = frames / seconds;
    s.bytesPerFrame = frames > 0 ? bytes / frames : kNone;
    s.mbitPerSecond = bytes * 8 / seconds / 1e6;
    s.cpuPercent = (b.cpu - a.cpu) * 100 / seconds;
    s.cpuMsPerFrame = frames > 0 ? (b.cpu - a.cpu) * 1000 / frames : kNone;
    s.replayRate = double(b.shown - a.shown) / seconds;
    return s;
}

// The presenter's own statistics lines ("FPS=x, Bandwidth=y Kbps", one every 20 frames) in its log.
std::vector<double> PresenterReportedFps(const std::string& log) {
    std::ifstream in(log);
    std::string line;
    std::vector<double> fps;
    while (std::getline(in, line)) {
        double f = 0, k = 0;
        if (const auto at = line.find("FPS=");
            at != std::string::npos && std::sscanf(line.c_str() + at, "FPS=%lf, Bandwidth=%lf", &f, &k) == 2)
            fps.push_back(f);
    }
    return fps;
}

bool RunOrvane(const std::string& screen, const WorkloadReplayer& replayer, double seconds, Sample& out) {
    TempDir dir;
    XvfbServer stationX(1920, 1080);
    if (!stationX.ok()) {
        std::fprintf(stderr, "whole system: the station's Xvfb did not start\n");
        return false;
    }
    const int port = FreeTcpPort();
    StationProcess station(stationX.display(), dir.file("station"), port, FreeUdpPort());
    if (!station.Start()) {
        std::fprintf(stderr, "whole system: the station did not start\n");
        return false;
    }
    CountingRelay relay(port);
    if (!relay.ok())
        return false;
    const std::string home = dir.file("presenter"), runtime = home + "/run", log = dir.file("presenter.log");
    // Qt wants its runtime folder private.
    std::error_code ec;
    std::filesystem::create_directories(runtime, ec);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, ec);
    // The shell only sends standard error to the log and then becomes the presenter (same process id).
    ChildProcess presenter({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>'" + log + "'", BinPath("OrvanePresenter"),
                            "--server", "127.0.0.1", "--port", std::to_string(relay.Port()), "--discovery-port",
                            std::to_string(FreeUdpPort()), "--fps", std::to_string(kFps), "--cpu", std::to_string(kCpu),
                            "--connect", "--verbose", "--plain"}, // the relay reads the messages
                           {"DISPLAY=" + screen, "QT_QPA_PLATFORM=xcb", "HOME=" + home,
                            "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + runtime});
    // A presenter that sends nothing is measured all the same: that is what its station shows.
    if (!PollFor([&] { return relay.Frames() > 0 || !presenter.running() || g_interrupted; }, 20000))
        std::fprintf(stderr, "whole system: no frame from the presenter within 20 s\n");
    Sleep(kWarmupSeconds);
    auto snap = [&] {
        return Snapshot{Clock::now(), relay.Frames(), relay.FrameBytes(), replayer.Shown(),
                        CpuSeconds(presenter.pid())};
    };
    const Snapshot a = snap();
    const uint64_t keys0 = relay.KeyFrames();
    const double stationCpu0 = CpuSeconds(station.Pid());
    const size_t linesBefore = PresenterReportedFps(log).size();
    Sleep(seconds);
    if (g_interrupted)
        return false;
    const Snapshot b = snap();
    const double stationCpu = CpuSeconds(station.Pid()) - stationCpu0;
    if (!presenter.running() || !station.Running() || relay.Lost()) {
        std::fprintf(stderr, "whole system: the presenter or the station ended, or the stream stopped reading as "
                             "messages\n");
        return false;
    }
    out = Between(a, b);
    out.longestGapMs = relay.LongestGapMs(a.at, b.at);
    std::vector<double> reported = PresenterReportedFps(log);
    reported.erase(reported.begin(), reported.begin() + long(std::min(linesBefore, reported.size())));
    std::sort(reported.begin(), reported.end());
    std::fprintf(stderr,
                 "whole system: presenter %.1f frames/s on the wire (%llu key frames), %.1f in the median of its "
                 "own %zu statistics lines of 20 cycles each; station CPU %.1f ms a frame\n",
                 out.framesPerSecond, (unsigned long long)(relay.KeyFrames() - keys0),
                 reported.empty() ? 0.0 : reported[reported.size() / 2], reported.size(),
                 out.framesPerSecond > 0 ? stationCpu * 1000 / (out.framesPerSecond * seconds) : 0.0);
    return true;
}

// x11vnc on the replayed screen, measured with each list of encodings in turn.
bool RunVnc(const std::string& screen, const WorkloadReplayer& replayer, double seconds,
            const std::vector<std::vector<int32_t>>& encodingLists, std::vector<Sample>& out) {
    TempDir dir;
    const int port = FreeTcpPort();
    const std::string log = dir.file("x11vnc.log");
    // x11vnc prints its port on standard output, which is this program's table: both go to the log.
    ChildProcess server({"/bin/sh", "-c", "exec \"$0\" \"$@\" >>'" + log + "' 2>&1", "x11vnc", "-display", screen,
                         "-rfbport", std::to_string(port), "-localhost", "-noipv6", "-nopw", "-forever", "-shared",
                         "-norc", "-nolookup", "-quiet"},
                        {"HOME=" + dir.path()});
    for (const auto& encodings : encodingLists) {
        if (g_interrupted)
            return false;
        std::unique_ptr<RfbMeter> meter;
        bool connected = false;
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (!connected && server.running() && Clock::now() < deadline && !g_interrupted) {
            meter = std::make_unique<RfbMeter>();
            meter->StopWhen(&g_interrupted);
            connected = meter->Connect(port, encodings);
            if (!connected)
                Sleep(0.2);
        }
        if (!connected) {
            std::fprintf(stderr, "whole system: x11vnc did not take a viewer within 15 s: %s\n",
                         meter ? meter->error().c_str() : "it ended");
            return false;
        }
        RfbMeter::Figures warm, figures;
        if (!meter->Measure(kWarmupSeconds, 0, warm)) {
            std::fprintf(stderr, "whole system: viewer: %s\n", meter->error().c_str());
            return false;
        }
        const Snapshot a{Clock::now(), 0, 0, replayer.Shown(), CpuSeconds(server.pid())};
        if (!meter->Measure(0, seconds, figures)) {
            std::fprintf(stderr, "whole system: viewer: %s\n", meter->error().c_str());
            return false;
        }
        if (g_interrupted)
            return false;
        const Snapshot b{Clock::now(), figures.updates, figures.bytes, replayer.Shown(), CpuSeconds(server.pid())};
        out.push_back(Between(a, b));
        out.back().longestGapMs = figures.longestGapMs;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_whole_system NAME FOLDER [PASSES] [SECONDS]\n");
        return 2;
    }
    const std::string name = argv[1];
    const int passes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const double seconds = argc > 4 ? std::max(1.0, std::atof(argv[4])) : 10;
    const WorkloadPictures pictures(argv[2]);
    if (pictures.empty() || pictures.width() != 1920 || pictures.height() != 1080) {
        std::fprintf(stderr, "bench_whole_system: %s holds no 1920 x 1080 PNG pictures\n", argv[2]);
        return 1;
    }
    const bool haveVnc = RunCommand("command -v x11vnc >/dev/null 2>&1") == 0;
    if (!haveVnc)
        std::fprintf(stderr, "bench_whole_system: x11vnc is not installed (bench/setup-bench): no VNC rows\n");

    const std::vector<std::string> systems = {"Orvane (presenter " + std::to_string(kFps) + " FPS, CPU " +
                                                  std::to_string(kCpu) + "%)",
                                              "x11vnc, ZRLE", "x11vnc, Tight JPEG q9"};
    const std::vector<std::vector<int32_t>> encodingLists = {
        {RfbMeter::kZrle, RfbMeter::kCopyRect, RfbMeter::kRaw},
        {RfbMeter::kTight, RfbMeter::kJpegQuality9, RfbMeter::kCopyRect, RfbMeter::kRaw}};
    int failures = 0;
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    for (const double rate : {kRecordedRate, 0.0}) {
        std::map<size_t, std::vector<Sample>> samples; // by system
        for (int pass = 0; pass < passes && !g_interrupted; ++pass) {
            XvfbServer screen(1920, 1080);
            WorkloadReplayer replayer(screen.display(), pictures);
            if (!screen.ok() || !replayer.ok()) {
                std::fprintf(stderr, "bench_whole_system: the replay screen: %s\n", replayer.error().c_str());
                return 1;
            }
            replayer.Start(rate);
            Sample s;
            if (RunOrvane(screen.display(), replayer, seconds, s))
                samples[0].push_back(s);
            else
                ++failures;
            std::vector<Sample> vnc;
            if (haveVnc) {
                if (RunVnc(screen.display(), replayer, seconds, encodingLists, vnc))
                    for (size_t i = 0; i < vnc.size(); ++i)
                        samples[1 + i].push_back(vnc[i]);
                else
                    ++failures;
            }
            replayer.Stop();
        }
        for (size_t system = 0; system < systems.size(); ++system) {
            const auto& v = samples[system];
            if (v.empty())
                continue;
            auto column = [&](double Sample::*field) {
                std::vector<double> c;
                for (const Sample& s : v)
                    c.push_back(s.*field);
                return c;
            };
            char replay[64];
            if (rate > 0)
                std::snprintf(replay, sizeof replay, "%.0f (%.1f)", rate, Median(column(&Sample::replayRate)));
            else
                std::snprintf(replay, sizeof replay, "max (%.1f)", Median(column(&Sample::replayRate)));
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(), replay,
                        systems[system].c_str(), Spread(column(&Sample::framesPerSecond), "%.1f").c_str(),
                        Spread(column(&Sample::bytesPerFrame), "%.0f").c_str(),
                        Spread(column(&Sample::mbitPerSecond), "%.1f").c_str(),
                        Spread(column(&Sample::cpuPercent), "%.0f").c_str(),
                        Spread(column(&Sample::cpuMsPerFrame), "%.1f").c_str(),
                        Spread(column(&Sample::longestGapMs), "%.0f").c_str());
            std::fflush(stdout);
        }
    }
    return failures == 0 && !g_interrupted ? 0 : 1;
}
