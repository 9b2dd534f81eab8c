#pragma once
// orvane-frame encode IN.bmp... -o DIR [--type N] [--quality Q] [--photo 0|1] [--edge E] [--half]
//
// Encodes the pictures in order with one encoder, as the capture thread would: the first as a key frame, each later
// one as a delta frame against the pictures before it, with the change map taken from comparing its 16-pixel block
// rows with the previous picture's (a picture of another size starts with a key frame again). Frame i goes to
// DIR/<i as six digits>.scv2, so the sequence can be looked at with "info" and decoded with "decode".
// Defaults are the presenter's: type 6, quality 95, photo on, full size.
// Exit codes: 0 success, 1 a picture cannot be read or encoded or a frame cannot be written, 2 wrong usage.

#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace framecommands {

namespace encodedetail {

inline bool ParseInt(const std::string& text, int low, int high, int& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || end == text.c_str() || *end || v < low || v > high)
        return false;
    out = int(v);
    return true;
}

inline bool WriteWhole(const std::string& path, const uint8_t* bytes, size_t length) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes, 1, length, f) == length;
    return std::fclose(f) == 0 && ok;
}

} // namespace encodedetail

inline int EncodeFrames(const std::vector<std::string>& args) {
    using namespace encodedetail;
    constexpr int kOk = 0, kFailed = 1, kUsage = 2;
    const char* usage =
        "usage: orvane-frame encode IN.bmp... -o DIR [--type N] [--quality Q] [--photo 0|1] [--edge E] [--half]\n";
    std::vector<std::string> inputs;
    std::string dir;
    scv2::EncoderParameters params;
    params.codingType = 6;
    params.photo = 1;
    params.quality = 95;
    params.edgeThreshold = 110;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        bool ok = true;
        if (a == "-o" && hasValue)
            dir = args[++i];
        else if (a == "--type" && hasValue)
            ok = ParseInt(args[++i], 1, 6, params.codingType);
        else if (a == "--quality" && hasValue)
            ok = ParseInt(args[++i], 1, 100, params.quality);
        else if (a == "--photo" && hasValue)
            ok = ParseInt(args[++i], 0, 1, params.photo);
        else if (a == "--edge" && hasValue)
            ok = ParseInt(args[++i], 0, 255, params.edgeThreshold);
        else if (a == "--half")
            params.halfSize = 1;
        else if (!a.empty() && a[0] == '-')
            ok = false;
        else
            inputs.push_back(a);
        if (!ok) {
            std::fprintf(stderr, "orvane-frame encode: bad option '%s'\n%s", a.c_str(), usage);
            return kUsage;
        }
    }
    if (inputs.empty() || dir.empty()) {
        std::fputs(usage, stderr);
        return kUsage;
    }
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "orvane-frame encode: %s: cannot create the folder: %s\n", dir.c_str(),
                     std::strerror(errno));
        return kFailed;
    }

    scv2::ScreenEncoder encoder;
    CTPImage previous;
    std::vector<uint8_t> changeMap;
    for (size_t i = 0; i < inputs.size(); ++i) {
        CTPImage picture;
        const uint32_t loaded = picture.LoadFromFile(inputs[i].c_str());
        if (loaded != CTPImage::kFileOk) {
            std::fprintf(stderr, "orvane-frame encode: %s: cannot read the bitmap (code %u)\n", inputs[i].c_str(),
                         loaded);
            return kFailed;
        }
        const bool sameSize =
            previous.HasPixels() && previous.Width() == picture.Width() && previous.Height() == picture.Height();
        const uint32_t rows = picture.Height() / 16;
        changeMap.assign(rows, 1);
        if (sameSize) {
            const size_t rowBytes = size_t(picture.Width()) * 4 * 16;
            for (uint32_t r = 0; r < rows; ++r)
                changeMap[r] =
                    std::memcmp(picture.GetBuffer(0, int(16 * r)), previous.GetBuffer(0, int(16 * r)), rowBytes) != 0;
        }
        previous.DuplicateFrom(&picture);
        scv2::EncoderParameters p = params;
        p.keyFrame = !sameSize;
        encoder.SetParameters(p);
        encoder.SetChangeMap(changeMap.data(), changeMap.size());
        scv2::EncodedFrame frame;
        if (!encoder.Encode(picture, frame)) {
            std::fprintf(stderr, "orvane-frame encode: %s: the encoder produced no frame\n", inputs[i].c_str());
            return kFailed;
        }
        char name[32];
        std::snprintf(name, sizeof name, "/%06zu.scv2", i);
        const std::string path = dir + name;
        if (!WriteWhole(path, frame.bytes.get(), frame.length)) {
            std::fprintf(stderr, "orvane-frame encode: %s: cannot write the frame\n", path.c_str());
            return kFailed;
        }
    }
    return kOk;
}

} // namespace framecommands
