/*
 * Turns the rectangles reported with a duplicated frame into row marks, shifting them from desktop
 * coordinates to those of the grabbed rectangle.
 */
#include "common/capture/DuplicatedFrameDamage.h"

namespace {

void MarkRect(const DuplicationRect& r, int width, DamageRows& rows, int originX, int originY) {
    // Widened before subtracting, so extreme coordinates do not overflow an int. With originY
    // 1080, a top of 1100 becomes row 20.
    rows.MarkRect(int64_t(r.left) - originX, int64_t(r.top) - originY, int64_t(r.right) - r.left,
                  int64_t(r.bottom) - r.top, width);
}

} // namespace

void MarkDuplicatedFrame(const DuplicatedFrameInfo& frame, int width, DamageRows& rows, int originX, int originY) {
    if (!frame.metadataRead || frame.wholeImageNew) {
        rows.MarkAll();
        return;
    }
    for (const DuplicationRect& r : frame.dirty)
        MarkRect(r, width, rows, originX, originY);
    for (const DuplicationMove& m : frame.moves) {
        MarkRect(m.destination, width, rows, originX, originY);
        // The source has only a corner, so its size comes from the destination: rows 200 to 250
        // with sourceY 240 give 240 to 290.
        const DuplicationRect source{m.sourceX, m.sourceY, m.sourceX + (m.destination.right - m.destination.left),
                                     m.sourceY + (m.destination.bottom - m.destination.top)};
        MarkRect(source, width, rows, originX, originY);
    }
}
