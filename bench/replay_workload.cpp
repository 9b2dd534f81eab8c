// Shows a recorded workload on an X display's root window, looping, for a VNC server or a presenter to send:
//
//   bench_replay DISPLAY FOLDER [RATE] [SECONDS]
//
// RATE pictures a second (default 10, the rate the workloads were recorded at; 0: as fast as the X server
// takes them). Runs for SECONDS (default: until interrupted) and then prints how many pictures it showed.

#include "bench/WorkloadReplayer.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> g_interrupted{0};

void OnSignal(int) {
    g_interrupted = 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_replay DISPLAY FOLDER [RATE] [SECONDS]\n");
        return 2;
    }
    const double rate = argc > 3 ? std::atof(argv[3]) : 10;
    const double seconds = argc > 4 ? std::atof(argv[4]) : 0;
    const WorkloadPictures pictures(argv[2]);
    WorkloadReplayer replayer(argv[1], pictures);
    if (!replayer.ok()) {
        std::fprintf(stderr, "bench_replay: %s\n", replayer.error().c_str());
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const auto start = std::chrono::steady_clock::now();
    replayer.Start(rate);
    while (!g_interrupted &&
           (seconds <= 0 || std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    replayer.Stop();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("shown %llu pictures of %zu in %.1f s: %.1f a second\n", (unsigned long long)replayer.Shown(),
                pictures.size(), took, double(replayer.Shown()) / took);
    return 0;
}
