// Codec figures for one recorded workload (a folder of PNG pictures, in name order), on one core, in one run:
// the SCV2 encoder and decoder as the presenter and station use them, against zlib of the raw frames and
// libjpeg-turbo at the presenter's quality, on the same pictures. x264 is measured by bench/compare with ffmpeg.
//
//   bench_workload_codec NAME FOLDER [RUNS]
//
// Prints one Markdown table row per method: workload, method, encode ms/frame, decode ms/frame, bytes/frame,
// bytes against SCV2. Times are the median over RUNS passes (default 3) of the whole sequence, divided by its
// frames; the spread (min-max) follows in brackets. They are the thread's CPU time, as x264's figure from ffmpeg is
// its user time: on a shared machine the time another process holds the core is no one's codec time.

#include "bench/Statistics.h"
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"

#include <QDir>
#include <QImage>

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sched.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

using Frames = std::vector<std::unique_ptr<CTPImage>>;

struct Figures {
    std::vector<double> encodeMs; // per pass, per frame
    std::vector<double> decodeMs;
    double bytesPerFrame = 0;
};

Frames LoadFrames(const QString& folder) {
    Frames frames;
    const QStringList names = QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        QImage image(folder + "/" + name);
        if (image.isNull())
            continue;
        image = image.convertToFormat(QImage::Format_RGB32); // B, G, R, X in memory: the CPixel layout
        auto picture = std::make_unique<CTPImage>();
        if (picture->Create(uint32_t(image.width()), uint32_t(image.height())) != 0)
            continue;
        for (int y = 0; y < image.height(); ++y)
            std::memcpy(picture->GetBuffer(0, y), image.constScanLine(y), size_t(image.width()) * 4);
        frames.push_back(std::move(picture));
    }
    return frames;
}

// Block rows (16 pixel rows) that differ from the previous picture, as the capture's band compare marks them.
std::vector<uint8_t> ChangeMap(const CTPImage* previous, const CTPImage& picture) {
    const int rows = int(picture.Height()) / 16;
    std::vector<uint8_t> map(size_t(rows), 1);
    if (!previous)
        return map;
    const size_t rowBytes = size_t(picture.Width()) * 4;
    for (int r = 0; r < rows; ++r) {
        bool same = true;
        for (int y = r * 16; same && y < r * 16 + 16; ++y)
            same = std::memcmp(previous->GetBuffer(0, y), picture.GetBuffer(0, y), rowBytes) == 0;
        map[size_t(r)] = same ? 0 : 1;
    }
    return map;
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename F> double TimeMs(F&& work) {
    const double start = ThreadCpuMs();
    work();
    return ThreadCpuMs() - start;
}

Figures MeasureScv2(const Frames& frames, int runs) {
    Figures f;
    std::vector<std::vector<uint8_t>> maps;
    for (size_t i = 0; i < frames.size(); ++i)
        maps.push_back(ChangeMap(i ? frames[i - 1].get() : nullptr, *frames[i]));
    for (int run = 0; run < runs; ++run) {
        scv2::ScreenEncoder encoder;
        encoder.Prepare();
        std::vector<scv2::EncodedFrame> out(frames.size());
        Frames copies;
        for (size_t i = 0; i < frames.size(); ++i) {
            copies.push_back(std::make_unique<CTPImage>());
            copies[i]->DuplicateFrom(frames[i].get());
        }
        double ms = 0;
        size_t bytes = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            // What the presenter uses on a fast link: RGB 5-6-5 codes, photo blocks, quality 95.
            encoder.SetParameters({.codingType = 6, .photo = 1, .quality = 95, .keyFrame = i == 0 ? 1 : 0});
            encoder.SetChangeMap(maps[i].data(), maps[i].size());
            ms += TimeMs([&] { encoder.Encode(*copies[i], out[i]); });
            bytes += out[i].length;
        }
        f.encodeMs.push_back(ms / double(frames.size()));
        f.bytesPerFrame = double(bytes) / double(frames.size());
        scv2::ScreenDecoder decoder;
        CTPImage picture;
        double dms = 0;
        for (size_t i = 0; i < frames.size(); ++i)
            dms += TimeMs([&] {
                if (!decoder.Decode(out[i].bytes.get(), out[i].length, picture))
                    std::fprintf(stderr, "frame %zu does not decode\n", i);
            });
        f.decodeMs.push_back(dms / double(frames.size()));
    }
    return f;
}

Figures MeasureZlib(const Frames& frames, int runs) {
    Figures f;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::vector<uint8_t>> out(frames.size());
        double ms = 0;
        size_t bytes = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const uLong raw = frames[i]->GetAreaByteSize();
            out[i].resize(compressBound(raw));
            uLongf n = out[i].size();
            ms +=
                TimeMs([&] { compress(out[i].data(), &n, reinterpret_cast<const Bytef*>(frames[i]->Pixels()), raw); });
            out[i].resize(n);
            bytes += n;
        }
        f.encodeMs.push_back(ms / double(frames.size()));
        f.bytesPerFrame = double(bytes) / double(frames.size());
        std::vector<uint8_t> back(frames[0]->GetAreaByteSize());
        double dms = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            uLongf n = back.size();
            dms += TimeMs([&] { uncompress(back.data(), &n, out[i].data(), out[i].size()); });
        }
        f.decodeMs.push_back(dms / double(frames.size()));
    }
    return f;
}

Figures MeasureJpeg(const Frames& frames, int runs, int quality) {
    Figures f;
    tjhandle enc = tjInitCompress();
    tjhandle dec = tjInitDecompress();
    for (int run = 0; run < runs; ++run) {
        std::vector<std::vector<uint8_t>> out(frames.size());
        double ms = 0;
        size_t bytes = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            unsigned char* jpeg = nullptr;
            unsigned long size = 0;
            const CTPImage& p = *frames[i];
            ms += TimeMs([&] {
                tjCompress2(enc, reinterpret_cast<const unsigned char*>(p.Pixels()), int(p.Width()), 0, int(p.Height()),
                            TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
            });
            out[i].assign(jpeg, jpeg + size);
            tjFree(jpeg);
            bytes += size;
        }
        f.encodeMs.push_back(ms / double(frames.size()));
        f.bytesPerFrame = double(bytes) / double(frames.size());
        std::vector<uint8_t> back(frames[0]->GetAreaByteSize());
        double dms = 0;
        for (size_t i = 0; i < frames.size(); ++i)
            dms += TimeMs([&] {
                tjDecompress2(dec, out[i].data(), out[i].size(), back.data(), int(frames[i]->Width()), 0,
                              int(frames[i]->Height()), TJPF_BGRX, TJFLAG_FASTDCT);
            });
        f.decodeMs.push_back(dms / double(frames.size()));
    }
    tjDestroy(enc);
    tjDestroy(dec);
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NAME FOLDER [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    // One core: the figures are per core, and the machine is shared.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);

    const Frames frames = LoadFrames(QString::fromLocal8Bit(argv[2]));
    if (frames.size() < 2) {
        std::fprintf(stderr, "%s: fewer than two pictures in %s\n", argv[0], argv[2]);
        return 1;
    }
    const Figures scv2 = MeasureScv2(frames, runs);
    const Figures zlib = MeasureZlib(frames, runs);
    const Figures jpeg = MeasureJpeg(frames, runs, 95);
    auto row = [&](const char* method, const Figures& f) {
        std::printf("| %s | %s | %s | %s | %.0f | %.2f |\n", name.c_str(), method, Spread(f.encodeMs, "%.2f").c_str(),
                    Spread(f.decodeMs, "%.2f").c_str(), f.bytesPerFrame, f.bytesPerFrame / scv2.bytesPerFrame);
    };
    std::fprintf(stderr, "%s: %zu pictures of %u x %u, %d passes\n", name.c_str(), frames.size(), frames[0]->Width(),
                 frames[0]->Height(), runs);
    row("SCV2 (type 6, photo, q95)", scv2);
    row("zlib of raw frames (level 6)", zlib);
    row("libjpeg-turbo q95 4:2:0", jpeg);
    return 0;
}
