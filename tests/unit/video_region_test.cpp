// The video region rule on scripted grabs (which tiles change, which look like photographs) and the region
// messages: what starts a region, what never does, when it ends; the photo test on text and on noise; the header
// limits and the round trip of a region picture.

#include "common/codec/VideoRegionMessage.h"
#include "common/codec/VideoRegionRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using video_region::Rect;
constexpr int kW = 1920, kH = 1080;
// Tile side in pixels. The expected regions below count in it: 640 x 384 is 10 x 6 tiles, so a
// side is 64.
constexpr int kT = VideoRegionRule::kTile;

// What changes in a grab: the tiles of one pixel rectangle, photo-like or not.
struct Area {
    // Must lie inside the kW x kH frame: RunRule turns it into tile indexes without clipping.
    Rect pixels;
    bool photo;
};

// The script is called once per grab, in order from 0 to count - 1, so a case can change its
// picture at a chosen grab.
struct Grabs {
    // grab number -> the areas that change in it
    std::function<std::vector<Area>(int)> script;
    int count;
};

// Runs the script through the rule; the region after each grab.
std::vector<Rect> RunRule(const Grabs& g) {
    // One rule sees all grabs of a case, because it decides on what earlier grabs did. Each case
    // gets a fresh one, and Reset comes before Columns and Rows are asked for.
    VideoRegionRule rule;
    rule.Reset(kW, kH);
    std::vector<Rect> after;
    for (int n = 0; n < g.count; ++n) {
        // Both maps start at zero for each grab, so a tile that no area names counts as unchanged.
        // Each area is widened to whole tiles: y 768 to 1080 covers tile rows 12 to 16, as (1080 +
        // 63) / 64 is 17, the row to stop before.
        std::vector<uint8_t> changed(size_t(rule.Columns() * rule.Rows()), 0), photo(changed.size(), 0);
        for (const Area& a : g.script(n))
            for (int ty = a.pixels.y / kT; ty < (a.pixels.y + a.pixels.height + kT - 1) / kT; ++ty)
                for (int tx = a.pixels.x / kT; tx < (a.pixels.x + a.pixels.width + kT - 1) / kT; ++tx) {
                    // The maps are row by row: tile (2, 3) of a 30 column frame is entry 3 * 30 +
                    // 2 = 92.
                    changed[size_t(ty * rule.Columns() + tx)] = 1;
                    photo[size_t(ty * rule.Columns() + tx)] = a.photo;
                }
        // One entry is added per grab, even when empty, so an index in the result is a grab
        // number.
        after.push_back(rule.Update(changed.data(), photo.data()));
    }
    return after;
}

// Index of the first non-empty region when present is true, of the first empty one when it is
// false, and -1 when there is none.
int FirstWith(const std::vector<Rect>& regions, bool present) {
    for (size_t i = 0; i < regions.size(); ++i)
        if (!regions[i].empty() == present)
            return int(i);
    return -1;
}

TEST(VideoRegionRuleTest, StartsOnlyForLargePhotoLikeAreasThatKeepChangingAndEndsWhenTheyStop) {
    // Lies on tile edges (128 = 2 * 64, 192 = 3 * 64), so the region found can be compared with it
    // exactly.
    const Rect video{128, 192, 640, 384}; // 10 x 6 tiles
    // Grabs count from 0, so the k-th moving grab in a row has index k - 1, the start expected
    // below.
    const int k = VideoRegionRule::kMovingGrabs;
    struct Case {
        const char* name;
        Grabs grabs;
        int startsAt; // grab after which the region is there, -1: never
        Rect region;  // the region then
        int endsAt;   // first grab after the start without it, -1: not within the script
    } cases[] = {
        {"a video window playing",
         {[&](int) {
              return std::vector<Area>{{video, true}};
          },
          40},
         k - 1,
         video,
         -1},
        {"the same video stops after 20 grabs",
         {[&](int n) {
              // The last change is in grab 19. Grab 20 is the first still one, so the still grab
              // that ends the region is 20 + kStillGrabsToEnd - 1.
              return n < 20 ? std::vector<Area>{{video, true}} : std::vector<Area>{};
          },
          60},
         k - 1,
         video,
         20 + VideoRegionRule::kStillGrabsToEnd - 1},
        {"a terminal scrolling the same area (few colours)",
         {[&](int) {
              return std::vector<Area>{{video, false}};
          },
          40},
         -1,
         {},
         -1},
        {"a photo changing every other grab (a slide show, a window drag)",
         {[&](int n) {
              // Only odd grabs change, so the area never changes twice in a row.
              return n % 2 ? std::vector<Area>{{video, true}} : std::vector<Area>{};
          },
          40},
         -1,
         {},
         -1},
        {"a small animation of 2 x 2 tiles",
         {[&](int) {
              return std::vector<Area>{{{512, 512, 128, 128}, true}};
          },
          40},
         -1,
         {},
         -1},
        {"two small clips far apart: their box is mostly still",
         {[&](int) {
              // Each clip is 4 x 3 tiles, 24 together, while the box around both is 30 x 16 = 480
              // tiles: only 5% of it changes.
              return std::vector<Area>{{{0, 0, 256, 192}, true}, {{1664, 832, 256, 192}, true}};
          },
          40},
         -1,
         {},
         -1},
        {"a video at the bottom edge: cut to the frame",
         {[&](int) {
              // The last tile row starts at 1024 and would reach 1088. The region must stop at
              // 1080, hence a height of 312 and not 320.
              return std::vector<Area>{{{0, 768, 1920, 312}, true}};
          },
          20},
         k - 1,
         {0, 768, 1920, 312},
         -1},
        {"a full-screen video",
         {[&](int) {
              return std::vector<Area>{{{0, 0, kW, kH}, true}};
          },
          20},
         k - 1,
         {0, 0, kW, kH},
         -1},
        {"the video window moves elsewhere: the region ends, a new one follows",
         {[&](int n) {
              // After the move the old place still changes, but no longer like a photo. The first
              // region must be gone at the k-th grab from the move, 20 + k - 1.
              return n < 20 ? std::vector<Area>{{video, true}}
                            : std::vector<Area>{{{1024, 512, 640, 384}, true}, {video, false}};
          },
          40},
         k - 1,
         video,
         20 + k - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Rect> regions = RunRule(c.grabs);
        EXPECT_EQ(FirstWith(regions, true), c.startsAt);
        // With no start expected there is no region to look up, and -1 must not become an index.
        if (c.startsAt < 0)
            continue;
        EXPECT_EQ(regions[size_t(c.startsAt)], c.region);
        // The search for the end begins at the start grab, otherwise the empty regions before it
        // would be found first.
        std::vector<Rect> after(regions.begin() + c.startsAt, regions.end());
        const int end = FirstWith(after, false);
        // The index counts from the start grab, so startsAt is added back. A -1 for "no end" has
        // to stay -1.
        EXPECT_EQ(end < 0 ? -1 : end + c.startsAt, c.endsAt);
    }
}

TEST(VideoRegionRuleTest, TextHasTooFewColoursAndNoiseEnough) {
    std::vector<CPixel> tile(size_t(kT * kT));
    // Black text anti-aliased on white: 16 grey levels.
    for (int i = 0; i < kT * kT; ++i) {
        // 7 and 16 share no factor, so i * 7 % 16 takes all values 0 to 15 and v runs from 255
        // down to 15.
        const uint8_t v = uint8_t(255 - (i * 7 % 16) * 16);
        tile[size_t(i)] = CPixel{v, v, v, 0};
    }
    EXPECT_FALSE(VideoRegionRule::LooksLikePhoto(tile.data(), kT, kT, kT));
    // Highlighted code: 8 text colours, each in 16 anti-aliasing levels, stays under 200 colours in a tile.
    for (int i = 0; i < kT * kT; ++i) {
        // At most 8 * 16 = 128 different pixels. The largest sum, 7 * 30 + 15 = 225, still fits a
        // byte, so no value wraps.
        const int colour = (i / 13) % 8, level = (i * 7) % 16;
        tile[size_t(i)] = CPixel{uint8_t(colour * 30 + level), uint8_t(255 - level * 8), uint8_t(colour * 20), 0};
    }
    EXPECT_FALSE(VideoRegionRule::LooksLikePhoto(tile.data(), kT, kT, kT));
    // The fixed seed gives the same noise in every run.
    std::mt19937 random(7);
    for (CPixel& p : tile)
        p = CPixel{uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
    EXPECT_TRUE(VideoRegionRule::LooksLikePhoto(tile.data(), kT, kT, kT));
    // Only the rectangle asked for counts: 8 x 8 noisy pixels are 64 colours.
    EXPECT_FALSE(VideoRegionRule::LooksLikePhoto(tile.data(), kT, 8, 8));
}

TEST(VideoRegionMessageTest, RectangleLimits) {
    // Position and size are limited separately: 8190 passes with a size of 16 although the sum
    // goes past 8192. Odd values fail, as do sizes under 16 or over 4096.
    struct {
        Rect r;
        bool valid;
    } cases[] = {
        {{0, 0, 16, 16}, true},  {{2, 4, 4096, 4096}, true}, {{8190, 8190, 16, 16}, true}, {{1, 0, 16, 16}, false},
        {{0, 1, 16, 16}, false}, {{0, 0, 15, 16}, false},    {{0, 0, 16, 14}, false},      {{0, 0, 4098, 16}, false},
        {{0, 0, 17, 16}, false}, {{-2, 0, 16, 16}, false},   {{8192, 0, 16, 16}, false},   {{0, 0, 0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(video_region::IsValidRect(c.r), c.valid)
            << c.r.x << "," << c.r.y << " " << c.r.width << "x" << c.r.height;
}

TEST(VideoRegionMessageTest, RegionPictureRoundTripAndMalformedPayloads) {
    const std::vector<uint8_t> unit = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1f};
    const Rect r{64, 128, 640, 360};
    const std::vector<uint8_t> payload = video_region::BuildRegionPicture(r, true, unit.data(), unit.size());
    ASSERT_EQ(payload.size(), video_region::kHeaderSize + unit.size());
    video_region::RegionPicture parsed;
    ASSERT_TRUE(video_region::ParseRegionPicture(payload.data(), payload.size(), &parsed));
    EXPECT_EQ(parsed.rect, r);
    EXPECT_TRUE(parsed.streamStart);
    EXPECT_EQ(std::vector<uint8_t>(parsed.accessUnit, parsed.accessUnit + parsed.accessUnitBytes), unit);

    // The builder answers a bad rectangle (63 is odd) or an empty access unit with an empty
    // payload.
    EXPECT_TRUE(video_region::BuildRegionPicture({63, 0, 16, 16}, false, unit.data(), unit.size()).empty());
    EXPECT_TRUE(video_region::BuildRegionPicture(r, false, unit.data(), 0).empty());

    // Each entry spoils a fresh copy of the good payload, so one thing is wrong at a time. Header
    // numbers have the low byte first: 0x88, 0x13 is 0x1388 = 5000, over the 4096 limit.
    struct {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> spoil;
    } bad[] = {
        {"header only", [](std::vector<uint8_t>& p) { p.resize(video_region::kHeaderSize); }},
        {"cut inside the header", [](std::vector<uint8_t>& p) { p.resize(5); }},
        {"odd x", [](std::vector<uint8_t>& p) { p[0] = 65; }},
        {"width 8", [](std::vector<uint8_t>& p) { p[4] = 8, p[5] = 0; }},
        {"height 5000", [](std::vector<uint8_t>& p) { p[6] = 0x88, p[7] = 0x13; }},
        {"too long",
         [](std::vector<uint8_t>& p) { p.resize(video_region::kHeaderSize + video_region::kMaxAccessUnitBytes + 1); }},
    };
    for (const auto& b : bad) {
        std::vector<uint8_t> p = payload;
        b.spoil(p);
        video_region::RegionPicture untouched;
        // A marker value: a refused payload must leave the caller's structure as it was.
        untouched.accessUnitBytes = 99;
        EXPECT_FALSE(video_region::ParseRegionPicture(p.data(), p.size(), &untouched)) << b.name;
        EXPECT_EQ(untouched.accessUnitBytes, 99u) << b.name;
    }
    // The temporary vector lives until the whole call is done, so its data pointer stays valid for
    // the parser.
    EXPECT_TRUE(video_region::ParseRegionEnded(video_region::BuildRegionEnded().data(), 4));
    EXPECT_FALSE(video_region::ParseRegionEnded(payload.data(), 3));
    EXPECT_FALSE(video_region::ParseRegionEnded(payload.data(), 65));
}

} // namespace
