// The banded screen grab against a real X server (Xvfb) with content drawn by the test: band split, pixels,
// change map, full refresh, the cursor across a band boundary, a RandR size change, the plain GetImage path and
// the error without a display.

#include "common/capture/BandGrabber.h"
#include "platform/x11/XcbCaptureSource.h"
#include "tests/support/TestClocks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/x11/XDrawing.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using testsupport::ManualClock;
using testsupport::XDrawing;
using testsupport::XvfbServer;

namespace {

// Passes everything to the real backend and notes which rows each band asked for.
class RecordingSource final : public CaptureSource {
public:
    // Keeps only a reference, so the real source must outlive the recorder; the fixture ensures
    // this by declaring m_source before m_recorder.
    explicit RecordingSource(CaptureSource& real) : m_real(real) {}
    bool DesktopSize(int& w, int& h) override { return m_real.DesktopSize(w, h); }
    bool BuildSurfaces(int w, int h) override { return m_real.BuildSurfaces(w, h); }
    void BeginFrame(int bandRows) override { m_real.BeginFrame(bandRows); }
    // The request is noted before it is forwarded, so a band whose grab fails is listed too. The
    // list grows from grab to grab until the fixture's Grab() clears it.
    CPixel* GrabRows(int top, int rows) override {
        bands.emplace_back(top, rows);
        return m_real.GrabRows(top, rows);
    }
    bool PointerPosition(int& x, int& y) override { return m_real.PointerPosition(x, y); }
    CursorImage QueryCursor() override { return m_real.QueryCursor(); }
    int ProcessorCount() override { return m_real.ProcessorCount(); }
    std::vector<std::pair<int, int>> bands;

private:
    CaptureSource& m_real;
};

uint32_t Rgb(const CPixel& p) {
    return uint32_t(p.red) << 16 | uint32_t(p.green) << 8 | p.blue;
}

// Lists the indexes of the nonzero entries in ascending order, so the result compares directly
// with Range(). A band owns eight consecutive entries: band b has 8 * b to 8 * b + 7.
std::vector<int> MarkedEntries(const uint8_t* map) {
    std::vector<int> marked;
    for (int i = 0; i < BandGrabber::kChangeMapSize; ++i)
        if (map[i])
            marked.push_back(i);
    return marked;
}

// Both ends are included: Range(16, 23) holds the eight entries of band 2.
std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

// Gives each test its own X server, a drawing connection and a grabber that reaches the server
// through the recorder. Members are destroyed in reverse order, so the grabber goes before the
// objects it refers to and the server goes last.
class ScreenGrabTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_xvfb.ok()) << "Xvfb did not start";
        m_draw = std::make_unique<XDrawing>(m_xvfb.display());
        ASSERT_TRUE(m_draw->ok());
        std::string error;
        m_source = XcbCaptureSource::Open(m_xvfb.display().c_str(), &error);
        ASSERT_TRUE(m_source) << error;
        m_recorder = std::make_unique<RecordingSource>(*m_source);
        m_grabber = std::make_unique<BandGrabber>(*m_recorder, m_clock);
        // Known content and the pointer in a corner, away from what the tests look at.
        m_draw->Fill(0, 0, 1920, 1080, 0x204060);
        m_draw->MovePointer(1900, 5);
    }

    // Moves the clock on 100 ms, so successive grabs stay well inside the full refresh interval
    // and are compared. Clearing the bands first leaves only this grab's requests in the recorder.
    BandGrabber::Result Grab(bool* sizeChanged = nullptr) {
        m_recorder->bands.clear();
        m_clock.now += 100;
        return m_grabber->Grab(sizeChanged);
    }

    XvfbServer m_xvfb{1920, 1080};
    ManualClock m_clock;
    std::unique_ptr<XDrawing> m_draw;
    std::unique_ptr<XcbCaptureSource> m_source;
    std::unique_ptr<RecordingSource> m_recorder;
    std::unique_ptr<BandGrabber> m_grabber;
};

// 1080 rows are 8 * 128 + 56, hence nine requests, the last from row 1024. The frame is 1088 rows
// high, so eight rows below the desktop have to be padding.
TEST_F(ScreenGrabTest, GrabsA1080RowDesktopInEightBandsAndOneOf56Rows) {
    EXPECT_TRUE(m_source->UsesSharedMemory());
    // Covers columns 100 to 149 of rows 1075 to 1079, so (120, 1079) lies inside the red and (99,
    // 1079) just left of it. That checks the end of the short band, where a wrong row count or
    // offset would show.
    m_draw->Fill(100, 1075, 50, 5, 0xFF0000); // the last five desktop rows
    bool sizeChanged = false;
    ASSERT_EQ(Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(sizeChanged); // the first grab builds the surfaces

    std::vector<std::pair<int, int>> expected;
    for (int j = 0; j < 8; ++j)
        expected.emplace_back(128 * j, 128);
    expected.emplace_back(1024, 56);
    EXPECT_EQ(m_recorder->bands, expected);

    const CTPImage& frame = m_grabber->CurrentFrame();
    ASSERT_EQ(frame.Width(), 1920u);
    ASSERT_EQ(frame.Height(), 1088u);
    EXPECT_EQ(Rgb(frame.GetPixel2(0, 0)), 0x204060u);
    EXPECT_EQ(Rgb(frame.GetPixel2(120, 1079)), 0xFF0000u);
    EXPECT_EQ(Rgb(frame.GetPixel2(99, 1079)), 0x204060u);
    for (int y = 1080; y < 1088; ++y)
        for (int x = 0; x < 1920; x += 97)
            ASSERT_EQ(frame.GetPixel(x, y), 0u) << "padding row " << y;
    // No previous frame: everything is marked, including all of band 8's entries.
    EXPECT_EQ(MarkedEntries(m_grabber->ChangeMap()), Range(0, 71));
    EXPECT_FALSE(m_grabber->LastGrabCompared());
}

// The first grab has nothing to compare with, so the second is the earliest that can report an
// unchanged screen.
TEST_F(ScreenGrabTest, MarksOnlyTheBandOfAChangedRowAndNothingOnAnUnchangedScreen) {
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(m_grabber->LastGrabCompared());
    EXPECT_TRUE(MarkedEntries(m_grabber->ChangeMap()).empty());

    // A single pixel is enough: row 300 is in band 300 / 128 = 2, whose entries are 16 to 23. All
    // eight are marked, whatever the column of the change.
    m_draw->Fill(500, 300, 1, 1, 0x00FF00);
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    EXPECT_EQ(MarkedEntries(m_grabber->ChangeMap()), Range(16, 23));
    // The changed row went into the previous frame, so the next grab finds nothing new.
    EXPECT_EQ(Rgb(m_grabber->PreviousFrame().GetPixel2(500, 300)), 0x00FF00u);
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(MarkedEntries(m_grabber->ChangeMap()).empty());
}

TEST_F(ScreenGrabTest, MarksEveryBandOnceTheFullRefreshIntervalHasPassed) {
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed); // full refresh at t
    const uint32_t refreshedAt = m_clock.now;
    m_clock.now = refreshedAt + BandGrabber::kFullRefreshMs - 100; // Grab() adds 100: exactly 8000 ms later
    ASSERT_EQ(m_grabber->Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(m_grabber->LastGrabCompared());
    EXPECT_TRUE(MarkedEntries(m_grabber->ChangeMap()).empty());
    // The time is counted from the first grab, not from the compared grab in between. A full
    // refresh here therefore shows that a compared grab does not restart the interval.
    m_clock.now = refreshedAt + BandGrabber::kFullRefreshMs + 1;
    ASSERT_EQ(m_grabber->Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_FALSE(m_grabber->LastGrabCompared());
    EXPECT_EQ(MarkedEntries(m_grabber->ChangeMap()), Range(0, 71));
    // A full refresh must leave a usable previous frame behind, so this grab compares again and
    // finds nothing.
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(MarkedEntries(m_grabber->ChangeMap()).empty());
}

TEST_F(ScreenGrabTest, DrawsACursorAcrossABandBoundaryIntoBothBands) {
    m_draw->SetSolidCursor(32, 32, 4, 6, 0xFFFF, 0, 0);
    // With the hot spot at (4, 6), a pointer at (404, 114) puts the cursor's top left corner at
    // (400, 108). It covers columns 400 to 431 and rows 108 to 139: 20 rows in band 0 and 12 in
    // band 1.
    m_draw->MovePointer(404, 128 - 20 + 6); // the cursor's top 20 rows above the boundary of bands 0 and 1
    m_grabber->RefreshCursor();
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    const CTPImage& frame = m_grabber->CurrentFrame();
    // The first and last cursor row in each of the two bands; the checks after the loop look at
    // the pixels just outside the edges.
    for (int y : {108, 127, 128, 139})
        EXPECT_EQ(Rgb(frame.GetPixel2(415, y)), 0xFF0000u) << "row " << y;
    EXPECT_EQ(Rgb(frame.GetPixel2(415, 107)), 0x204060u);
    EXPECT_EQ(Rgb(frame.GetPixel2(415, 140)), 0x204060u);
    EXPECT_EQ(Rgb(frame.GetPixel2(399, 120)), 0x204060u);
    EXPECT_EQ(Rgb(frame.GetPixel2(431, 120)), 0xFF0000u);
    EXPECT_EQ(Rgb(frame.GetPixel2(432, 120)), 0x204060u);

    // Moving the cursor within the screen changes the bands it leaves and enters, and only those.
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    // The cursor now covers rows 594 to 625, all in band 4 (rows 512 to 639), entries 32 to 39.
    // Leaving rows 108 to 139 marks bands 0 and 1, entries 0 to 15. RefreshCursor() is not called,
    // so the grab itself has to pick up the new position.
    m_draw->MovePointer(404, 600);
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    std::vector<int> expected = Range(0, 15);
    for (int e : Range(32, 39))
        expected.push_back(e);
    EXPECT_EQ(MarkedEntries(m_grabber->ChangeMap()), expected);
}

TEST_F(ScreenGrabTest, DrawsTheCursorOfWhicheverProgramOwnsTheWindowUnderThePointer) {
    m_draw->SetSolidCursor(32, 32, 0, 0, 0xFFFF, 0, 0); // red on the desktop
    // A second connection to the same server stands in for another program, so the green cursor
    // belongs to a different client than the red one.
    testsupport::XDrawing other(m_xvfb.display());
    ASSERT_TRUE(other.ok());
    other.OpenWindowWithSolidCursor(1000, 500, 300, 200, 0xFFFFFF, 12, 0, 0xFFFF, 0); // green over its window

    // The pointer has to move before the refresh, because the X server chooses the cursor by the
    // window under the pointer.
    m_draw->MovePointer(1100, 600);
    m_grabber->RefreshCursor();
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    const CTPImage& frame = m_grabber->CurrentFrame();
    EXPECT_EQ(Rgb(frame.GetPixel2(1105, 605)), 0x00FF00u);
    EXPECT_EQ(Rgb(frame.GetPixel2(1112, 605)), 0xFFFFFFu); // the window itself, past the 12-pixel cursor

    m_draw->MovePointer(200, 200);
    m_grabber->RefreshCursor();
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    // Column and row 220 are 20 pixels from the pointer, beyond the reach of the 12-pixel cursor,
    // so red here proves that the 32-pixel shape is back. The next check shows the window's white
    // where the green cursor was.
    EXPECT_EQ(Rgb(frame.GetPixel2(220, 220)), 0xFF0000u);
    EXPECT_EQ(Rgb(frame.GetPixel2(1105, 605)), 0xFFFFFFu);
}

TEST_F(ScreenGrabTest, ARandrSizeChangeRebuildsAtTheNextGrabWithoutCompare) {
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    const std::string xrandr = "DISPLAY=" + m_xvfb.display() + " xrandr ";
    // The steps are joined by && because each needs the one before it, and a failure of any makes
    // the result nonzero. DISPLAY is repeated since such an assignment holds for one command only.
    ASSERT_EQ(testsupport::RunCommand(xrandr + "--newmode 1024x768_t 60 1024 1025 1026 1027 768 769 770 771 && " +
                                      xrandr + "--addmode screen 1024x768_t && " + xrandr +
                                      "--output screen --mode 1024x768_t 2>&1"),
              0);
    m_draw->Fill(0, 0, 1024, 768, 0x405060);

    // Nothing tells the grabber about the new size; it has to notice by itself. 768 rows are
    // exactly six bands of 128, so there is no short band and no padding, and 6 * 8 entries are
    // marked.
    bool sizeChanged = false;
    ASSERT_EQ(Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
    EXPECT_TRUE(sizeChanged);
    EXPECT_FALSE(m_grabber->LastGrabCompared());
    EXPECT_EQ(m_grabber->CurrentFrame().Width(), 1024u);
    EXPECT_EQ(m_grabber->CurrentFrame().Height(), 768u);
    std::vector<std::pair<int, int>> expected;
    for (int j = 0; j < 6; ++j)
        expected.emplace_back(128 * j, 128);
    EXPECT_EQ(m_recorder->bands, expected);
    EXPECT_EQ(MarkedEntries(m_grabber->ChangeMap()), Range(0, 47));
    EXPECT_EQ(Rgb(m_grabber->CurrentFrame().GetPixel2(1000, 700)), 0x405060u);

    // sizeChanged is still true from the grab before, so this also checks that Grab() writes false
    // when the size is unchanged.
    ASSERT_EQ(Grab(&sizeChanged), BandGrabber::Result::kGrabbed);
    EXPECT_FALSE(sizeChanged);
    EXPECT_TRUE(m_grabber->LastGrabCompared());
    EXPECT_TRUE(MarkedEntries(m_grabber->ChangeMap()).empty());
}

TEST_F(ScreenGrabTest, PlainGetImageGrabsTheSamePixelsAsSharedMemory) {
    m_draw->Fill(0, 0, 960, 540, 0x112233);
    m_draw->Fill(960, 540, 960, 540, 0xFFEEDD);
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    CTPImage shared;
    // A copy is needed because the next grab replaces the contents of the current frame.
    ASSERT_EQ(shared.DuplicateFrom(&m_grabber->CurrentFrame()), 1);

    m_source->DisableSharedMemory();
    ASSERT_FALSE(m_source->UsesSharedMemory());
    // Rebuilds the source's surfaces at the same size behind the grabber's back. The grabber sees
    // no size change and compares the plain grab with the shared memory one, which is why the map
    // must come out empty below.
    ASSERT_TRUE(m_source->BuildSurfaces(1920, 1080));
    ASSERT_EQ(Grab(), BandGrabber::Result::kGrabbed);
    const CTPImage& plain = m_grabber->CurrentFrame();
    ASSERT_EQ(plain.Height(), shared.Height());
    for (uint32_t y = 0; y < plain.Height(); ++y)
        for (uint32_t x = 0; x < plain.Width(); ++x)
            ASSERT_EQ(plain.GetPixel2(x, y), shared.GetPixel2(x, y)) << x << "," << y;
    EXPECT_TRUE(MarkedEntries(m_grabber->ChangeMap()).empty());
}

// Holds the server through a pointer so that it can be ended in the middle of the test, while the
// source and the grabber live on.
TEST(ScreenSourceTest, AGrabFailsCleanlyOnceTheXServerIsGone) {
    auto xvfb = std::make_unique<XvfbServer>(320, 200);
    ASSERT_TRUE(xvfb->ok());
    std::string error;
    auto source = XcbCaptureSource::Open(xvfb->display().c_str(), &error);
    ASSERT_TRUE(source) << error;
    ManualClock clock;
    BandGrabber grabber(*source, clock);
    ASSERT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    xvfb.reset();
    // Repeated because later grabs start from the state a failed one left. The kind of failure is
    // left open here; only after Build() has failed must it be kNoSurfaces.
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(grabber.Grab(nullptr), BandGrabber::Result::kGrabbed);
    EXPECT_FALSE(grabber.Build());
    EXPECT_EQ(grabber.Grab(nullptr), BandGrabber::Result::kNoSurfaces);
}

// Relies on no server running as display 4077. The message must name the display that was asked
// for.
TEST(ScreenSourceTest, ReportsAClearErrorWithoutADisplay) {
    std::string error;
    EXPECT_EQ(XcbCaptureSource::Open(":4077", &error), nullptr);
    EXPECT_NE(error.find("cannot open X display \":4077\""), std::string::npos) << error;
}

} // namespace
