/*
 * Builds the 256 block hash weights in a constant expression, so start-up code elsewhere can read
 * the table whatever the initialisation order.
 */
#include "common/codec/BlockHash.h"

namespace scv2 {
namespace {

constexpr std::array<uint32_t, 17> kFactors = {1, 2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};

constexpr std::array<uint32_t, 256> BuildWeights() {
    std::array<uint32_t, 256> w{};
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = kFactors[i / 17] * kFactors[i % 17];
    return w;
}

} // namespace

const std::array<uint32_t, 256> kBlockHashWeights = BuildWeights();

} // namespace scv2
