// The plain pieces of screen-cast capture: stream pixel rows and cursor bitmaps into the system's pixels, damage
// rectangles into rows, the choice between the X11 and the portal capture, and the restore token's file.

#include "common/capture/BandGrabber.h"
#include "common/capture/CaptureBackendChoice.h"
#include "common/capture/DamageRows.h"
#include "common/capture/RestoreTokenStore.h"
#include "common/capture/StreamCaptureSource.h"
#include "common/capture/StreamPixels.h"
#include "tests/support/TestClocks.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <vector>

using testsupport::StillClock;

namespace {

// One pixel of red 0x11, green 0x22, blue 0x33 and alpha or padding 0x44, in each byte order.
struct FormatCase {
    StreamPixelFormat format;
    // In memory order, as they lie in a row: a kBgrx pixel starts with its blue byte, 0x33.
    std::vector<uint8_t> bytes;
    // Decides what the 0x44 byte means for a cursor: the top byte of the argb word when true, mere
    // padding to be replaced by 0xff when false.
    bool hasAlpha;
};
const FormatCase kFormats[] = {
    {StreamPixelFormat::kBgrx, {0x33, 0x22, 0x11, 0x44}, false},
    {StreamPixelFormat::kBgra, {0x33, 0x22, 0x11, 0x44}, true},
    {StreamPixelFormat::kRgbx, {0x11, 0x22, 0x33, 0x44}, false},
    {StreamPixelFormat::kRgba, {0x11, 0x22, 0x33, 0x44}, true},
    {StreamPixelFormat::kXrgb, {0x44, 0x11, 0x22, 0x33}, false},
    {StreamPixelFormat::kArgb, {0x44, 0x11, 0x22, 0x33}, true},
    {StreamPixelFormat::kXbgr, {0x44, 0x33, 0x22, 0x11}, false},
    {StreamPixelFormat::kAbgr, {0x44, 0x33, 0x22, 0x11}, true},
};

TEST(StreamPixelsTest, EveryByteOrderGivesTheSameColours) {
    for (const FormatCase& c : kFormats) {
        // Three pixels, the middle one of another colour, so a wrong step through the row shows.
        std::vector<uint8_t> row = c.bytes;
        // Inverting each byte keeps the middle pixel's colours independent of the byte order: red
        // 0x11 becomes 0xee and blue 0x33 becomes 0xcc in every format.
        for (const uint8_t b : c.bytes)
            row.push_back(uint8_t(b ^ 0xff));
        row.insert(row.end(), c.bytes.begin(), c.bytes.end());
        CPixel out[3] = {};
        CopyStreamRow(c.format, row.data(), out, 3);
        for (int i : {0, 2}) {
            EXPECT_EQ(out[i].red, 0x11) << int(c.format);
            EXPECT_EQ(out[i].green, 0x22) << int(c.format);
            EXPECT_EQ(out[i].blue, 0x33) << int(c.format);
        }
        EXPECT_EQ(out[1].red, 0xee) << int(c.format);
        EXPECT_EQ(out[1].blue, 0xcc) << int(c.format);
    }
}

TEST(StreamPixelsTest, CursorBitmapsBecomeArgbWordsWithTheirHotSpot) {
    for (const FormatCase& c : kFormats) {
        // 2 x 2 pixels in rows of 12 bytes (4 bytes of padding each).
        std::vector<uint8_t> bitmap;
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x)
                bitmap.insert(bitmap.end(), c.bytes.begin(), c.bytes.end());
            // The padding value occurs in none of the pixels. A reader that stepped 2 * 4 = 8
            // bytes instead of the stride of 12 would start its second row on 0xaa bytes and fail
            // the word comparison below.
            bitmap.insert(bitmap.end(), 4, 0xaa);
        }
        // The hot spot 1, 0 has two different coordinates, so swapping them would show.
        const CursorImage image = CursorFromStreamBitmap(c.format, bitmap.data(), bitmap.size(), 2, 2, 12, 1, 0);
        ASSERT_FALSE(image.empty()) << int(c.format);
        EXPECT_EQ(image.hotX, 1);
        EXPECT_EQ(image.hotY, 0);
        // With alpha the word is 0x44112233, without it 0xff112233: a padding byte must not turn
        // an opaque cursor half transparent.
        const uint32_t expected = (c.hasAlpha ? 0x44000000u : 0xff000000u) | 0x112233u;
        for (const uint32_t word : image.argb)
            EXPECT_EQ(word, expected) << int(c.format);
    }
}

TEST(StreamPixelsTest, ImplausibleCursorBitmapsGiveNoCursor) {
    std::vector<uint8_t> bitmap(64 * 64 * 4, 0xff);
    struct {
        const char* name;
        size_t bytes;
        int width, height, stride;
    } cases[] = {
        {"bytes short of the last row", bitmap.size() - 1, 64, 64, 256},
        {"stride shorter than a row", bitmap.size(), 64, 64, 255},
        {"zero width", bitmap.size(), 0, 64, 256},
        {"negative height", bitmap.size(), 64, -1, 256},
        {"wider than any cursor", bitmap.size(), kMaxStreamCursorSide + 1, 1, (kMaxStreamCursorSide + 1) * 4},
        {"a stride that would overflow", bitmap.size(), 64, 64, 0x7fffffff},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(
            CursorFromStreamBitmap(StreamPixelFormat::kBgra, bitmap.data(), c.bytes, c.width, c.height, c.stride, 0, 0)
                .empty())
            << c.name;
    // The last row needs only its own pixels, not a whole stride.
    EXPECT_FALSE(
        CursorFromStreamBitmap(StreamPixelFormat::kBgra, bitmap.data(), 300 + 64 * 4, 64, 2, 300, 0, 0).empty());
}

TEST(DamageRowsTest, RectanglesAreClippedToThePicture) {
    struct {
        const char* name;
        // 64 bits wide because the "huge numbers" case starts at -2^40 and spans 2^41, which no
        // 32-bit coordinate could hold.
        int64_t x, y, w, h;
        // Both ends are inclusive: y 10 with height 4 marks rows 10 to 13, and y -5 with height 7
        // keeps just rows 0 and 1.
        int first, last; // rows marked, -1: none
    } cases[] = {
        {"inside", 3, 10, 5, 4, 10, 13},
        {"above the top", 0, -5, 10, 7, 0, 1},
        {"below the bottom", 0, 95, 10, 50, 95, 99},
        {"left of the picture", -20, 5, 10, 5, -1, -1},
        {"right of the picture", 64, 5, 10, 5, -1, -1},
        {"zero height", 0, 5, 10, 0, -1, -1},
        {"negative width", 10, 5, -3, 5, -1, -1},
        {"huge numbers", -(int64_t(1) << 40), -(int64_t(1) << 40), int64_t(1) << 41, int64_t(1) << 41, 0, 99},
        {"whole picture", 0, 0, 64, 100, 0, 99},
    };
    for (const auto& c : cases) {
        DamageRows rows;
        rows.Reset(100);
        // The picture is 64 wide and 100 high. The columns are not kept, they just decide whether
        // the rectangle touches the picture: x -20 with width 10 ends before column 0, and x 64 is
        // the first column past the right edge, so neither marks a row.
        rows.MarkRect(c.x, c.y, c.w, c.h, 64);
        int first = -1, last = -1;
        // Asking for one row at a time finds the exact edges of the marked span, which a query
        // over several rows would blur.
        for (int r = 0; r < 100; ++r)
            if (rows.AnyInRows(r, 1)) {
                if (first < 0)
                    first = r;
                last = r;
            }
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(last, c.last) << c.name;
        // The summary has to agree with the rows: a rectangle that was clipped away entirely must
        // not leave Any() true.
        EXPECT_EQ(rows.Any(), c.first >= 0) << c.name;
    }
}

TEST(DamageRowsTest, MarksGatheredBetweenGrabsAddUp) {
    DamageRows gathered, frame;
    gathered.Reset(50);
    frame.Reset(50);
    frame.MarkRect(0, 5, 1, 1, 10);
    gathered.Merge(frame);
    // Clearing the frame's marks here means row 5 can be found later through the gathered marks
    // alone, and that the second merge has to add to them, not replace them.
    frame.Clear();
    frame.MarkRect(0, 40, 1, 2, 10);
    gathered.Merge(frame);
    EXPECT_TRUE(gathered.AnyInRows(5, 1));
    EXPECT_TRUE(gathered.AnyInRows(41, 1));
    // Rows 6 to 39, exactly the gap between the marked row 5 and the marked rows 40 and 41, so a
    // mark one row off at either end fails here.
    EXPECT_FALSE(gathered.AnyInRows(6, 34));
    EXPECT_FALSE(gathered.AnyInRows(-10, 10)); // a span above the picture
    // Marks for another height cannot be placed: everything counts as changed.
    DamageRows other;
    // This one holds no marks at all, yet merging it into 50 rows must make row 20 count as
    // changed, a row that neither earlier rectangle touched.
    other.Reset(20);
    gathered.Merge(other);
    EXPECT_TRUE(gathered.AnyInRows(20, 1));
    // Clearing also has to end the state in which everything counts as changed, or each later grab
    // would read the whole picture.
    gathered.Clear();
    EXPECT_FALSE(gathered.Any());
    EXPECT_FALSE(gathered.AnyInRows(0, 50));
}

TEST(CaptureBackendChoiceTest, WaylandSessionsUseThePortalUnlessToldOtherwise) {
    const std::optional<CaptureBackend> none;
    struct {
        // A requested backend wins over both environment values, even when they say the opposite.
        // Without a request one sign of Wayland is enough: session type "x11" together with
        // display "wayland-0" still gives the portal.
        std::optional<CaptureBackend> requested;
        const char* sessionType;
        const char* waylandDisplay;
        CaptureBackend expected;
    } cases[] = {
        {none, nullptr, nullptr, CaptureBackend::kX11},
        {none, "x11", nullptr, CaptureBackend::kX11},
        {none, "tty", "", CaptureBackend::kX11},
        {none, "wayland", nullptr, CaptureBackend::kPortal},
        {none, nullptr, "wayland-1", CaptureBackend::kPortal},
        {none, "x11", "wayland-0", CaptureBackend::kPortal},
        {CaptureBackend::kX11, "wayland", "wayland-0", CaptureBackend::kX11},
        {CaptureBackend::kPortal, "x11", nullptr, CaptureBackend::kPortal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseCaptureBackend(c.requested, c.sessionType, c.waylandDisplay), c.expected)
            << (c.sessionType ? c.sessionType : "-") << " " << (c.waylandDisplay ? c.waylandDisplay : "-");
    EXPECT_EQ(ParseCaptureBackend("x11"), CaptureBackend::kX11);
    EXPECT_EQ(ParseCaptureBackend("portal"), CaptureBackend::kPortal);
    // The words must match exactly: another case or a trailing space gives no value instead of a
    // guessed backend.
    for (const char* word : {"", "X11", "wayland", "portal "})
        EXPECT_FALSE(ParseCaptureBackend(word).has_value()) << word;
}

TEST(RestoreTokenStoreTest, KeepsOneTokenPrivatelyAndRefusesAnythingElse) {
    testsupport::TempDir dir;
    // Two levels that the test does not create itself, so the first Save has to make the folders
    // before it can write the file.
    const std::string folder = dir.path() + "/state/orvane";
    RestoreTokenStore store(folder);
    EXPECT_EQ(store.Load(), "");
    ASSERT_TRUE(store.Save("5d2c0e2e-7f0c-4d2b-9b7e-1f3a1d0c9e11"));
    EXPECT_EQ(store.Load(), "5d2c0e2e-7f0c-4d2b-9b7e-1f3a1d0c9e11");
    struct stat st {};
    ASSERT_EQ(::stat(store.Path().c_str(), &st), 0);
    // st_mode also carries the file type, so the mask leaves the permission bits alone: 0600 lets
    // just the owner read and write the token, and 0700 below lets just the owner into the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_TRUE(store.Save("second"));
    EXPECT_EQ(store.Load(), "second");

    // What another program or a broken disk left there is not handed to the portal.
    const struct {
        const char* name;
        // A std::string and not a char pointer, so that the control byte case can give its length
        // of 5. Built from the bare literal, it would end at the zero byte and hold the acceptable
        // "ab".
        std::string content;
    } stored[] = {
        {"too long", std::string(RestoreTokenStore::kMaxTokenLength + 1, 'a')},
        {"a very large file", std::string(1 << 20, 'a')},
        {"a space inside", "two words"},
        {"a control byte", std::string("ab\0cd", 5)},
        {"two lines", "one\ntwo\n"},
        {"empty", ""},
    };
    for (const auto& c : stored) {
        // Writes past Save and its checks. The stream is a temporary, so it is flushed and closed
        // at the end of this statement, before Load opens the file.
        std::ofstream(store.Path(), std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(store.Load(), "") << c.name;
    }
    // Save applies the rule about spaces too, so a token that Load would refuse is reported when
    // it is stored and not at the next start.
    EXPECT_FALSE(store.Save("not a token"));
    ASSERT_TRUE(store.Save("")); // forgetting a token removes the file
    EXPECT_NE(::stat(store.Path().c_str(), &st), 0);
    EXPECT_TRUE(store.Save("")) << "forgetting twice is fine";
    EXPECT_FALSE(RestoreTokenStore("").Save("token"));
}

TEST(RestoreTokenStoreTest, TheFolderFollowsXdgStateHome) {
    // A null state or home means the variable is unset. A relative XDG_STATE_HOME is passed over
    // for the folder under the home directory, as it would otherwise depend on the working
    // directory.
    struct {
        const char* state;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/s", "/h", "/s/orvane"},
        {nullptr, "/h", "/h/.local/state/orvane"},
        {"relative/path", "/h", "/h/.local/state/orvane"},
        {"", "/h", "/h/.local/state/orvane"},
        {nullptr, nullptr, ""},
    };
    // Copied into a string before the loop, since the pointer from getenv may no longer be valid
    // once setenv changes the variable.
    const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        // setenv must not be given a null value, so a null case goes to unsetenv. The last
        // argument 1 makes setenv replace the value left by the case before.
        c.state ? ::setenv("XDG_STATE_HOME", c.state, 1) : ::unsetenv("XDG_STATE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(RestoreTokenStore::DefaultFolder(), c.expected);
    }
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", savedHome.c_str(), 1);
}

// A stream picture in RGBx with 8 bytes of padding per row, every pixel (x, y, 7) unless painted otherwise.
struct StreamPicture {
    int width, height, stride;
    std::vector<uint8_t> bytes;
    StreamPicture(int w, int h) : width(w), height(h), stride(w * 4 + 8), bytes(size_t(stride) * size_t(h), 0) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                Paint(x, y, uint8_t(x), uint8_t(y), 7);
    }
    void Paint(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &bytes[size_t(y) * size_t(stride) + size_t(x) * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 0x55;
    }
    // Hands the whole picture to source as the stream's next buffer, with its damage when given.
    bool SendTo(StreamCaptureSource& source, const std::vector<DamageRect>* damage = nullptr) const {
        return source.TakeFrame(bytes.data(), bytes.size(), stride, damage);
    }
};

// Agrees on the picture's size in format, as a stream does before its first buffer of a size, and hands it over.
bool StartWith(StreamCaptureSource& source, const StreamPicture& picture, StreamPixelFormat format) {
    return source.SetFormat(picture.width, picture.height, format) && picture.SendTo(source);
}

int MarkedBands(const BandGrabber& grabber) {
    int bands = 0;
    // A band of 128 rows has eight change-map entries, which are marked together, so looking at
    // the first of each eight counts bands: entry 16 stands for band 2.
    for (int i = 0; i < BandGrabber::kChangeMapSize; i += 8)
        bands += grabber.ChangeMap()[i] ? 1 : 0;
    return bands;
}

TEST(StreamCaptureSourceTest, AWaitingGrabWakesForDamagedPicturesPointerMovesAndTheEndOfTheStream) {
    StreamCaptureSource source;
    StillClock clock;
    BandGrabber grabber(source, clock);
    EXPECT_TRUE(source.NoticesChanges());
    StreamPicture picture(64, 300);
    ASSERT_TRUE(StartWith(source, picture, StreamPixelFormat::kRgbx));
    EXPECT_TRUE(source.WaitForChange(0)); // the first picture, not grabbed yet
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_FALSE(source.WaitForChange(20));

    // A picture that the stream says is unchanged, and a pointer that stays where it was: still no change.
    const std::vector<DamageRect> none;
    ASSERT_TRUE(picture.SendTo(source, &none));
    source.TakePointer(10, 10);
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    source.TakePointer(10, 10);
    EXPECT_FALSE(source.WaitForChange(20));

    struct {
        const char* name;
        std::function<void()> happen;
    } wakers[] = {
        {"damaged rows",
         [&] {
             const std::vector<DamageRect> one = {{1, 100, 2, 2}};
             picture.Paint(1, 100, 9, 9, 9);
             picture.SendTo(source, &one);
         }},
        {"a pointer move", [&] { source.TakePointer(11, 10); }},
        {"a new cursor", [&] { source.TakeCursor(CursorImage{}); }},
        {"the end of the stream", [&] { source.MarkLost("gone"); }},
    };
    for (const auto& w : wakers) {
        SCOPED_TRACE(w.name);
        // From another thread while the capture thread waits, as the stream's thread does it.
        std::thread stream([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            w.happen();
        });
        EXPECT_TRUE(source.WaitForChange(10000));
        stream.join();
        grabber.Grab(nullptr);
    }
}

TEST(StreamCaptureSourceTest, PicturesAndTheirDamageReachTheGrab) {
    StreamCaptureSource source;
    StillClock clock;
    BandGrabber grabber(source, clock);
    int w = 0, h = 0;
    EXPECT_FALSE(source.DesktopSize(w, h)) << "no size before the stream agreed on one";

    StreamPicture picture(64, 300);
    ASSERT_TRUE(StartWith(source, picture, StreamPixelFormat::kRgbx));
    bool sizeChanged = false;
    ASSERT_EQ(grabber.Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(sizeChanged);
    EXPECT_EQ(grabber.LastBandsRead(), 3);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(10, 200).red, 10);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(10, 200).green, 200);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(10, 200).blue, 7);

    // Nothing came: nothing is read.
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(grabber.LastBandsRead(), 0);

    // Two pictures between grabs, each with its own damage: both changes arrive, and only their bands are read.
    picture.Paint(5, 20, 200, 0, 0);
    const std::vector<DamageRect> first = {{5, 20, 1, 1}};
    ASSERT_TRUE(picture.SendTo(source, &first));
    picture.Paint(6, 290, 0, 200, 0);
    picture.Paint(7, 150, 0, 0, 200); // outside every rectangle: the stream said it did not change
    const std::vector<DamageRect> second = {{6, 290, 1, 1}};
    ASSERT_TRUE(picture.SendTo(source, &second));
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(grabber.LastBandsRead(), 2);
    EXPECT_EQ(MarkedBands(grabber), 2);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(5, 20).red, 200);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(6, 290).green, 200);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(7, 150).blue, 7);

    // A picture shorter than the agreed size is refused and changes nothing.
    EXPECT_FALSE(source.TakeFrame(picture.bytes.data(), picture.bytes.size() - 9, picture.stride, nullptr));
    EXPECT_FALSE(source.TakeFrame(picture.bytes.data(), picture.bytes.size(), 64 * 4 - 1, nullptr));
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(grabber.LastBandsRead(), 0);
}

TEST(StreamCaptureSourceTest, ASizeChangeRebuildsAndALostStreamEndsTheGrabs) {
    StreamCaptureSource source;
    StillClock clock;
    BandGrabber grabber(source, clock);
    StreamPicture small(64, 100);
    ASSERT_TRUE(StartWith(source, small, StreamPixelFormat::kBgrx));
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);

    StreamPicture large(80, 200);
    ASSERT_TRUE(StartWith(source, large, StreamPixelFormat::kBgrx));
    bool sizeChanged = false;
    ASSERT_EQ(grabber.Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(sizeChanged);
    EXPECT_EQ(grabber.CurrentFrame().Width(), 80u);
    EXPECT_EQ(grabber.LastBandsRead(), 2);

    for (const auto& size : {std::pair{0, 10}, std::pair{10, -1}, std::pair{StreamCaptureSource::kMaxSide + 1, 10}}) {
        StreamCaptureSource refused;
        EXPECT_FALSE(refused.SetFormat(size.first, size.second, StreamPixelFormat::kBgrx));
        EXPECT_FALSE(refused.LostReason().empty());
    }

    source.MarkLost("the user stopped sharing");
    source.MarkLost("a later reason does not replace the first");
    EXPECT_EQ(source.LostReason(), "the user stopped sharing");
    EXPECT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kFailed);
    EXPECT_FALSE(grabber.Build());
}

// A stream of 64 x 300 (three bands) whose source runs on a clock of its own; the grabber's clock stands still, so
// its own full refresh never comes into it.
struct WholePictureFixture {
    StillClock streamClock{1000};
    StillClock grabClock;
    StreamCaptureSource source{streamClock};
    BandGrabber grabber{source, grabClock};
    StreamPicture picture{64, 300};

    bool Take(const std::vector<DamageRect>* damage) { return picture.SendTo(source, damage); }
    // The stream's first picture, taken and grabbed.
    void Prime() {
        ASSERT_TRUE(StartWith(source, picture, StreamPixelFormat::kRgbx));
        ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    }
};

// Damage says what changed since the stream's previous picture, which the capture may never have seen; a picture
// is taken whole when the one before it may be missing, and at least every kWholePictureMs. Each case: what
// happened before a picture whose damage names one pixel of two that changed.
TEST(StreamCaptureSourceTest, PicturesAreTakenWholeWhenTheDamageBeforeThemMayBeMissing) {
    using Fixture = WholePictureFixture;
    const std::vector<DamageRect> nothing;
    const struct {
        const char* name;
        bool primed; // a picture was taken and grabbed before
        std::function<void(Fixture&)> before;
        bool whole;
        int bandsRead;
    } cases[] = {
        {"the stream's first picture", false,
         [](Fixture& f) { ASSERT_TRUE(f.source.SetFormat(64, 300, StreamPixelFormat::kRgbx)); }, true, 3},
        {"the next picture", true, [](Fixture& f) { f.streamClock.now += 40; }, false, 1},
        {"just before a refresh is due", true,
         [](Fixture& f) { f.streamClock.now += StreamCaptureSource::kWholePictureMs - 1; }, false, 1},
        {"when a refresh is due", true, [](Fixture& f) { f.streamClock.now += StreamCaptureSource::kWholePictureMs; },
         true, 2},
        {"a refresh due across the clock's wrap", true,
         [&](Fixture& f) {
             f.streamClock.now = 0xFFFFF000u;
             ASSERT_TRUE(f.Take(nullptr)); // whole: the refresh counts from here
             ASSERT_EQ(f.grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
             f.streamClock.now += StreamCaptureSource::kWholePictureMs + 10;
         },
         true, 2},
        {"a refresh just taken", true,
         [&](Fixture& f) {
             f.streamClock.now += StreamCaptureSource::kWholePictureMs;
             ASSERT_TRUE(f.Take(&nothing));
             f.streamClock.now += 1;
         },
         false, 1},
        {"the same format agreed again", true,
         [](Fixture& f) { ASSERT_TRUE(f.source.SetFormat(64, 300, StreamPixelFormat::kRgbx)); }, true, 2},
        {"another format of the same size", true,
         [](Fixture& f) { ASSERT_TRUE(f.source.SetFormat(64, 300, StreamPixelFormat::kRgba)); }, true, 2},
        {"another size and back", true,
         [](Fixture& f) {
             ASSERT_TRUE(f.source.SetFormat(64, 200, StreamPixelFormat::kRgbx));
             StreamPicture small(64, 200);
             ASSERT_TRUE(small.SendTo(f.source));
             ASSERT_EQ(f.grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
             ASSERT_TRUE(f.source.SetFormat(64, 300, StreamPixelFormat::kRgbx));
         },
         true, 3},
        {"a restarted stream", true,
         [](Fixture& f) {
             f.source.Restart();
             ASSERT_TRUE(f.source.SetFormat(64, 300, StreamPixelFormat::kRgbx));
         },
         true, 3},
        {"a picture too short to take", true,
         [](Fixture& f) {
             EXPECT_FALSE(f.source.TakeFrame(f.picture.bytes.data(), f.picture.bytes.size(), 64 * 4 - 1, nullptr));
         },
         true, 2},
        {"a picture that went by unread", true, [](Fixture& f) { f.source.TakeWholeNext(); }, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.primed)
            f.Prime();
        c.before(f);
        f.picture.Paint(7, 150, 0, 0, 200); // changed, but no damage says so
        f.picture.Paint(6, 290, 0, 200, 0);
        const std::vector<DamageRect> named = {{6, 290, 1, 1}};
        ASSERT_TRUE(f.Take(&named));
        ASSERT_EQ(f.grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
        const CTPImage& frame = f.grabber.CurrentFrame();
        EXPECT_EQ(frame.GetPixel2(6, 290).green, 200);
        EXPECT_EQ(frame.GetPixel2(7, 150).blue, c.whole ? 200 : 7);
        EXPECT_EQ(frame.GetPixel2(10, 200).green, 200) << "a row no damage named";
        EXPECT_EQ(frame.GetPixel2(10, 20).blue, 7) << "a row no damage named";
        EXPECT_EQ(f.grabber.LastBandsRead(), c.bandsRead);
    }
}

// A refresh of a screen that did not change reads nothing on the capture thread; one that finds a row nobody
// named repairs that row's band alone.
TEST(StreamCaptureSourceTest, ARefreshMarksOnlyTheRowsThatDiffer) {
    WholePictureFixture f;
    f.Prime();
    const std::vector<DamageRect> nothing;
    // The second round shows that a refresh without differences leaves no marks behind and that
    // the next one is just as cheap.
    for (int refresh = 1; refresh <= 2; ++refresh) {
        f.streamClock.now += StreamCaptureSource::kWholePictureMs;
        ASSERT_TRUE(f.Take(&nothing));
        ASSERT_EQ(f.grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
        EXPECT_EQ(f.grabber.LastBandsRead(), 0) << "refresh " << refresh;
    }
    f.picture.Paint(30, 260, 250, 0, 0);
    f.streamClock.now += 40;
    ASSERT_TRUE(f.Take(&nothing)); // the change is lost on the way
    ASSERT_EQ(f.grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    // Still the background, whose red equals the column, 30. The empty damage was believed because
    // only 40 ms had passed since the last refresh.
    EXPECT_EQ(f.grabber.CurrentFrame().GetPixel2(30, 260).red, 30);
    f.streamClock.now += StreamCaptureSource::kWholePictureMs;
    ASSERT_TRUE(f.Take(&nothing));
    ASSERT_EQ(f.grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    // The picture has not been painted again since the lost change. The refresh finds row 260 by
    // comparing, and marks band 2 alone.
    EXPECT_EQ(f.grabber.CurrentFrame().GetPixel2(30, 260).red, 250);
    EXPECT_EQ(f.grabber.LastBandsRead(), 1);
    EXPECT_EQ(MarkedBands(f.grabber), 1);
}

TEST(StreamCaptureSourceTest, CursorMetadataIsDrawnAndEmbeddedCursorsAreLeftAlone) {
    StreamCaptureSource source;
    StillClock clock;
    BandGrabber grabber(source, clock);
    StreamPicture picture(64, 64);
    ASSERT_TRUE(StartWith(source, picture, StreamPixelFormat::kRgbx));
    const std::vector<uint8_t> white(4 * 4 * 4, 0xff);
    source.TakeCursor(CursorFromStreamBitmap(StreamPixelFormat::kBgra, white.data(), white.size(), 4, 4, 16, 1, 1));
    source.TakePointer(30, 40);
    grabber.RefreshCursor();
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(29, 39).blue, 255) << "top-left at the pointer minus the hot spot";
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(28, 39).blue, 7);

    // The pointer moves without any picture damage: the old place is repaired, the new one drawn.
    source.TakePointer(10, 10);
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(29, 39).blue, 7);
    EXPECT_EQ(grabber.CurrentFrame().GetPixel2(9, 9).blue, 255);

    source.ForgetPointer();
    int x = 0, y = 0;
    EXPECT_FALSE(source.PointerPosition(x, y));
    EXPECT_TRUE(source.QueryCursor().empty());
}

} // namespace
