#pragma once
// Which rows of a captured picture may have changed since the previous grab, as a compositor reports them in
// damage rectangles. Rectangles are clipped to the picture, so any numbers a stream carries are safe to mark.

#include <cstdint>
#include <vector>

class DamageRows {
public:
    // Forgets all marks and takes the picture's height (rows outside [0, height) are never marked).
    void Reset(int height);
    int Height() const { return int(m_rows.size()); }

    // Marks the rows a rectangle covers; one of zero or negative size marks nothing.
    void MarkRect(int64_t x, int64_t y, int64_t width, int64_t height, int pictureWidth);
    void MarkAll();
    // Adds the marks of another picture of the same height (for marks gathered between two grabs); of another
    // height, everything counts as changed.
    void Merge(const DamageRows& other);
    void Clear();

    bool Any() const { return m_any; }
    // True when any row in [top, top + rows) is marked.
    bool AnyInRows(int top, int rows) const;

private:
    std::vector<uint8_t> m_rows;
    bool m_any = false;
};
