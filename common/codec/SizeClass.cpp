#include "common/codec/SizeClass.h"

#include <array>
#include <cstddef>

namespace scv2 {

const uint16_t* SizeClassTable() {
    static const std::array<uint16_t, 2 * kLargestCoefficient + 1> table = [] {
        std::array<uint16_t, 2 * kLargestCoefficient + 1> t{};
        for (int v = -kLargestCoefficient; v <= kLargestCoefficient; ++v) {
            const int magnitude = v < 0 ? -v : v;
            int size = 0;
            while ((magnitude >> size) != 0)
                ++size;
            const int bits = v > 0 ? v - (1 << (size - 1)) : magnitude;
            t[size_t(v + kLargestCoefficient)] = uint16_t(size << 12 | bits);
        }
        return t;
    }();
    return table.data() + kLargestCoefficient;
}

} // namespace scv2
