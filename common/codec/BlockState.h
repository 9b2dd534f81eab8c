#pragma once
// The block-map byte of an SCV2 frame: how one 16 x 16 block is sent.

#include <cstdint>

namespace scv2 {

enum BlockState : uint8_t {
    kStateSolid = 0,       // one first-colour symbol
    kStateTwoColour = 1,   // first- and second-colour symbols, 256 pattern bits (1 = second colour)
    kStateMultiColour = 2, // 256 pixel symbols
    kStatePhoto = 3,       // DCT data in the photo section
    kStateCopyLeft = 5,    // block (c - 1, r) as decoded in this frame
    kStateCopyAbove = 6,   // block (c, r - 1) as decoded in this frame
    kStateHistory = 16,    // 16 + k: entry k of this position's history; 16 is the ordinary "unchanged"
};

// Each block position remembers its last 9 decoded contents.
constexpr int kHistoryDepth = 9;

constexpr uint8_t HistoryState(int k) {
    return uint8_t(kStateHistory + k);
}
constexpr bool IsHistoryState(unsigned s) {
    return s >= kStateHistory && s < kStateHistory + kHistoryDepth;
}
constexpr int HistoryIndex(unsigned s) {
    return int(s) - kStateHistory;
}
// States whose decoded pixels enter the history after their block row (everything below 16).
constexpr bool EntersHistory(unsigned s) {
    return s < kStateHistory;
}

} // namespace scv2
