/*
 * Keeps two pictures in step for the decoder: Prepare copies into the back picture what the last
 * Publish recorded as changed, and Publish swaps the two.
 */
#include "station/ChannelPictures.h"

#include <cstring>

bool ChannelPictures::Prepare() {
    if (m_backCurrent)
        return true;
    const CTPImage& front = m_pictures[m_front];
    CTPImage& back = Back();
    if (!front.HasPixels())
        return false;
    const bool sameSize = back.HasPixels() && back.Width() == front.Width() && back.Height() == front.Height();
    if (!sameSize && back.Create(front.Width(), front.Height()) != 0)
        return false;
    const size_t rowBytes = size_t(front.Width()) * sizeof(CPixel);
    const size_t blockRows = (size_t(front.Height()) + 15) / 16;
    // The row flags are only valid against a back picture that still holds the frame before; a
    // newly created one needs the full copy.
    if (!sameSize || m_frontChangedAll || m_frontChanged.size() != blockRows) {
        std::memcpy(static_cast<void*>(back.Pixels()), front.Pixels(), front.GetAreaByteSize());
    } else {
        for (size_t r = 0; r < blockRows; ++r) {
            if (!m_frontChanged[r])
                continue;
            const size_t y0 = r * 16;
            // The last block row may be short: height 1080 gives 68 block rows, and the last
            // starts at 1072 with 8 rows.
            const size_t rows = std::min<size_t>(16, size_t(front.Height()) - y0);
            std::memcpy(static_cast<void*>(back.GetBuffer(0, int(y0))), front.GetBuffer(0, int(y0)), rows * rowBytes);
        }
    }
    m_backCurrent = true;
    return true;
}

void ChannelPictures::Publish(const std::vector<uint8_t>* changedRows) {
    const CTPImage& back = Back();
    const size_t blockRows = (size_t(back.Height()) + 15) / 16;
    m_frontChangedAll = !changedRows || changedRows->size() != blockRows;
    if (!m_frontChangedAll) {
        try {
            m_frontChanged = *changedRows;
        } catch (...) {
            // If the list cannot be copied, the next Prepare copies everything, so no changed row
            // is missed.
            m_frontChangedAll = true;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_front = 1 - m_front;
    }
    m_backCurrent = false;
    m_published.fetch_add(1);
}
