#pragma once
// The decoder's per-position history of recent block contents (states 16..24).
//
// Each block position has 9 pixel slots and an order list naming them, entry 0 the most recent. Pushing
// writes the slot named by order entry 8 (the oldest), moves entries 0..7 back by one and puts that slot
// first; using entry k moves order entry k to the front.
//
// Slot memory comes from a pool, one 1 KiB slot at a time when a position first writes that slot, handed out
// from large chunks in order of use: memory is touched only for slots that hold a block, so a large grid
// costs little until its blocks are decoded, and a hostile 8192 x 8192 key frame costs one slot per position.

#include "common/codec/BlockState.h"
#include "common/image/CPixel.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace scv2 {

class BlockHistory {
public:
    // Empties every position for a picture of width x height (blocks of 16 x 16). Keeps the slot memory when
    // the grid stays the same. False when memory is short (the history then no longer exists).
    bool reset(uint32_t width, uint32_t height);
    // Whether the history exists and was made for this picture size (a delta frame needs that).
    bool matches(uint32_t width, uint32_t height) const {
        return m_positions && width == m_width && height == m_height;
    }

    // Enters the 16 x 16 block at `src` (rows `stride` pixels apart) at the front of `position`'s history.
    // False when the slot memory cannot be had.
    bool push(size_t position, const CPixel* src, size_t stride);
    // Copies entry k into the block at `dst` and makes it the most recent. False (nothing copied, nothing
    // moved) when the position holds fewer than k + 1 entries.
    bool recall(size_t position, int k, CPixel* dst, size_t stride);

    // Slot memory is never taken past this many bytes: a push that would need more fails (and limitReached()
    // says why). Unlimited unless set.
    void setSlotByteLimit(size_t bytes) {
        m_slotByteLimit = bytes;
        m_limitReached = false;
    }
    bool limitReached() const { return m_limitReached; }
    size_t slotBytes() const { return m_chunks.size() * kChunkBytes; }
    // The slot memory still held after reset(width, height): kept when the grid stays the same.
    size_t slotBytesAfterReset(uint32_t width, uint32_t height) const {
        return m_positions && size_t(width >> 4) * (height >> 4) == m_count ? slotBytes() : 0;
    }
    // What the history of a width x height picture costs before any slot is taken.
    static size_t positionBytes(uint32_t width, uint32_t height) {
        return size_t(width >> 4) * (height >> 4) * sizeof(Position);
    }

private:
    static constexpr int kSlotPixels = 16 * 16;
    static constexpr size_t kSlotsPerChunk = 256; // 256 KiB chunks
    static constexpr uint32_t kNoSlot = UINT32_MAX;
    static constexpr size_t kChunkBytes = kSlotsPerChunk * kSlotPixels * sizeof(CPixel);

    struct Position {
        uint16_t fill = 0;
        std::array<uint8_t, kHistoryDepth> order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        std::array<uint32_t, kHistoryDepth> poolSlot = {kNoSlot, kNoSlot, kNoSlot, kNoSlot, kNoSlot,
                                                        kNoSlot, kNoSlot, kNoSlot, kNoSlot};
    };

    CPixel* slotPixels(uint32_t poolSlot) const {
        return m_chunks[poolSlot / kSlotsPerChunk].get() + size_t(poolSlot % kSlotsPerChunk) * kSlotPixels;
    }
    bool takeSlot(uint32_t& poolSlot);

    std::unique_ptr<Position[]> m_positions;
    size_t m_count = 0;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::vector<std::unique_ptr<CPixel[]>> m_chunks;
    uint32_t m_slotsTaken = 0;
    size_t m_slotByteLimit = SIZE_MAX;
    bool m_limitReached = false;
};

} // namespace scv2
