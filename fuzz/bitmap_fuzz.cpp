// LoadFromFile on arbitrary files: no crash, no overrun. Files that announce more than 16 Mpixel are refused
// before loading, so the fuzzer does not spend its memory budget on pictures that cannot be real.
#include "common/image/CTPImage.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 26) {
        const uint32_t w =
            uint32_t(data[18]) | uint32_t(data[19]) << 8 | uint32_t(data[20]) << 16 | uint32_t(data[21]) << 24;
        const uint32_t h =
            uint32_t(data[22]) | uint32_t(data[23]) << 8 | uint32_t(data[24]) << 16 | uint32_t(data[25]) << 24;
        if (uint64_t(w) * h > (16u << 20))
            return 0;
    }
    static const std::string path = "/tmp/orvane-bitmap-fuzz-" + std::to_string(getpid()) + ".bmp";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    CTPImage img;
    img.LoadFromFile(path.c_str());
    if (img.HasPixels() && img.Width() > 0 && img.Height() > 0)
        (void)img.GetPixel(int(img.Width() - 1), int(img.Height() - 1));
    // The bounded load, as the splash reads its picture: nothing over the bound is ever taken.
    CTPImage bounded;
    if (bounded.LoadFromFile(path.c_str(), 256, 64 * 1024) == CTPImage::kFileOk &&
        (bounded.Width() > 256 || bounded.Height() > 256 || uint64_t(bounded.Width()) * bounded.Height() * 4 > 65536))
        std::abort();
    return 0;
}
