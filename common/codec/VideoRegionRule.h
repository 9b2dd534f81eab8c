#pragma once
// Which part of the screen goes as video: the rule that picks, grab by grab, one rectangle of the screen to be
// coded as H.264 instead of SCV2. The screen is seen as tiles of 64 x 64 pixels; for each grab the caller says
// which tiles changed and, for those, which look like a photograph (many colours, see LooksLikePhoto). A tile is
// moving when it changed in each of the last kMovingGrabs grabs and looks like a photograph. A region starts when
// the moving tiles number at least kMinTiles and fill at least kMinDensityPercent of their bounding box; the
// region is that box (in pixels, cut to the frame, even sides). It then stays as it is (another rectangle would be
// another stream, starting with an IDR picture) until none of its tiles changed for kStillGrabsToEnd grabs, or the
// moving tiles are mostly elsewhere (the video window was moved). Text that scrolls or is typed never has enough
// colours, a window dragged over a photo does not keep changing the same tiles, and small animations stay below
// kMinTiles, so all of these stay SCV2 and pixel-exact.
//
// The figures behind the thresholds are in docs/architecture.md.

#include "common/codec/VideoRegionMessage.h"
#include "common/image/CPixel.h"

#include <cstdint>
#include <vector>

class VideoRegionRule {
public:
    static constexpr int kTile = 64;
    static constexpr int kMovingGrabs = 6;
    static constexpr int kMinTiles = 12;
    static constexpr int kMinDensityPercent = 50;
    static constexpr int kStillGrabsToEnd = 12;
    // Distinct colours a tile needs to look like a photograph.
    static constexpr int kPhotoColours = 200;

    // Forgets everything, for a frame of width x height pixels; no region.
    void Reset(int width, int height);
    int Columns() const { return m_columns; }
    int Rows() const { return m_rows; }

    // One grab: changed and photo hold Columns() x Rows() entries, row by row, nonzero for a tile that changed /
    // looks like a photograph (photo is read for changed tiles only). The region after this grab.
    const video_region::Rect& Update(const uint8_t* changed, const uint8_t* photo);
    const video_region::Rect& Region() const { return m_region; }

    // Whether the w x h pixels at `pixels` (rows `stride` pixels apart) have at least kPhotoColours colours.
    static bool LooksLikePhoto(const CPixel* pixels, int stride, int w, int h);

private:
    int m_width = 0;
    int m_height = 0;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<uint8_t> m_run;   // grabs in a row each tile changed, up to 255
    std::vector<uint8_t> m_photo; // the last verdict for each tile
    video_region::Rect m_region;
    int m_stillGrabs = 0;
};
