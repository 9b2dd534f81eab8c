// Windows cursors into the cursor painter's premultiplied ARGB: colour cursors with their own alpha or with the AND
// mask's, and monochrome ones from their two masks, one case per kind of pixel.
#include "common/capture/CursorBitmaps.h"

#include <gtest/gtest.h>

namespace {

TEST(CursorBitmaps, ColourCursorsWithTheirOwnAlphaArePremultiplied) {
    const uint32_t bgra[4] = {0xFF102030, 0x80FF0000, 0x00FFFFFF, 0xFF000000};
    // Every entry is set, which on its own would make all four pixels transparent, so the opaque
    // results below show that the mask was not consulted.
    const uint8_t mask[4] = {1, 1, 1, 1}; // ignored: the bitmap has alpha
    const CursorImage image = CursorFromBitmaps(2, 2, bgra, mask);
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.argb.size(), 4u);
    EXPECT_EQ(image.argb[0], 0xFF102030u) << "opaque stays as it is";
    // Each colour byte is scaled by alpha over 255: red 0xFF at alpha 0x80 becomes 255 * 128 / 255
    // = 128, or 0x80.
    EXPECT_EQ(image.argb[1], 0x80800000u) << "half-transparent red, premultiplied";
    EXPECT_EQ(image.argb[2], 0x00000000u) << "transparent carries no colour";
    EXPECT_EQ(image.argb[3], 0xFF000000u);
}

TEST(CursorBitmaps, ColourCursorsWithoutAlphaTakeTheMask) {
    // Both alpha bytes are zero, and that is what hands the decision to the mask; one nonzero
    // alpha would make this the case above.
    const uint32_t bgra[2] = {0x00FFFFFF, 0x00123456};
    const uint8_t mask[2] = {0, 1};
    const CursorImage image = CursorFromBitmaps(2, 1, bgra, mask);
    ASSERT_EQ(image.argb.size(), 2u);
    EXPECT_EQ(image.argb[0], 0xFFFFFFFFu) << "a clear AND bit: the colour, opaque";
    EXPECT_EQ(image.argb[1], 0x00000000u) << "a set AND bit: transparent";
}

TEST(CursorBitmaps, MonochromeCursorsFromTheirTwoMasks) {
    // Read in columns, the two masks run through the four AND/XOR pairs 00, 01, 10 and 11.
    const uint8_t andMask[4] = {0, 0, 1, 1};
    const uint8_t xorMask[4] = {0, 1, 0, 1};
    const CursorImage image = CursorFromMasks(4, 1, andMask, xorMask);
    ASSERT_EQ(image.argb.size(), 4u);
    EXPECT_EQ(image.argb[0], 0xFF000000u) << "black";
    EXPECT_EQ(image.argb[1], 0xFFFFFFFFu) << "white";
    EXPECT_EQ(image.argb[2], 0x00000000u) << "transparent";
    // ARGB has no value for inverting what lies underneath, so this pair needs a fixed colour.
    EXPECT_EQ(image.argb[3], 0xFF000000u) << "inverted screen: shown black";
}

TEST(CursorBitmaps, NothingToBuildGivesAnEmptyImage) {
    const uint32_t pixel = 0xFFFFFFFF;
    const uint8_t bit = 0;
    EXPECT_TRUE(CursorFromBitmaps(0, 4, &pixel, &bit).empty());
    EXPECT_TRUE(CursorFromBitmaps(1, 1, nullptr, &bit).empty());
    EXPECT_TRUE(CursorFromMasks(1, -1, &bit, &bit).empty());
    EXPECT_TRUE(CursorFromMasks(1, 1, &bit, nullptr).empty());
}

} // namespace
