// The switch between a fast capture source that may fail (desktop duplication) and one that always works (GDI),
// with sources of the test's own and a clock it moves; and the rows a duplication frame's rectangles mark.
#include "common/capture/DuplicatedFrameDamage.h"
#include "common/capture/FallbackCaptureSource.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using State = SwitchableCaptureSource::State;

// A source whose pixels are all one value, so a grab shows which source answered.
class Pictures : public SwitchableCaptureSource {
public:
    explicit Pictures(uint8_t mark) : m_mark(mark) {}
    State state = State::Ready;
    bool reopenWorks = true;
    bool buildWorks = true;
    int reopens = 0;
    int builds = 0;
    int frames = 0;
    int lastWidth = 0, lastHeight = 0, lastLeft = 0, lastTop = 0;
    DamageRows damage;

    State CurrentState() const override { return state; }
    // Counts failed attempts too. A failure leaves the state as it was, so a lost source stays
    // lost until a reopen works.
    bool Reopen() override {
        ++reopens;
        if (reopenWorks)
            state = State::Ready;
        return reopenWorks;
    }
    bool DesktopSize(int& w, int& h) override {
        w = 64;
        h = 32;
        return true;
    }
    bool BuildSurfaces(int w, int h) override { return BuildSurfacesAt(0, 0, w, h); }
    // The rectangle is recorded and the pixels are filled even when the build is set to fail, so a
    // test can still see what was asked for.
    bool BuildSurfacesAt(int left, int top, int w, int h) override {
        ++builds;
        lastLeft = left;
        lastTop = top;
        lastWidth = w;
        lastHeight = h;
        m_pixels.assign(size_t(w) * size_t(h), CPixel{m_mark, m_mark, m_mark, 0});
        damage.Reset(h);
        return buildWorks;
    }
    void BeginFrame(int) override { ++frames; }
    const DamageRows* FrameDamage() override { return &damage; }
    // Gives null unless the source is ready and built, which is how a failed grab looks to the
    // caller. Rows are lastWidth pixels apart: at width 64, row 16 starts at pixel 1024.
    CPixel* GrabRows(int top, int) override {
        if (state != State::Ready || m_pixels.empty())
            return nullptr;
        return m_pixels.data() + size_t(top) * size_t(lastWidth);
    }
    bool PointerPosition(int& x, int& y) override {
        x = y = m_mark;
        return true;
    }
    CursorImage QueryCursor() override { return {}; }
    int ProcessorCount() override { return 1; }

private:
    uint8_t m_mark;
    std::vector<CPixel> m_pixels;
};

// The source owns both pictures; fast and slow only point into it, so they are valid as long as
// the rig is. The clock function holds this, so a rig must stay where it was constructed.
struct Rig {
    std::chrono::steady_clock::time_point now{};
    Pictures* fast = nullptr;
    Pictures* slow = nullptr;
    std::unique_ptr<FallbackCaptureSource> source;

    explicit Rig(State fastState = State::Ready) {
        auto f = std::make_unique<Pictures>(1);
        // Set before the pictures are handed over, so the state is already in place when the
        // switching source first looks at it.
        f->state = fastState;
        auto s = std::make_unique<Pictures>(2);
        fast = f.get();
        slow = s.get();
        source = std::make_unique<FallbackCaptureSource>(std::move(f), std::move(s), [this] { return now; });
        // This first build counts: with a ready fast source, fast->builds is 1 before any frame.
        source->BuildSurfacesAt(0, 0, 64, 32);
    }
    // Which source's pixels one frame shows: 1 fast, 2 fallback, 0 none.
    int Frame() {
        // The order of a real frame: begin, ask for damage, then grab. Any of the blue, green and
        // red values would do, since all hold the mark.
        source->BeginFrame(16);
        source->FrameDamage();
        const CPixel* p = source->GrabRows(0, 16);
        return p ? p->blue : 0;
    }
};

TEST(FallbackCaptureSource, TheFastSourceServesWhileItIsReady) {
    Rig rig;
    EXPECT_TRUE(rig.source->UsingFast());
    EXPECT_EQ(rig.Frame(), 1);
    EXPECT_EQ(rig.Frame(), 1);
    EXPECT_EQ(rig.source->Switches(), 0);
    EXPECT_EQ(rig.slow->builds, 0) << "the fallback makes no surfaces it does not need";
}

TEST(FallbackCaptureSource, AnUnavailableFastSourceLeavesTheFallbackFromTheStart) {
    Rig rig(State::Unavailable);
    EXPECT_FALSE(rig.source->UsingFast());
    EXPECT_EQ(rig.Frame(), 2);
    EXPECT_EQ(rig.slow->lastWidth, 64);
}

TEST(FallbackCaptureSource, LostAccessIsReopenedInPlace) {
    Rig rig;
    rig.Frame();
    rig.fast->state = State::Lost;
    EXPECT_EQ(rig.Frame(), 1) << "reopened at once, the frame still comes from the fast source";
    EXPECT_EQ(rig.fast->reopens, 1);
    // One build from the rig and one after the reopening. Reopening in place is not counted as a
    // switch.
    EXPECT_EQ(rig.fast->builds, 2) << "its surfaces are made again for the same rectangle";
    EXPECT_EQ(rig.source->Switches(), 0);
}

TEST(FallbackCaptureSource, AccessThatStaysLostSwitchesToTheFallback) {
    Rig rig;
    rig.Frame();
    rig.fast->state = State::Lost;
    // Reopen now returns false and the state stays Lost, so all the attempts are used up within
    // the next frame, which the fallback still answers.
    rig.fast->reopenWorks = false;
    EXPECT_EQ(rig.Frame(), 2);
    EXPECT_EQ(rig.fast->reopens, FallbackCaptureSource::kReopenAttempts);
    EXPECT_FALSE(rig.source->UsingFast());
    EXPECT_EQ(rig.source->Switches(), 1);
    EXPECT_EQ(rig.slow->lastWidth, 64) << "the fallback's surfaces are for the same rectangle";
    EXPECT_EQ(rig.slow->lastHeight, 32);
}

TEST(FallbackCaptureSource, AGrabThatFailsMidFrameIsAnsweredByTheFallback) {
    Rig rig;
    rig.source->BeginFrame(16);
    // The state changes after BeginFrame, so only the grab itself can notice. The fallback has to
    // be built and grabbed from inside that same GrabRows call.
    rig.fast->state = State::Unavailable;
    const CPixel* p = rig.source->GrabRows(0, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->blue, 2);
}

TEST(FallbackCaptureSource, TheFastSourceIsTriedAgainAfterTheInterval) {
    Rig rig(State::Unavailable);
    rig.fast->reopenWorks = false;
    EXPECT_EQ(rig.Frame(), 2);
    // One millisecond short of the interval; the next step lands exactly on it, and that is
    // already late enough for a retry.
    rig.now += FallbackCaptureSource::kRetryInterval - 1ms;
    rig.Frame();
    EXPECT_EQ(rig.fast->reopens, 0) << "not before the interval";
    rig.now += 1ms;
    EXPECT_EQ(rig.Frame(), 2);
    // A retry is a single Reopen call, and its failure leaves the fallback serving.
    EXPECT_EQ(rig.fast->reopens, 1);
    rig.fast->reopenWorks = true;
    rig.now += FallbackCaptureSource::kRetryInterval;
    EXPECT_EQ(rig.Frame(), 1) << "back on the fast source once it opens";
    // Starting on the fallback is not a switch; only the return to the fast source is counted.
    EXPECT_EQ(rig.source->Switches(), 1);
}

TEST(FallbackCaptureSource, EveryFirstFrameAfterASwitchComparesAllRows) {
    Rig rig;
    rig.source->BeginFrame(16);
    // Null damage means that nothing is known about the rows, so all must be compared. New
    // surfaces have no earlier frame that damage could refer to.
    EXPECT_EQ(rig.source->FrameDamage(), nullptr) << "the first frame after a build";
    rig.source->BeginFrame(16);
    EXPECT_NE(rig.source->FrameDamage(), nullptr) << "then the source's own damage";
    rig.fast->state = State::Unavailable;
    // BeginFrame moves to the fallback here, whose damage says nothing about how its pixels differ
    // from the fast source's last frame.
    rig.source->BeginFrame(16);
    EXPECT_EQ(rig.source->FrameDamage(), nullptr) << "the first frame of the fallback";
}

TEST(FallbackCaptureSource, AFastSourceThatCannotBuildTheRectangleLeavesItToTheFallback) {
    Rig rig;
    rig.fast->buildWorks = false;
    // The build as a whole succeeds because the fallback takes the same rectangle, offset
    // included.
    EXPECT_TRUE(rig.source->BuildSurfacesAt(10, 5, 32, 16));
    EXPECT_FALSE(rig.source->UsingFast());
    EXPECT_EQ(rig.slow->lastLeft, 10);
    EXPECT_EQ(rig.slow->lastTop, 5);
    EXPECT_EQ(rig.Frame(), 2);
}

TEST(FallbackCaptureSource, WithoutAFastSourceTheFallbackServesAlone) {
    std::chrono::steady_clock::time_point now{};
    auto slow = std::make_unique<Pictures>(2);
    FallbackCaptureSource source(nullptr, std::move(slow), [&] { return now; });
    source.BuildSurfaces(64, 32);
    // Well past the time for a retry, so the frame also shows that no reopening is attempted on
    // the absent fast source.
    now += FallbackCaptureSource::kRetryInterval * 2;
    source.BeginFrame(16);
    const CPixel* p = source.GrabRows(0, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->blue, 2);
}

// Rows marked by one duplication frame on a 100 x 40 desktop, as a string of '#' (changed) and '.'.
std::string MarkedRows(const DuplicatedFrameInfo& frame, int originX = 0, int originY = 0) {
    DamageRows rows;
    rows.Reset(40);
    MarkDuplicatedFrame(frame, 100, rows, originX, originY);
    std::string out;
    for (int y = 0; y < 40; ++y)
        out += rows.AnyInRows(y, 1) ? '#' : '.';
    return out;
}

// The end is exclusive: Rows(2, 5) marks rows 2, 3 and 4, and Rows(0, 0) marks none.
std::string Rows(int from, int to) {
    std::string out(40, '.');
    for (int y = from; y < to; ++y)
        out[size_t(y)] = '#';
    return out;
}

TEST(DuplicatedFrameDamage, RectanglesBecomeRows) {
    DuplicatedFrameInfo dirty;
    dirty.metadataRead = true;
    // Left, top, right, bottom, with right and bottom exclusive. The columns do not matter beyond
    // being inside the desktop, since damage is kept per row.
    dirty.dirty = {{10, 2, 20, 5}};
    EXPECT_EQ(MarkedRows(dirty), Rows(2, 5));

    DuplicatedFrameInfo moved;
    moved.metadataRead = true;
    // The source point comes first, then the rectangle it was moved to. The height of 2 comes from
    // the target, so rows 30 and 31 are marked along with 10 and 11.
    moved.moves = {{0, 30, {0, 10, 50, 12}}}; // rows 30..31 copied up to rows 10..11
    std::string both = Rows(10, 12);
    both.replace(30, 2, "##");
    EXPECT_EQ(MarkedRows(moved), both) << "the rows it left and the rows it covers";

    DuplicatedFrameInfo outside;
    outside.metadataRead = true;
    // The first is cut from 90 to the desktop's 40 rows, the second lies wholly above it, and the
    // third has equal left and right edges.
    outside.dirty = {{0, 38, 10, 90}, {0, -20, 10, -5}, {5, 5, 5, 9}};
    EXPECT_EQ(MarkedRows(outside), Rows(38, 40)) << "clipped to the desktop; an empty rectangle marks nothing";

    DuplicatedFrameInfo monitor;
    monitor.metadataRead = true;
    // The origin is subtracted before clipping: 1090 - 1080 = 10 and 1095 - 1080 = 15. Clipping
    // first would lose the rectangle.
    monitor.dirty = {{1930, 1090, 1940, 1095}};
    EXPECT_EQ(MarkedRows(monitor, 1920, 1080), Rows(10, 15)) << "in the grabbed monitor's coordinates";
}

TEST(DuplicatedFrameDamage, FramesWithoutUsableMetadataCountAsAllChanged) {
    DuplicatedFrameInfo unread;
    // metadataRead is still false, so this small rectangle cannot be taken as the full list of
    // changes and all 40 rows are marked.
    unread.dirty = {{0, 0, 1, 1}};
    EXPECT_EQ(MarkedRows(unread), Rows(0, 40));
    DuplicatedFrameInfo whole;
    whole.metadataRead = true;
    whole.wholeImageNew = true;
    EXPECT_EQ(MarkedRows(whole), Rows(0, 40));
    DuplicatedFrameInfo nothing;
    // Metadata that was read and lists no rectangles is a real answer, unlike metadata that was
    // not read, so no row is marked.
    nothing.metadataRead = true;
    EXPECT_EQ(MarkedRows(nothing), Rows(0, 0)) << "a frame that changed only the pointer";
}

} // namespace
