// orvane-frame: inspect and decode SCV2 frame files.
//
//   orvane-frame info FRAME             header fields, where the sections lie, how many blocks of each state
//   orvane-frame encode IN.bmp... -o DIR [--type N] [--quality Q] [--photo 0|1] [--edge E] [--half]
//                                       encodes the pictures as a sequence (key frame, then delta frames) into
//                                       DIR/000000.scv2, DIR/000001.scv2, ... (FrameEncodeCommand.h)
//   orvane-frame decode FRAME... -o OUT.bmp
//                                       decodes the frames in order (key frame first) with one decoder and
//                                       writes the last picture as a 24-bit bitmap
//
// Exit codes: 0 success, 1 a frame is unreadable or rejected, 2 wrong usage. Each subcommand is one entry in the
// table at the bottom; a new one needs a function and a line there.

#include "common/codec/BlockState.h"
#include "common/codec/ColourSymbols.h"
#include "common/codec/FrameHeader.h"
#include "common/codec/InflatedSection.h"
#include "common/codec/ScreenDecoder.h"
#include "common/image/CTPImage.h"
#include "tools/FrameEncodeCommand.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The exit codes of the whole tool: main returns whatever a subcommand returns.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Replaces what out held with the whole file, read in binary mode so that no byte is translated.
// An empty file counts as read and gives an empty vector; the header check or the decoder then has
// to turn it down.
bool ReadFile(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Takes the raw number from the header, so a value outside the known types must still give a
// printable name.
const char* CodingTypeName(unsigned t) {
    switch (t) {
    case scv2::kCodingGray:
        return "4-bit gray";
    case scv2::kCodingPalette16:
        return "16-entry palette";
    case scv2::kCodingGrayPhoto:
        return "4-bit gray with photo blocks";
    case scv2::kCodingPalette256:
        return "256-entry palette";
    case scv2::kCodingColourCode:
        return "12-bit colour code";
    case scv2::kCodingRgb565:
        return "RGB 5-6-5";
    default:
        return "unknown";
    }
}

// Names any byte a block map can hold, including those that are no state at all, since Info counts
// all 256 values.
std::string StateName(unsigned s) {
    switch (s) {
    case scv2::kStateSolid:
        return "solid";
    case scv2::kStateTwoColour:
        return "two-colour";
    case scv2::kStateMultiColour:
        return "multi-colour";
    case scv2::kStatePhoto:
        return "photo";
    case scv2::kStateCopyLeft:
        return "copy left";
    case scv2::kStateCopyAbove:
        return "copy above";
    default:
        // The history states are recognised by a test rather than by case labels. Their printed
        // number is the state less 16, so a history state of 19 reads "history 3".
        if (scv2::IsHistoryState(s))
            return s == scv2::kStateHistory ? "history 0 (unchanged)" : "history " + std::to_string(s - 16);
        return "not a state";
    }
}

// Prints while it checks: header first, then the section table, then the block counts. A damaged
// frame therefore still shows everything up to the point where it fails.
int Info(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: orvane-frame info FRAME\n");
        return kUsage;
    }
    const std::string& path = args[0];
    std::vector<uint8_t> frame;
    if (!ReadFile(path, frame)) {
        std::fprintf(stderr, "orvane-frame: %s: cannot read the file\n", path.c_str());
        return kFailed;
    }
    scv2::FrameHeader h;
    if (!scv2::ReadFrameHeader(frame.data(), frame.size(), h)) {
        std::fprintf(stderr, "orvane-frame: %s: %zu bytes, shorter than the %zu-byte header\n", path.c_str(),
                     frame.size(), scv2::kFrameHeaderSize);
        return kFailed;
    }
    // A wrong magic is only remarked on in the output; the remaining fields are printed all the
    // same.
    const bool magicOk = std::memcmp(h.magic, scv2::kFrameMagic, 4) == 0;
    std::printf("file: %s (%zu bytes)\n", path.c_str(), frame.size());
    // The precision of 4 is needed because the magic is four bytes with no terminating zero.
    std::printf("magic: %.4s%s\n", reinterpret_cast<const char*>(h.magic), magicOk ? "" : " (not SCV2)");
    std::printf("version: %u\n", h.version);
    std::printf("frame: %s (delta flag %u)\n", h.isKeyFrame() ? "key" : "delta", h.deltaFlag);
    std::printf("size: %u x %u pixels, %d x %d blocks\n", h.width, h.height, h.blockColumns(), h.blockRows());
    std::printf("coding type: %u (%s)\n", h.codingType, CodingTypeName(h.codingType));
    std::printf("quality: %u\n", h.quality);
    std::printf("reserved: %u\n", h.reserved);

    // The offsets follow from the header alone, so they may point past the end of the file until
    // the check against frame.size() below.
    const scv2::FrameSectionOffsets at = scv2::SectionOffsets(h);
    struct Section {
        const char* name;
        uint64_t offset;
        uint64_t size;
    };
    const Section sections[] = {
        {"block map", at.blockMap, h.blockMapSize},
        {"palette", at.palette, h.paletteSize},
        {"first colour", at.firstColour, h.firstColourSize},
        {"second colour", at.secondColour, h.secondColourSize},
        {"pattern", at.pattern, h.patternSize},
        {"pixels", at.pixels, h.pixelSize},
        {"photo", at.photo, h.photoSize},
    };
    std::printf("sections:           offset      bytes\n");
    for (const Section& s : sections)
        std::printf("  %-14s %10llu %10llu%s\n", s.name, static_cast<unsigned long long>(s.offset),
                    static_cast<unsigned long long>(s.size), s.size == 0 ? "  (absent)" : "");
    // The difference is taken in signed numbers so that a truncated file shows as negative: 1000
    // bytes with sections ending at 1200 prints -200.
    std::printf("sections end at byte %llu; the file has %lld bytes after them\n",
                static_cast<unsigned long long>(at.end), static_cast<long long>(frame.size()) - (long long)at.end);
    // Must come before the block map is inflated, which reads from frame.data() at an offset taken
    // from the header.
    if (at.end > frame.size()) {
        std::fprintf(stderr, "orvane-frame: %s: the sections run past the end of the file\n", path.c_str());
        return kFailed;
    }

    // One factor is widened first so that the product is computed in 64 bits.
    const uint64_t blocks = uint64_t(h.blockColumns()) * h.blockRows();
    scv2::InflatedSection map;
    // Inflation is given a limit of one byte more than there are blocks: 80 x 45 blocks give 3600,
    // and so 3601.
    if (!scv2::InflateSection(frame.data() + at.blockMap, h.blockMapSize, blocks + 1, map)) {
        std::fprintf(stderr, "orvane-frame: %s: the block map does not inflate into %llu bytes\n", path.c_str(),
                     static_cast<unsigned long long>(blocks + 1));
        return kFailed;
    }
    // One counter for each value a byte can have, so even an invalid state in the map indexes
    // within the array.
    uint64_t counts[256] = {};
    // Blocks beyond the end of a short map count as state 0: with 3600 blocks and 3590 map bytes,
    // the last ten do. A map byte after the last block is not counted.
    for (uint64_t i = 0; i < blocks; ++i)
        ++counts[i < map.length ? map.bytes[i] : 0];
    std::printf("block states (%llu blocks, block map %zu bytes inflated):\n", static_cast<unsigned long long>(blocks),
                map.length);
    for (int s = 0; s < 256; ++s)
        if (counts[s])
            std::printf("  %3d %-22s %llu\n", s, StateName(unsigned(s)).c_str(),
                        static_cast<unsigned long long>(counts[s]));
    return kOk;
}

// One decoder and one picture serve all the frames, because a delta frame builds on those before
// it. The order on the command line is therefore the decoding order, and the bitmap is written
// only once every frame has been accepted.
int Decode(const std::vector<std::string>& args) {
    std::vector<std::string> frames;
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        // If -o is repeated the last one wins. A final -o with no value is taken as a frame name,
        // and if no output was named before it, the check below answers with the usage.
        if (args[i] == "-o" && i + 1 < args.size())
            out = args[++i];
        else
            frames.push_back(args[i]);
    }
    if (frames.empty() || out.empty()) {
        std::fprintf(stderr, "usage: orvane-frame decode FRAME... -o OUT.bmp\n");
        return kUsage;
    }
    scv2::ScreenDecoder decoder;
    CTPImage picture;
    for (size_t i = 0; i < frames.size(); ++i) {
        std::vector<uint8_t> frame;
        if (!ReadFile(frames[i], frame)) {
            std::fprintf(stderr, "orvane-frame: %s: cannot read the file\n", frames[i].c_str());
            return kFailed;
        }
        // The first rejected frame ends the run, since later frames may depend on it; no bitmap is
        // written then.
        if (!decoder.Decode(frame.data(), frame.size(), picture)) {
            // Frames are numbered from 1 in the message. The hint about key frames is added only
            // when the very first frame is a delta frame.
            std::fprintf(stderr, "orvane-frame: %s: frame %zu of %zu rejected by the decoder%s\n", frames[i].c_str(),
                         i + 1, frames.size(),
                         i == 0 && !decoder.Header().isKeyFrame() ? " (a sequence starts with a key frame)" : "");
            return kFailed;
        }
    }
    const uint32_t saved = picture.SaveToFile(out.c_str());
    if (saved != CTPImage::kFileOk) {
        std::fprintf(stderr, "orvane-frame: %s: cannot write the bitmap (code %u)\n", out.c_str(), saved);
        return kFailed;
    }
    return kOk;
}

// run gets the arguments after the subcommand's name, and its result becomes the exit code.
struct Subcommand {
    const char* name;
    const char* usage;
    int (*run)(const std::vector<std::string>& args);
};

// Serves both main's lookup and the usage text, so an entry added here is found and listed without
// further changes.
const Subcommand kSubcommands[] = {
    {"info", "info FRAME", Info},
    {"encode", "encode IN.bmp... -o DIR [--type N] [--quality Q] [--photo 0|1] [--edge E] [--half]",
     framecommands::EncodeFrames},
    {"decode", "decode FRAME... -o OUT.bmp", Decode},
};

// Returns the usage code so that main can print the help and leave in one statement.
int Usage() {
    std::fprintf(stderr, "usage:\n");
    for (const Subcommand& s : kSubcommands)
        std::fprintf(stderr, "  orvane-frame %s\n", s.usage);
    return kUsage;
}

} // namespace

int main(int argc, char** argv) {
    // Also guards the next line: with fewer than two arguments, argv + 2 would lie past argv +
    // argc.
    if (argc < 2)
        return Usage();
    const std::vector<std::string> args(argv + 2, argv + argc);
    // Names must match exactly, including case.
    for (const Subcommand& s : kSubcommands)
        if (std::strcmp(argv[1], s.name) == 0)
            return s.run(args);
    std::fprintf(stderr, "orvane-frame: unknown subcommand '%s'\n", argv[1]);
    return Usage();
}
