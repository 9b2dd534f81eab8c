/*
 * Keeps one byte for each picture row and a flag that is false while no row is marked, so merging,
 * clearing and querying can skip the scan. Reset comes first, because marks are clipped to the
 * height it sets.
 */
#include "common/capture/DamageRows.h"

#include <algorithm>
#include <cstring>

void DamageRows::Reset(int height) {
    m_rows.assign(size_t(std::max(height, 0)), 0);
    m_any = false;
}

void DamageRows::MarkRect(int64_t x, int64_t y, int64_t width, int64_t height, int pictureWidth) {
    // The horizontal extent decides just whether the rectangle touches the picture; if it does,
    // its rows are marked whole.
    if (width <= 0 || height <= 0 || x >= pictureWidth || x + width <= 0)
        return;
    const int64_t top = std::max<int64_t>(y, 0);
    // With y = -10 and height = 30, rows 0 to 19 are marked.
    const int64_t bottom = std::min<int64_t>(y + height, int64_t(m_rows.size()));
    if (top >= bottom)
        return;
    std::memset(m_rows.data() + top, 1, size_t(bottom - top));
    m_any = true;
}

void DamageRows::MarkAll() {
    std::fill(m_rows.begin(), m_rows.end(), uint8_t(1));
    m_any = !m_rows.empty();
}

void DamageRows::Merge(const DamageRows& other) {
    if (other.m_rows.size() != m_rows.size()) {
        MarkAll();
        return;
    }
    if (!other.m_any)
        return;
    for (size_t i = 0; i < m_rows.size(); ++i)
        m_rows[i] |= other.m_rows[i];
    m_any = true;
}

void DamageRows::Clear() {
    if (m_any)
        std::fill(m_rows.begin(), m_rows.end(), uint8_t(0));
    m_any = false;
}

bool DamageRows::AnyInRows(int top, int rows) const {
    if (!m_any || rows <= 0)
        return false;
    const int begin = std::max(top, 0);
    const int end = std::min(top + rows, int(m_rows.size()));
    for (int r = begin; r < end; ++r)
        if (m_rows[size_t(r)])
            return true;
    return false;
}
