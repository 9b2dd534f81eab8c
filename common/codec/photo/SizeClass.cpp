/*
 * Both tables are built on first use and then shared: the pair table is repacked from the first
 * one, so size and value bits are worked out in one place. Function-local statics make that first
 * build run once, even with several threads calling.
 */
#include "common/codec/photo/SizeClass.h"

#include <array>
#include <cstddef>

namespace scv2 {

const uint16_t* SizeClassTable() {
    static const std::array<uint16_t, 4096> table = [] {
        std::array<uint16_t, 4096> t{};
        for (int index = 0; index < 4096; ++index) {
            const int v = ClampCoefficient(index >= 2048 ? index - 4096 : index);
            const int magnitude = v < 0 ? -v : v;
            int size = 0;
            while ((magnitude >> size) != 0)
                ++size;
            // v = 5 has size 3 and bits 5 - 4 = 1; v = -5 keeps bits 5 (101), its top bit marking
            // the sign.
            const int bits = v > 0 ? v - (1 << (size - 1)) : magnitude;
            t[size_t(index)] = uint16_t(size << 12 | bits);
        }
        return t;
    }();
    return table.data();
}

const uint32_t* SizeClassPairTable() {
    static const std::array<uint32_t, 4096> table = [] {
        std::array<uint32_t, 4096> t{};
        const uint16_t* entries = SizeClassTable();
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = uint32_t(SizeOf(entries[i])) | ValueBitsOf(entries[i]) << 8;
        return t;
    }();
    return table.data();
}

} // namespace scv2
