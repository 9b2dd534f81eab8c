// Composition of channel pictures into a window-sized image with Qt's raster painter (offscreen platform): the
// layouts, the black quarter, labels drawn over the pictures, the selected channel, padding rows, aspect bars and
// stretching, 1:1 drawing.
#include "common/image/CTPImage.h"
#include "station/ChannelComposer.h"
#include "station/ChannelLayout.h"
#include "station/ChannelPictures.h"
#include "station/LabelRenderer.h"

#include "tests/support/MessageBoxCatcher.h"
#include "tests/support/QtTestApp.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <deque>
#include <gtest/gtest.h>
#include <initializer_list>
#include <mutex>

namespace {

// The alpha byte is 0xFF because a Format_RGB32 image reads back opaque, so pixel() can be
// compared with this value as a whole. None of the colours given to AddChannel equals it, so
// finding it means that nothing was painted there.
constexpr QRgb kUntouched = 0xFFFF00FF;

// Holds what a ComposedChannel points at. The label and labelName outlive a single composition,
// which is how a test can see whether a label was built, kept or built again.
struct TestChannel {
    ChannelPictures pictures;
    CTPImage label;
    std::string labelName;
    std::string name = "presenter";
    std::string sign;
};

// CPixel is filled in the order blue, green, red, alpha, the reverse of qRgb's arguments. A failed
// ASSERT leaves just this function, so the caller goes on and publishes whatever the picture then
// holds.
void FillFrame(CTPImage& img, uint32_t w, uint32_t h, QRgb colour) {
    ASSERT_EQ(0u, img.Create(w, h));
    const CPixel p{uint8_t(qBlue(colour)), uint8_t(qGreen(colour)), uint8_t(qRed(colour)), 0};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            img.PutPixel(int(x), int(y), p);
}

// A pixel the composed window must have.
struct Expected {
    int x, y;
    QRgb colour;
};

// Compares the whole QRgb including alpha, so expected colours must be opaque, as qRgb makes them.
void ExpectPixels(const QImage& window, std::initializer_list<Expected> pixels) {
    for (const Expected& e : pixels)
        EXPECT_EQ(e.colour, window.pixel(e.x, e.y)) << "at " << e.x << "," << e.y;
}

// Publishes a picture as the decode thread does: written into the back picture, then swapped to the front.
template <class Paint> void Publish(ChannelPictures& pictures, Paint paint) {
    // Prepare has to come before Back is painted: tests that publish a second time paint a few
    // pixels and count on the rest of the last published picture being there already.
    pictures.Prepare();
    paint(pictures.Back());
    pictures.Publish(nullptr);
}

class CompositionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before the first QFont is made and before text is
        // measured or painted.
        testsupport::EnsureApp<QApplication>();
        // If the machine lacks this font Qt substitutes another, so the tests take label sizes
        // from the metrics of this same font and not from fixed numbers.
        m_font = QFont(QStringLiteral("Tahoma"));
        m_font.setPointSize(8);
    }

    TestChannel& AddChannel(uint32_t w, uint32_t h, QRgb colour) {
        // A deque keeps references to its elements valid when more are appended, so a test may
        // hold the returned channel while adding others. Clearing m_channels ends that.
        TestChannel& c = m_channels.emplace_back();
        // Width 0 publishes nothing, which gives a channel that has connected but has no picture
        // yet.
        if (w)
            Publish(c.pictures, [&](CTPImage& img) { FillFrame(img, w, h, colour); });
        return c;
    }

    // Composes into an image of the given size, prefilled so untouched pixels show.
    bool Compose(QImage& out, int selected = -1, bool labels = true, bool stretch = false) {
        // Built anew for each composition, so a name or sign changed between two calls is picked
        // up, while the pictures and labels are passed as pointers and carry over.
        std::vector<ComposedChannel> list;
        for (TestChannel& c : m_channels)
            list.push_back({&c.pictures, &c.label, &c.labelName, c.name, c.sign});
        // The painter is destroyed when this function returns, so painting on the image has ended
        // before a test reads its pixels.
        QPainter p(&out);
        CompositionOptions options;
        options.labels = labels;
        options.stretch = stretch;
        return ComposeChannels(p, out.rect(), list, selected, m_font, options);
    }

    static QImage Window(int w, int h) {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(kUntouched);
        return img;
    }

    QFont m_font;
    std::deque<TestChannel> m_channels;
};

} // namespace

TEST_F(CompositionTest, ThreeChannelsFillThreeQuartersAndTheFourthIsBlack) {
    AddChannel(800, 600, qRgb(200, 0, 0));
    AddChannel(800, 600, qRgb(0, 200, 0));
    AddChannel(800, 600, qRgb(0, 0, 200));
    // Each area is 512 x 384, the same 4 : 3 shape as the 800 x 600 pictures, so they fill their
    // areas without bars and the edge pixels checked below must have the picture's colour.
    QImage win = Window(1024, 768);
    ASSERT_TRUE(Compose(win));
    const QRgb red = qRgb(200, 0, 0), green = qRgb(0, 200, 0), blue = qRgb(0, 0, 200), black = qRgb(0, 0, 0);
    ExpectPixels(win, {{256, 300, red},
                       {768, 300, green},
                       {256, 600, blue},
                       {512, 384, black},
                       {1023, 767, black},
                       {700, 500, black},
                       // The edges of the areas: (0,0,512,384) ends at column 511 and row 383.
                       {511, 383, red},
                       {512, 383, green},
                       {511, 384, blue}});
}

TEST_F(CompositionTest, TwoAndFourChannels) {
    AddChannel(640, 480, qRgb(10, 20, 30));
    AddChannel(640, 480, qRgb(40, 50, 60));
    QImage two = Window(1000, 500);
    // Each half is 500 x 500, where a 4 : 3 picture would leave bars above and below. Stretching
    // fills the area, so row 499 can show where the two halves meet.
    ASSERT_TRUE(Compose(two, -1, true, true));
    ExpectPixels(two, {{499, 499, qRgb(10, 20, 30)}, {500, 499, qRgb(40, 50, 60)}});

    AddChannel(640, 480, qRgb(70, 80, 90));
    AddChannel(640, 480, qRgb(100, 110, 120));
    QImage four = Window(1000, 501);
    ASSERT_TRUE(Compose(four, -1, true, true));
    ExpectPixels(four, {{10, 249, qRgb(10, 20, 30)},
                        {999, 500, qRgb(100, 110, 120)},
                        {10, 400, qRgb(70, 80, 90)},
                        // Odd height: row 250 belongs to both rows of areas; the lower areas are drawn last.
                        {10, 250, qRgb(70, 80, 90)}});
}

TEST_F(CompositionTest, OnlyTheChosenSlotsAreDrawn) {
    // The window draws only the areas with a new frame; the others keep what they show.
    AddChannel(400, 300, qRgb(200, 0, 0));
    AddChannel(400, 300, qRgb(0, 200, 0));
    AddChannel(400, 300, qRgb(0, 0, 200));
    QImage win = Window(800, 600);
    std::vector<ComposedChannel> list;
    for (TestChannel& c : m_channels)
        list.push_back({&c.pictures, &c.label, &c.labelName, c.name, c.sign});
    CompositionOptions options;
    // One flag per slot, in the order of the list: here the top right area alone is drawn.
    options.only = {false, true, false};
    {
        // The inner block ends the painter before the window's pixels are read.
        QPainter p(&win);
        ASSERT_TRUE(ComposeChannels(p, win.rect(), list, -1, m_font, options));
    }
    ExpectPixels(win, {{200, 150, kUntouched},
                       {600, 150, qRgb(0, 200, 0)},
                       {200, 450, kUntouched},
                       // The black quarter is drawn with a full composition only.
                       {600, 450, kUntouched}});
    // The arguments after the window are the channel count, the selected slot (-1 for none) and
    // the slot asked for. With slot 2 selected it gets the whole window and slot 1 gets an empty
    // rectangle.
    EXPECT_EQ(QRect(400, 0, 400, 300), ChannelArea(win.rect(), 3, -1, 1));
    EXPECT_EQ(QRect(0, 0, 800, 600), ChannelArea(win.rect(), 3, 2, 2));
    EXPECT_TRUE(ChannelArea(win.rect(), 3, 2, 1).isEmpty());
}

TEST_F(CompositionTest, NothingIsDrawnUntilSlotZeroHasAPicture) {
    AddChannel(0, 0, 0);
    AddChannel(800, 600, qRgb(0, 200, 0));
    QImage win = Window(400, 300);
    // Slot 1 does have a picture, yet it is neither drawn nor given a label while slot 0 is empty.
    EXPECT_FALSE(Compose(win));
    EXPECT_EQ(kUntouched, win.pixel(300, 100));
    EXPECT_FALSE(m_channels[1].label.HasPixels());
}

TEST_F(CompositionTest, AChannelWithoutPictureKeepsItsArea) {
    AddChannel(800, 600, qRgb(200, 0, 0));
    AddChannel(0, 0, 0);
    QImage win = Window(400, 300);
    // Unlike an empty slot 0, an empty later slot does not stop the composition. The areas are 200
    // x 300 each, so both points checked are the middle of their area.
    ASSERT_TRUE(Compose(win));
    EXPECT_EQ(kUntouched, win.pixel(300, 150));
    EXPECT_EQ(qRgb(200, 0, 0), win.pixel(100, 150));
    EXPECT_FALSE(m_channels[1].label.HasPixels());
}

TEST_F(CompositionTest, LabelIsDrawnOverThePictureAndBuiltAgainForANewName) {
    TestChannel& c = AddChannel(400, 300, qRgb(100, 100, 100));
    c.name = "alpha";
    QImage win = Window(400, 300);
    ASSERT_TRUE(Compose(win));
    // The second pass runs with the label already built for this name and already drawn in the
    // window; the checks below must hold just the same.
    ASSERT_TRUE(Compose(win));

    const QFontMetrics metrics(m_font);
    // The label is the text's advance plus 20 columns, and the font's height plus 4 rows.
    const int w = metrics.horizontalAdvance(QStringLiteral("alpha")) + 20;
    const int h = metrics.height() + 4;
    EXPECT_EQ(uint32_t(w), c.label.Width());
    EXPECT_EQ(uint32_t(h), c.label.Height());
    EXPECT_EQ(192, c.label.GetPixel2(3, 1).alpha) << "white box";
    EXPECT_EQ(255, c.label.GetPixel2(0, 0).alpha) << "black frame";

    // Drawn 1 : 1, centred two rows below the top: the frame of the label is black, its box light.
    const int x0 = (400 - w) / 2;
    // Row 2 is the label's first row and x0 its first column. Inside the frame, white with alpha
    // 192 over grey 100 gives about 100 + 155 * 192 / 255 = 217, hence the bound of 180. The three
    // grey pixels lie just left of, above and below the label.
    EXPECT_EQ(qRgb(0, 0, 0), win.pixel(x0, 2));
    EXPECT_GT(qRed(win.pixel(x0 + 3, 3)), 180);
    EXPECT_EQ(qRgb(100, 100, 100), win.pixel(x0 - 1, 2));
    EXPECT_EQ(qRgb(100, 100, 100), win.pixel(x0 + 3, 1));
    EXPECT_EQ(qRgb(100, 100, 100), win.pixel(200, 2 + h));
    {
        std::lock_guard<std::mutex> lock(c.pictures.Lock());
        EXPECT_EQ(CPixel({100, 100, 100, 0}).Word(), c.pictures.Front().GetPixel(x0, 2))
            << "the decoded picture itself is never written";
    }

    // The address stood in for the name: the label follows when the name arrives.
    c.name = "a-much-longer-name";
    ASSERT_TRUE(Compose(win));
    EXPECT_EQ(uint32_t(metrics.horizontalAdvance(QStringLiteral("a-much-longer-name")) + 20), c.label.Width());
    EXPECT_EQ("a-much-longer-name", c.labelName);
}

TEST_F(CompositionTest, SelectedChannelIsDrawnAloneWithItsLabel) {
    AddChannel(400, 300, qRgb(200, 0, 0));
    AddChannel(400, 300, qRgb(100, 100, 100));
    AddChannel(400, 300, qRgb(0, 0, 200));
    QImage win = Window(400, 300);
    ASSERT_TRUE(Compose(win, 1));
    for (QPoint p : {QPoint(10, 10), QPoint(390, 290)})
        EXPECT_EQ(qRgb(100, 100, 100), win.pixel(p)) << p.x() << "," << p.y();
    // Row 3 is the label's second row, inside its frame, so the grey of the picture must be
    // covered there.
    EXPECT_NE(qRgb(100, 100, 100), win.pixel(200, 3)) << "the label shows at once";
    EXPECT_FALSE(m_channels[0].label.HasPixels()) << "the others are not composed";
}

TEST_F(CompositionTest, SameSizeIsDrawnPixelForPixel) {
    // A 1920 x 1080 desktop arrives as 1088 rows; on a 1920 x 1080 window every pixel but the label's is the frame's.
    TestChannel& c = m_channels.emplace_back();
    Publish(c.pictures, [](CTPImage& img) {
        ASSERT_EQ(0u, img.Create(1920, 1088));
        // A fixed-seed generator gives noise that is the same on each run, so a shift by one pixel
        // or any smoothing shows up as differences. The shift by 8 leaves the top byte zero; the
        // comparison masks that byte because the window reads back 0xFF there.
        uint32_t x = 12345;
        for (uint32_t i = 0; i < 1920u * 1088u; ++i) {
            x = x * 1103515245u + 12345u;
            img.Pixels()[i] = CPixel::FromWord(x >> 8);
        }
    });
    QImage win = Window(1920, 1080);
    ASSERT_TRUE(Compose(win));
    // The label's rectangle is left out of the comparison: its column comes from PlaceLabel, its
    // first row is 2.
    const QRect band(PlaceLabel(int(c.label.Width()), int(c.label.Height()), {0, 0, 1920, 1080}).left, 2,
                     int(c.label.Width()), int(c.label.Height()));
    std::lock_guard<std::mutex> lock(c.pictures.Lock());
    const CTPImage& frame = c.pictures.Front();
    int differing = 0;
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            if (!band.contains(x, y) && (win.pixel(x, y) & 0xFFFFFF) != (frame.GetPixel(x, y) & 0xFFFFFF))
                ++differing;
    EXPECT_EQ(0, differing);
}

TEST_F(CompositionTest, AspectIsKeptWithBlackBars) {
    // 1280 x 1024 on 1920 x 1080 goes to (285, 0) - (1635, 1080); 1366 x 768 on 1024 x 768 to rows 96 ... 672.
    AddChannel(1280, 1024, qRgb(0, 150, 0));
    // At full height the width is 1080 * 1280 / 1024 = 1350, which leaves (1920 - 1350) / 2 = 285
    // columns on each side, so the picture's last column is 1634.
    QImage win = Window(1920, 1080);
    ASSERT_TRUE(Compose(win, -1, false));
    const QRgb black = qRgb(0, 0, 0);
    ExpectPixels(win, {{0, 540, black},
                       {284, 540, black},
                       {285, 540, qRgb(0, 150, 0)},
                       {1634, 1079, qRgb(0, 150, 0)},
                       {1635, 540, black},
                       {1919, 0, black}});

    m_channels.clear();
    AddChannel(1366, 768, qRgb(0, 0, 150));
    // At full width the height is 1024 * 768 / 1366, about 576, which leaves 96 rows above and
    // below.
    QImage wide = Window(1024, 768);
    ASSERT_TRUE(Compose(wide, -1, false));
    ExpectPixels(wide, {{512, 50, black}, {512, 200, qRgb(0, 0, 150)}, {512, 700, black}});
}

TEST_F(CompositionTest, PaddingRowsOfA608RowFrameAreNotShown) {
    struct Case {
        uint32_t height;
        bool paddingShown;
    };
    // On a 600-row window, 608 rows count as 600 and 8 of padding. 616 rows are all picture and
    // are scaled down to fit, so the red rows end up at the bottom edge.
    for (Case c : {Case{608, false}, Case{616, true}}) {
        // Without this the second case would become slot 1 and be drawn in half the window.
        m_channels.clear();
        TestChannel& ch = AddChannel(800, c.height, qRgb(0, 0, 200));
        // Paints the last 8 rows red and leaves the blue from the first publication above them,
        // which the check at row 300 relies on.
        Publish(ch.pictures, [&](CTPImage& img) {
            for (uint32_t y = c.height - 8; y < c.height; ++y)
                for (int x = 0; x < 800; ++x)
                    img.PutPixel(x, int(y), CPixel{0, 0, 255, 0});
        });
        QImage win = Window(800, 600);
        ASSERT_TRUE(Compose(win, -1, false));
        EXPECT_EQ(c.paddingShown, qRed(win.pixel(400, 599)) > 100) << c.height << " rows";
        EXPECT_EQ(qRgb(0, 0, 200), win.pixel(400, 300));
    }
}

TEST_F(CompositionTest, StretchToFillIgnoresTheAspect) {
    // Stretched to 400 x 400, each source pixel covers 100 x 200, so pixel (3, 1) fills columns
    // 300-399 and rows 200-399. With the aspect kept the picture would be 400 x 200 and (399, 399)
    // would lie in a bar.
    TestChannel& c = AddChannel(4, 2, qRgb(0, 0, 0));
    Publish(c.pictures, [](CTPImage& img) { img.PutPixel(3, 1, CPixel{0, 255, 0, 0}); });
    QImage win = Window(400, 400);
    ASSERT_TRUE(Compose(win, -1, false, true));
    // The fast filter when enlarging: whole source pixels.
    ExpectPixels(win, {{399, 399, qRgb(0, 255, 0)}, {301, 201, qRgb(0, 255, 0)}, {299, 199, qRgb(0, 0, 0)}});
}

TEST(LabelRenderer, EmptyNameGivesAFrameOnly) {
    testsupport::EnsureApp<QApplication>();
    CTPImage label;
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    BuildLabel(label, "", font);
    // An empty text has no advance, so the width is the 20 columns of margin alone.
    EXPECT_EQ(20u, label.Width());
    EXPECT_EQ(uint32_t(QFontMetrics(font).height() + 4), label.Height());
}

TEST_F(CompositionTest, SignsShowOverThePictureWithoutTouchingTheDecodedFrame) {
    // "Paused" on the first, "Connection lost" on the second, nothing on the third.
    const QRgb grey = qRgb(90, 90, 90);
    const char* const signs[] = {"Paused", "Connection lost", ""};
    for (const char* sign : signs)
        AddChannel(640, 480, grey).sign = sign;
    // Four areas of 640 x 480 show the pictures 1 : 1, with centres at (320, 240), (960, 240) and
    // (320, 720).
    QImage win = Window(1280, 960);
    // Labels are off so that white can come from a sign's letters alone.
    ASSERT_TRUE(Compose(win, -1, false));
    // A sign's box is dark with white letters, in the middle of its area; the plain area stays grey there.
    auto whiteNear = [&](const QPoint& centre) {
        // Searches 241 x 81 pixels around the centre for pure white, since where the letters fall
        // depends on the font.
        for (int y = centre.y() - 40; y <= centre.y() + 40; ++y)
            for (int x = centre.x() - 120; x <= centre.x() + 120; ++x)
                if (win.pixel(x, y) == qRgb(255, 255, 255))
                    return true;
        return false;
    };
    EXPECT_TRUE(whiteNear({320, 240})) << "Paused";
    EXPECT_TRUE(whiteNear({960, 240})) << "Connection lost";
    EXPECT_FALSE(whiteNear({320, 720})) << "no sign";
    EXPECT_EQ(grey, win.pixel(320, 720));
    EXPECT_NE(grey, win.pixel(320, 240)) << "the box darkens the picture";
    // The decoded pictures are as they were.
    for (TestChannel& c : m_channels) {
        std::lock_guard<std::mutex> lock(c.pictures.Lock());
        // In each picture's own coordinates this is the centre, the spot a sign covers in the
        // window.
        const CPixel p = c.pictures.Front().GetPixel2(320, 240);
        EXPECT_EQ(90, p.red);
    }
}
