// What honest streams use of a channel's decode time budget (station/DecodeCostBudget.h), against the history-recall
// attack. Each stream is a picture sequence made here, desktop work at 1920 x 1080 and 3840 x 2160 of the kinds the
// recorded workloads hold (slides, typing, a scrolling terminal, photos, windows moving over a photo), encoded as
// the presenter does (RGB 5-6-5 codes, photo blocks, quality 95, rows compared as the capture does) and decoded as a
// station channel does (into the picture that holds the last frame), timed in the thread's processor time.
//
//   bench_decode_cost [SECONDS]      (default 60: how long each stream runs through the budget)
//
// Prints one row per stream: frames, kilobytes and decode milliseconds per frame, decode milliseconds per kilobyte,
// and at the stream's frame rate the decode time a second against what the budget pays a second (its share), then
// whether the budget, fed the stream frame by frame for SECONDS, ever held it back, and its lowest balance.

#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"
#include "station/DecodeCostBudget.h"
#include "tests/support/EncoderPictures.h"
#include "tests/support/HostilePeers.h"
#include "tests/support/PhotoPicture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <time.h>
#include <vector>

namespace {

using encodertest::Fill;
using encodertest::Rgb;
using encodertest::Text;

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Stream {
    std::string name;
    double rate; // frames a second
    std::vector<std::vector<uint8_t>> frames;
};

// A picture sequence: picture(i, img) draws picture i into img (w x h, made before each call from the last one).
using Painter = std::function<void(int i, CTPImage& img)>;

std::vector<uint8_t> RowMap(const CTPImage* previous, const CTPImage& picture) {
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

Stream Encode(const std::string& name, int w, int h, int count, double rate, const Painter& paint) {
    Stream s{name + " " + std::to_string(w) + "x" + std::to_string(h), rate, {}};
    scv2::ScreenEncoder encoder;
    encoder.Prepare();
    CTPImage previous, picture;
    picture.Create(uint32_t(w), uint32_t(h));
    int level = 0;
    for (int i = 0; i < count; ++i) {
        paint(i, picture);
        const std::vector<uint8_t> map = RowMap(i ? &previous : nullptr, picture);
        previous.DuplicateFrom(&picture);
        CTPImage copy;
        copy.DuplicateFrom(&picture);
        // As the presenter does: a frame of 700000 bytes or more is not sent, and the encoding steps down (edge
        // threshold 30, then half size as well) with a key frame, since the frame before was not delivered.
        // The step kept lasts until the periodic key frame tries full detail again.
        scv2::EncodedFrame out;
        bool made = false;
        if (i % 100 == 0)
            level = 0;
        const int startLevel = level;
        for (int step = level; step < 3 && !made; ++step) {
            level = step;
            CTPImage copy;
            copy.DuplicateFrom(&picture);
            encoder.SetParameters({.codingType = 6,
                                   .photo = 1,
                                   .quality = 95,
                                   .halfSize = step == 2 ? 1 : 0,
                                   .keyFrame = i % 100 == 0 || step > startLevel ? 1 : 0,
                                   .edgeThreshold = step == 0 ? 110 : 30});
            encoder.SetChangeMap(map.data(), map.size());
            made = encoder.Encode(copy, out) != 0 && out.length < 700000;
        }
        if (!made)
            continue;
        s.frames.emplace_back(out.bytes.get(), out.bytes.get() + out.length);
    }
    return s;
}

std::vector<Stream> HonestStreams() {
    std::vector<Stream> streams;
    for (const auto& [w, h, n] : {std::tuple{1920, 1080, 60}, std::tuple{3840, 2160, 30}}) {
        CTPImage photo1, photo2;
        photo1.Create(uint32_t(w), uint32_t(h));
        photo2.Create(uint32_t(w), uint32_t(h));
        testsupport::RenderPhoto(photo1, 3);
        testsupport::RenderPhoto(photo2, 9);
        streams.push_back(Encode("slides (a new desktop every 15 frames)", w, h, n, 10, [](int i, CTPImage& img) {
            if (i % 15 == 0)
                encodertest::Desktop(img, uint32_t(1 + i / 15));
        }));
        streams.push_back(Encode("typing (a line grows in a window)", w, h, n, 10, [w = w](int i, CTPImage& img) {
            if (i == 0)
                encodertest::Desktop(img, 7);
            Fill(img, 200, 300, w / 2, 14, Rgb(255, 255, 255));
            Text(img, 200, 300, std::min(w / 2, 8 * (i + 1)), 14, Rgb(0, 0, 0), 5);
        }));
        // A tall page of text drawn once; each frame shows it a 14-pixel line further down, so every block changes.
        auto page = std::make_shared<CTPImage>();
        page->Create(uint32_t(w), uint32_t(h + 14 * n));
        Fill(*page, 0, 0, w, h + 14 * n, Rgb(0, 0, 0));
        Text(*page, 0, 0, w, h + 14 * n, Rgb(220, 220, 220), 11);
        streams.push_back(
            Encode("terminal scrolling a line a frame", w, h, n, 10, [page, w = w, h = h](int i, CTPImage& img) {
                for (int y = 0; y < h; ++y)
                    std::memcpy(img.GetBuffer(0, y), page->GetBuffer(0, y + 14 * i), size_t(w) * 4);
            }));
        streams.push_back(Encode("photo, another after 3 s", w, h, n, 10, [&](int i, CTPImage& img) {
            if (i == 0 || i == 30)
                img.DuplicateFrom(i == 0 ? &photo1 : &photo2);
        }));
        streams.push_back(
            Encode("windows moving over a photo", w, h, n, 10, [&photo1, w = w, h = h](int i, CTPImage& img) {
                img.DuplicateFrom(&photo1);
                for (int k = 0; k < 3; ++k) {
                    const int x = (k * w / 4 + i * 24) % (w / 2), y = (k * h / 5 + i * 8) % (h / 2);
                    Fill(img, x, y, w / 3, h / 3, Rgb(240, 240, 240));
                    Fill(img, x, y, w / 3, 20, Rgb(0, 0, 128));
                    Text(img, x + 8, y + 26, w / 3 - 16, h / 3 - 32, Rgb(0, 0, 0), uint32_t(k));
                }
            }));
    }
    return streams;
}

Stream AttackStream() {
    const testsupport::HistoryRecallFrames f = testsupport::HistoryRecallAttack(4096, 4096);
    Stream s{"attack: 143-byte history-recall frames on 4096x4096", 68, {f.key, f.second}};
    for (int i = 0; i < 40; ++i)
        s.frames.push_back(f.recall);
    return s;
}

struct Costs {
    std::vector<double> ms;
    double kilobytes = 0;
};

Costs Decode(const Stream& s) {
    Costs c;
    scv2::ScreenDecoder decoder;
    CTPImage picture;
    for (const std::vector<uint8_t>& frame : s.frames) {
        const double start = ThreadCpuMs();
        if (!decoder.Decode(frame.data(), frame.size(), picture, true))
            std::fprintf(stderr, "%s: a frame does not decode\n", s.name.c_str());
        c.ms.push_back(ThreadCpuMs() - start);
        c.kilobytes += double(frame.size()) / 1024;
    }
    return c;
}

} // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    std::vector<Stream> streams = HonestStreams();
    streams.push_back(AttackStream());
    std::printf(
        "| stream | frames | KB/frame | decode ms/frame | decode ms/KB | decode ms/s | budget pays ms/s | share | "
        "held back in %d s | lowest balance ms |\n|---|---|---|---|---|---|---|---|---|---|\n",
        seconds);
    for (const Stream& s : streams) {
        const Costs c = Decode(s);
        double total = 0;
        for (double ms : c.ms)
            total += ms;
        const double n = double(c.ms.size());
        const double perSecond = total / n * s.rate;
        const double kbPerSecond = c.kilobytes / n * s.rate;
        const double pays = double(DecodeCostBudget::kAllowanceUsPerSecond) / 1000 +
                            kbPerSecond * double(DecodeCostBudget::kAllowanceUsPerKilobyte) / 1000;
        // The stream through the budget, frame by frame at its rate, the sequence again and again (its key frame
        // included), as fast as the budget lets it: the decode threads pass a throttled channel by.
        DecodeCostBudget budget(0);
        bool heldBack = false;
        int64_t lowest = DecodeCostBudget::kBurstUs;
        double nextMs = 0;
        size_t k = 0;
        for (int64_t now = 0; now < int64_t(seconds) * 1000; ++now) {
            if (budget.Throttled(now)) {
                heldBack = true;
                continue;
            }
            if (double(now) < nextMs)
                continue;
            budget.Charge(s.frames[k].size(), int64_t(c.ms[k] * 1000), now);
            lowest = std::min(lowest, budget.BalanceUs(now));
            k = (k + 1) % s.frames.size();
            nextMs = double(now) + 1000 / s.rate;
        }
        std::printf("| %s | %zu | %.1f | %.2f | %.3f | %.1f | %.1f | %.1f %% | %s | %.0f |\n", s.name.c_str(),
                    s.frames.size(), c.kilobytes / n, total / n, total / c.kilobytes, perSecond, pays,
                    perSecond / pays * 100, heldBack ? "yes" : "no", double(lowest) / 1000);
        std::fflush(stdout);
    }
    return 0;
}
