/*
 * Stores the last nine blocks of each position in pooled slots and tracks their age by reordering
 * a list of slot numbers, so stored pixels stay in place until overwritten. reset() must have
 * succeeded before push() or recall(), which check neither the table nor the position.
 */
#include "common/codec/BlockHistory.h"

#include <cstring>
#include <new>

namespace scv2 {

bool BlockHistory::reset(uint32_t width, uint32_t height) {
    const size_t count = size_t(width >> 4) * (height >> 4);
    if (m_positions && count == m_count) {
        // Same grid: every position keeps its slots, only what they mean is forgotten.
        for (size_t i = 0; i < m_count; ++i) {
            m_positions[i].fill = 0;
            m_positions[i].order = {0, 1, 2, 3, 4, 5, 6, 7, 8};
        }
    } else {
        m_positions.reset();
        m_count = 0;
        m_chunks.clear();
        m_slotsTaken = 0;
        m_positions.reset(new (std::nothrow) Position[count > 0 ? count : 1]);
        if (!m_positions)
            return false;
        m_count = count;
    }
    m_width = width;
    m_height = height;
    return true;
}

bool BlockHistory::takeSlot(uint32_t& poolSlot) {
    // Slots are numbered in sequence, so slot 256 opens the second chunk; a failure leaves the
    // count alone and the next call tries again.
    if (m_slotsTaken % kSlotsPerChunk == 0) {
        if (slotBytes() + kChunkBytes > m_slotByteLimit) {
            m_limitReached = true;
            return false;
        }
        // Not cleared: a slot is always written before it is read.
        std::unique_ptr<CPixel[]> chunk(new (std::nothrow) CPixel[kSlotsPerChunk * kSlotPixels]);
        if (!chunk)
            return false;
        try {
            m_chunks.push_back(std::move(chunk));
        } catch (...) {
            return false;
        }
    }
    poolSlot = m_slotsTaken++;
    return true;
}

bool BlockHistory::push(size_t position, const CPixel* src, size_t stride) {
    Position& p = m_positions[position];
    // Until nine blocks are held, the last entry names an unused slot: the first push fills slot
    // 8, making the order 8, 0, 1 to 7, and the second fills slot 7. The order changes only once a
    // slot is secured, so a failed push leaves the history as it was.
    const uint8_t slot = p.order[kHistoryDepth - 1];
    if (p.poolSlot[slot] == kNoSlot && !takeSlot(p.poolSlot[slot]))
        return false;
    CPixel* dst = slotPixels(p.poolSlot[slot]);
    for (int y = 0; y < 16; ++y)
        std::memcpy(dst + y * 16, src + size_t(y) * stride, 16 * sizeof(CPixel));
    for (int i = kHistoryDepth - 1; i > 0; --i)
        p.order[i] = p.order[i - 1];
    p.order[0] = slot;
    if (p.fill < kHistoryDepth)
        ++p.fill;
    return true;
}

bool BlockHistory::recall(size_t position, int k, CPixel* dst, size_t stride) {
    Position& p = m_positions[position];
    // The first fill entries were all pushed since the last reset, so their slots have memory.
    if (k < 0 || k >= p.fill)
        return false;
    const uint8_t slot = p.order[k];
    const CPixel* src = slotPixels(p.poolSlot[slot]);
    for (int y = 0; y < 16; ++y)
        std::memcpy(dst + size_t(y) * stride, src + y * 16, 16 * sizeof(CPixel));
    for (int i = k; i > 0; --i)
        p.order[i] = p.order[i - 1];
    p.order[0] = slot;
    return true;
}

} // namespace scv2
