/*
 * Turns 8-bit colours into 12-bit codes: ComputeColourCode evaluates the formula, and Instance
 * fills the shared table by calling it once per index. Both chrominance classes come from ClassOf,
 * which reads a small table of its own. Each table is a function-local static, built on first use.
 */
#include "common/codec/ColourCoder.h"

#include <array>
#include <new>

namespace scv2 {
namespace {

constexpr int kTableEntries = 1 << 21;

// class(x) for x in -128..127, indexed by x + 128.
std::array<uint8_t, 256> BuildClassTable() {
    std::array<uint8_t, 256> table{};
    for (int x = -128; x < 128; ++x) {
        const int m = x < 0 ? -x : x;
        uint8_t cls = m <= 9 ? 0 : m <= 23 ? 1 : m <= 48 ? 2 : 3;
        if (x < 0)
            cls |= 4;
        table[size_t(x + 128)] = cls;
    }
    return table;
}

const std::array<uint8_t, 256>& ClassTable() {
    static const std::array<uint8_t, 256> table = BuildClassTable();
    return table;
}

// Differences of 8-bit colours scaled by 579/1024 or 730/1024 stay within -128..127; the clamp only guards the
// table index.
uint8_t ClassOf(int x) {
    if (x < -128)
        x = -128;
    if (x > 127)
        x = 127;
    return ClassTable()[size_t(x + 128)];
}

} // namespace

uint16_t ComputeColourCode(int red, int green, int blue) {
    // The weights add up to 1024, so white keeps Y = 255. Red 255 alone gives Y = 76, scaled
    // differences -43 and 127, classes 6 and 3, and code 19 << 6 | 6 << 3 | 3 = 1267.
    const int y = (601 * green + 306 * red + 117 * blue) >> 10;
    const uint8_t blueClass = ClassOf(((blue - y) * 579) >> 10);
    const uint8_t redClass = ClassOf(((red - y) * 730) >> 10);
    return uint16_t((y >> 2) << 6 | blueClass << 3 | redClass);
}

const ColourCoder* ColourCoder::Instance() {
    // A failed allocation is kept as null too; later calls do not try again.
    static const std::unique_ptr<ColourCoder> instance = []() -> std::unique_ptr<ColourCoder> {
        std::unique_ptr<uint16_t[]> codes(new (std::nothrow) uint16_t[kTableEntries]);
        if (!codes)
            return nullptr;
        // The index layout must match IndexOf. Each entry is computed from even channel values, so
        // 255 is coded as 254.
        for (int r = 0; r < 128; ++r)
            for (int g = 0; g < 128; ++g)
                for (int b = 0; b < 128; ++b)
                    codes[r << 14 | g << 7 | b] = ComputeColourCode(2 * r, 2 * g, 2 * b);
        return std::unique_ptr<ColourCoder>(new (std::nothrow) ColourCoder(std::move(codes)));
    }();
    return instance.get();
}

} // namespace scv2
