// What one station channel's decoder holds for honest and hostile streams, against its budget
// (channelmemory::kDecoderBytes): each stream is encoded by the presenter's encoder (or built by hand for the
// hostile ones) and decoded once by a decoder without a limit (the anchor) and once by one held to the budget, each
// in a child process of its own so that its peak resident memory (VmHWM) is its own.
//
//   bench_channel_memory [FRAMES]     (default 120 frames per honest stream)
//
// Prints one row per stream and decoder: frames accepted, peak VmHWM growth in MiB, and the ratio of the budgeted
// decoder's peak to the anchor's.

#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"
#include "station/ChannelMemoryBudget.h"
#include "station/ChannelPictures.h"
#include "tests/support/EncoderPictures.h"
#include "tests/support/HostilePeers.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

long SelfKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) {
            std::istringstream v(line.substr(std::string(field).size()));
            long kb = 0;
            v >> kb;
            return kb;
        }
    return -1;
}

// A 3840 x 2160 desktop through the presenter's encoder (type 6, photo blocks, quality 95), a key frame first;
// change(picture, i) draws frame i.
Frames Encoded(int frames, const std::function<void(CTPImage&, int)>& change) {
    CTPImage picture;
    encodertest::MakePicture(picture, 3840, 2160, encodertest::Rgb(40, 80, 160));
    encodertest::Desktop(picture, 7);
    scv2::ScreenEncoder encoder;
    Frames out;
    for (int i = 0; i < frames; ++i) {
        change(picture, i);
        scv2::EncoderParameters p;
        p.codingType = 6;
        p.quality = 95;
        p.keyFrame = i == 0 ? 1 : 0;
        encoder.SetParameters(p);
        CTPImage copy;
        copy.DuplicateFrom(&picture);
        scv2::EncodedFrame f;
        if (encoder.Encode(copy, f))
            out.emplace_back(f.bytes.get(), f.bytes.get() + f.length);
    }
    return out;
}

struct Run {
    int accepted = 0;
    long growthKb = 0;
};

// Decodes the frames in a child process; stops at the first rejected frame.
Run DecodeInChild(const Frames& frames, size_t limit) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Free memory left resident by the parent's encoding would hide the decoder's growth: give it back first.
        // The peak is inherited from the parent too: start it afresh at the child's present size.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = SelfKb("VmRSS:");
        Run r;
        {
            // As a station channel decodes: into the back one of two pictures, the front one on show.
            scv2::ScreenDecoder decoder;
            decoder.SetMemoryLimit(limit, 2);
            ChannelPictures pictures;
            for (const auto& f : frames) {
                const bool holdsLastFrame = pictures.Prepare();
                if (!decoder.Decode(f.data(), f.size(), pictures.Back(), holdsLastFrame))
                    break;
                pictures.Publish(&decoder.ChangedBlockRows());
                ++r.accepted;
            }
            r.growthKb = SelfKb("VmHWM:") - before;
        }
        (void)!write(fds[1], &r, sizeof r);
        _exit(0);
    }
    close(fds[1]);
    Run r;
    if (read(fds[0], &r, sizeof r) != ssize_t(sizeof r))
        r = {};
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 120;
    struct Stream {
        const char* name;
        Frames frames;
    } streams[] = {
        {"3840 x 2160 desktop, a 600 x 400 window of text moving over it",
         Encoded(frames,
                 [](CTPImage& p, int i) {
                     encodertest::Fill(p, 200 + (i * 23) % 3000, 300 + (i * 11) % 1400, 600, 400,
                                       encodertest::Rgb(250, 250, 250));
                     encodertest::Text(p, 210 + (i * 23) % 3000, 310 + (i * 11) % 1400, 580, 380,
                                       encodertest::Rgb(10, 10, 10), uint32_t(i));
                 })},
        {"3840 x 2160 full-screen text, new on every frame (scrolling)",
         Encoded(frames,
                 [](CTPImage& p, int i) {
                     encodertest::Fill(p, 0, 0, 3840, 2160, encodertest::Rgb(255, 255, 255));
                     encodertest::Text(p, 0, 0, 3840, 2160, encodertest::Rgb(0, 0, 0), uint32_t(i));
                 })},
        {"3840 x 2160 full-screen noise, new on every frame (video)",
         Encoded(frames / 4, [](CTPImage& p, int i) { encodertest::Noise(p, 0, 0, 3840, 2160, uint32_t(i)); })},
        {"3840 x 2160 all-solid, every block a new colour for 12 frames (fills all 9 history slots)",
         [] {
             Frames f;
             for (int i = 0; i < 12; ++i)
                 f.push_back(testsupport::AllSolidFrame(3840, 2160, i == 0, uint16_t(1 + i)));
             return f;
         }()},
        {"hostile: 7680 x 4320 all-solid key frame and 11 solid deltas",
         [] {
             Frames f;
             for (int i = 0; i < 12; ++i)
                 f.push_back(testsupport::AllSolidFrame(7680, 4320, i == 0, uint16_t(1 + i)));
             return f;
         }()},
        {"hostile: 8192 x 8192 inflation bomb", Frames{testsupport::InflationBombFrame()}},
    };
    std::printf("decoder budget %zu MiB\n\n| stream | frames | decoder | accepted | peak growth MiB | vs anchor |\n"
                "|---|---|---|---|---|---|\n",
                channelmemory::kDecoderBytes >> 20);
    for (const Stream& s : streams) {
        const Run anchor = DecodeInChild(s.frames, SIZE_MAX);
        const Run budget = DecodeInChild(s.frames, channelmemory::kDecoderBytes);
        std::printf("| %s | %zu | unlimited (anchor) | %d | %.0f | 1.00 |\n", s.name, s.frames.size(), anchor.accepted,
                    anchor.growthKb / 1024.0);
        std::printf("| %s | %zu | %zu MiB budget | %d | %.0f | %.2f |\n", s.name, s.frames.size(),
                    channelmemory::kDecoderBytes >> 20, budget.accepted, budget.growthKb / 1024.0,
                    anchor.growthKb > 0 ? double(budget.growthKb) / double(anchor.growthKb) : 0);
        std::fflush(stdout);
    }
    return 0;
}
