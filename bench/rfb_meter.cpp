// Measures a VNC server on loopback as a viewer that skips what it receives:
//
//   bench_rfb_meter PORT [zrle|tight] [SECONDS] [WARMUP]
//
// zrle asks for ZRLE, CopyRect, Raw; tight for Tight with JPEG quality 9, CopyRect, Raw. Prints updates a
// second, bytes per update and Mbit/s over SECONDS (default 10) after WARMUP (default 2).

#include "bench/RfbMeter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_rfb_meter PORT [zrle|tight] [SECONDS] [WARMUP]\n");
        return 2;
    }
    const bool tight = argc > 2 && std::strcmp(argv[2], "tight") == 0;
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10;
    const double warmup = argc > 4 ? std::atof(argv[4]) : 2;
    RfbMeter meter;
    RfbMeter::Figures f;
    const auto encodings =
        tight ? std::vector<int32_t>{RfbMeter::kTight, RfbMeter::kJpegQuality9, RfbMeter::kCopyRect, RfbMeter::kRaw}
              : std::vector<int32_t>{RfbMeter::kZrle, RfbMeter::kCopyRect, RfbMeter::kRaw};
    if (!meter.Connect(std::atoi(argv[1]), encodings) || !meter.Measure(warmup, seconds, f)) {
        std::fprintf(stderr, "bench_rfb_meter: %s\n", meter.error().c_str());
        return 1;
    }
    std::printf("%d x %d, %s: %.1f updates a second, %.0f bytes an update, %.1f rectangles an update, %.2f Mbit/s\n",
                meter.width(), meter.height(), tight ? "Tight" : "ZRLE", double(f.updates) / f.seconds,
                f.updates ? double(f.bytes) / double(f.updates) : 0.0,
                f.updates ? double(f.rectangles) / double(f.updates) : 0.0, double(f.bytes) * 8 / f.seconds / 1e6);
    return 0;
}
