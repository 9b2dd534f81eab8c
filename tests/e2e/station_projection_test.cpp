// The station program end to end on a display of the test's own (Xvfb) with a tray host (trayer): it starts,
// shows its tray icon, scripted presenters connect over loopback and send frames made by the project's encoder, and
// screenshots of the display are compared with what the project's decoder makes of the same frames.
#include "common/codec/ScreenDecoder.h"
#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"
#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "tests/support/PaintedFrames.h"
#include "tests/support/PicturePsnr.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <xcb/xcb.h>

using testsupport::ChildProcess;
using testsupport::EncodeFrame;
using testsupport::Paint;
using testsupport::PollFor;
using testsupport::Psnr;
using testsupport::TempDir;
using testsupport::WirePeer;

namespace {

// The projection window is expected to cover the whole display, so these two numbers also serve as
// the expected handshake reply and as the size by which the window is recognised. The literal
// sample points in the tests below are worked out for 1024 x 768 and must be reworked with them.
constexpr int kScreenW = 1024;
constexpr int kScreenH = 768;
// Rows at the top of each area that the label may cover.
constexpr int kLabelRows = 40;

// --- what the X server shows ------------------------------------------------------------------------------------

struct XWindow {
    xcb_window_t id = 0;
    std::string name;
    std::string inside; // names of the ancestors, outermost first, separated by "/"
    int width = 0, height = 0;
    // Follows the X server's "viewable" state: the window and its ancestors are mapped. A mapped
    // child of an unmapped parent counts as not shown.
    bool mapped = false;
};

// Looks at the display over an X connection of its own. A listing takes many separate round trips,
// so it is not a snapshot: windows may come and go while it is taken, and the callers poll for
// that reason.
class XServerView {
public:
    explicit XServerView(const std::string& display) {
        m_c = xcb_connect(display.c_str(), nullptr);
        // xcb_connect returns a connection object even when it fails, and that object must still
        // be disconnected. After this a null m_c is the sole mark of failure; ok() must be true
        // before the queries below are used.
        if (xcb_connection_has_error(m_c)) {
            xcb_disconnect(m_c);
            m_c = nullptr;
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    }
    ~XServerView() {
        if (m_c)
            xcb_disconnect(m_c);
    }
    bool ok() const { return m_c != nullptr; }

    // A tray host announces itself by owning a selection, so an owner other than XCB_NONE means
    // that icons can be docked. The 0 passed to xcb_intern_atom creates the atom if nobody has
    // used the name yet, so an unknown selection simply has no owner.
    bool HasSelectionOwner(const char* selection) {
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(strlen(selection)), selection), nullptr);
        if (!atom)
            return false;
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, atom->atom), nullptr);
        const bool has = owner && owner->owner != XCB_NONE;
        // XCB replies are allocated with malloc and belong to the caller. owner may be null here,
        // which free accepts.
        free(owner);
        free(atom);
        return has;
    }

    // Parents come before their children. The root window itself is left out, and windows directly
    // below it have an empty "inside".
    std::vector<XWindow> Windows() {
        std::vector<XWindow> out;
        Walk(m_root, "", out);
        return out;
    }

private:
    // Goes down the window tree depth first. The path grows by "/" and the parent's name: a child
    // of the top-level window "panel" gets "/panel", and a child of an unnamed window in there
    // gets "/panel/".
    void Walk(xcb_window_t parent, const std::string& inside, std::vector<XWindow>& out) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, parent), nullptr);
        // A window can be destroyed between being listed and being queried. Its subtree is then
        // skipped and the walk goes on.
        if (!tree)
            return;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        const int n = xcb_query_tree_children_length(tree);
        for (int i = 0; i < n; ++i) {
            XWindow w;
            w.id = children[i];
            w.inside = inside;
            // The length is counted in 32-bit units, so 256 allows names of up to 1024 bytes. Any
            // property type is accepted, because toolkits set the name as STRING or as
            // UTF8_STRING. A window without the property gets an empty name.
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                m_c, xcb_get_property(m_c, 0, w.id, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
            if (name) {
                w.name.assign(static_cast<const char*>(xcb_get_property_value(name)),
                              size_t(xcb_get_property_value_length(name)));
                free(name);
            }
            xcb_get_window_attributes_reply_t* attrs =
                xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w.id), nullptr);
            // If this reply or the geometry is missing, the window stays in the list as unmapped
            // or with size 0 x 0, which the searches for shown windows reject.
            if (attrs) {
                w.mapped = attrs->map_state == XCB_MAP_STATE_VIEWABLE;
                free(attrs);
            }
            xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w.id), nullptr);
            if (geometry) {
                w.width = geometry->width;
                w.height = geometry->height;
                free(geometry);
            }
            out.push_back(w);
            Walk(w.id, inside + "/" + w.name, out);
        }
        // "children" points into this reply, so it can be freed only after the loop.
        free(tree);
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_root = 0;
};

// --- pictures
// ---------------------------------------------------------------------------------------------------------

// A desktop-like picture: a gradient background, a few flat windows, a striped area and a photo-like patch.
uint32_t Desktop(int x, int y, int shift) {
    // Only the large window depends on the shift. With 0 it covers columns 101 to 499 and with 180
    // columns 281 to 679, so a frame pair made with both has changes on the left and the right
    // while the rest stands still.
    const int wx = x - shift;
    if (wx > 100 && wx < 500 && y > 120 && y < 420)
        return (y < 150) ? 0x2050A0 : ((x / 8 + y / 12) % 7 == 0 ? 0x202020 : 0xF0F0F0);
    if (x > 600 && x < 900 && y > 450 && y < 700)
        return uint32_t((x * 7 + y * 3) & 0xFF) << 16 | uint32_t((x * y / 64) & 0xFF) << 8 | uint32_t(y & 0xFF);
    if (y > 720)
        return (x / 16) % 2 ? 0x303030 : 0x404040;
    // The divisions keep each gradient within one byte: the last column gives 1023 * 255 / 1024 =
    // 254, so no colour spills into its neighbour.
    return uint32_t(x * 255 / kScreenW) << 16 | uint32_t(y * 255 / kScreenH) << 8 | 0x80;
}

// A pixel as 0xRRGGBB.
uint32_t Rgb(CPixel p) {
    return p.Word() & 0xFFFFFF;
}

// Whether a presenter's flat colour shows on the screen: each channel within 5 of what the decoder gave back.
bool NearlyShown(CPixel p, uint32_t rgb) {
    return testsupport::Near(p, rgb, 5);
}

// --- the station under test --------------------------------------------------------------------------------------

class StationE2ETest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.ok()) << "Xvfb did not start";
        m_view = std::make_unique<XServerView>(m_x.display());
        ASSERT_TRUE(m_view->ok());
        m_trayer = ChildProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                 "32", "--SetDockType", "true"},
                                {"DISPLAY=" + m_x.display()});
        ASSERT_TRUE(PollFor([&] { return m_view->HasSelectionOwner("_NET_SYSTEM_TRAY_S0"); }, 10000)) << "no tray host";
    }

    // The first station takes any free TCP port, later ones the same (to find it taken, or to take it again);
    // each says where it listens on standard error (--verbose: also on a port given), which this waits for.
    ChildProcess StartStation(std::vector<std::string> extra = {}, std::vector<std::string> env = {}) {
        m_stationLog = m_dir.file("station-" + std::to_string(++m_stations) + ".log");
        std::vector<std::string> argv = {testsupport::BinPath("OrvaneStation"),
                                         "--verbose",
                                         "--port",
                                         std::to_string(m_port),
                                         "--discovery-port",
                                         "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        env.insert(env.end(),
                   {"DISPLAY=" + m_x.display(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + m_dir.file("config"),
                    "XDG_CONFIG_DIRS=" + m_dir.file("xdg"), "XDG_RUNTIME_DIR=" + m_dir.path()});
        ChildProcess station(argv, env, m_stationLog);
        testsupport::StationPorts ports;
        if (testsupport::WaitForStationPorts(m_stationLog, ports, 15000, &station))
            m_port = ports.tcp;
        return station;
    }

    // Whether the station started last has said where it listens.
    bool StationListening() {
        testsupport::StationPorts ports;
        return testsupport::ParseStationPorts(testsupport::ReadFileText(m_stationLog), ports) && ports.tcp == m_port;
    }

    // Queries the X server anew on each call, so it can be used directly as a polled condition.
    std::vector<XWindow> Find(const std::function<bool(const XWindow&)>& match) {
        std::vector<XWindow> out;
        for (const XWindow& w : m_view->Windows())
            if (match(w))
                out.push_back(w);
        return out;
    }
    bool TrayIconShown() {
        // The icon is embedded in the tray host's panel (which holds nothing of icon size before).
        return !Find([](const XWindow& w) {
                    // Position 0 makes this a prefix test: the window must lie below a top-level
                    // window whose name starts with "panel". The panel itself has an empty
                    // "inside" and does not match.
                    return w.mapped && w.width >= 16 && w.height >= 16 && w.inside.find("/panel") == 0;
                }).empty();
    }
    bool ProjectionShown() {
        return !Find([](const XWindow& w) {
                    // The size is tested along with the name, so a smaller window that also
                    // carries the name "Orvane" is not taken for the projection.
                    return w.mapped && w.name == "Orvane" && w.width == kScreenW && w.height == kScreenH;
                }).empty();
    }
    bool WindowNamedShown(const std::string& name) {
        return !Find([&](const XWindow& w) { return w.mapped && w.name == name; }).empty();
    }

    // What OCR reads in a window, enlarged three times (small dialog text reads badly otherwise), as sparse text
    // (the splash picture above it breaks block reading); lines joined.
    std::string ReadWindowText(xcb_window_t window) {
        const std::string png = m_dir.file("window.png");
        std::string text;
        if (testsupport::RunCommand("import -display " + m_x.display() + " -window " + std::to_string(window) + " " +
                                        png + " >/dev/null 2>&1 && /usr/bin/convert " + png + " -resize 300% " + png +
                                        " && tesseract " + png + " - --psm 11 2>/dev/null",
                                    &text) != 0)
            return {};
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        return text;
    }

    bool Screenshot(CTPImage& out) { return testsupport::ImportScreenshot(m_x.display(), m_dir.file("shot.bmp"), out); }

    static CPixel At(const CTPImage& img, int x, int y) { return img.GetPixel2(x, y); }

    testsupport::XvfbServer m_x{kScreenW, kScreenH};
    std::unique_ptr<XServerView> m_view;
    ChildProcess m_trayer;
    TempDir m_dir;
    int m_port = 0;
    int m_stations = 0;
    std::string m_stationLog;
};

} // namespace

TEST_F(StationE2ETest, OnePresenterIsProjectedAsTheDecoderMakesIt) {
    ChildProcess station = StartStation();
    ASSERT_TRUE(PollFor([&] { return StationListening(); }, 10000)) << "the station does not listen";
    ASSERT_TRUE(PollFor([&] { return TrayIconShown(); }, 5000)) << "no tray icon" << [&] {
        std::string all;
        for (const XWindow& w : m_view->Windows())
            all += "\n  " + w.inside + "/" + w.name + (w.mapped ? " mapped " : " ") + std::to_string(w.width) + "x" +
                   std::to_string(w.height);
        return all;
    }();
    EXPECT_TRUE(PollFor([&] { return !ProjectionShown(); }, 2000)) << "no presenter: the window hides";

    WirePeer presenter;
    ASSERT_TRUE(presenter.Connect(m_port));
    wire::StationInformation info;
    ASSERT_TRUE(presenter.Handshake(info));
    EXPECT_EQ(kScreenW, info.width);
    EXPECT_EQ(kScreenH, info.height);
    EXPECT_EQ(0u, info.needPassword);

    // A key frame and a delta frame in which a window moved; the reference is what the decoder makes of both.
    scv2::ScreenEncoder encoder;
    scv2::ScreenDecoder decoder;
    CTPImage reference;
    for (int shift : {0, 180}) {
        CTPImage picture;
        Paint(picture, kScreenW, kScreenH, [shift](int x, int y) { return Desktop(x, y, shift); });
        const std::vector<uint8_t> frame = EncodeFrame(encoder, picture, shift == 0);
        ASSERT_TRUE(presenter.Send(shift == 0 ? wire::kKeyFrame : wire::kDeltaFrame, frame));
        ASSERT_EQ(1, decoder.Decode(frame.data(), frame.size(), reference));
    }
    EXPECT_TRUE(PollFor([&] { return presenter.Acknowledgements() >= 2; }, 5000));
    ASSERT_TRUE(PollFor([&] { return ProjectionShown(); }, 5000)) << "the first picture shows the window";

    double psnr = 0;
    CTPImage shot;
    PollFor(
        [&] {
            psnr = Screenshot(shot) ? Psnr(shot, reference, kLabelRows) : 0;
            return psnr > 40;
        },
        5000);
    EXPECT_GT(psnr, 40.0);
    EXPECT_TRUE(TrayIconShown()) << "the tray icon stays while presenting";

    // The presenter leaves: the window hides again (within a display tick of the purge; generous on a busy machine).
    presenter.Close();
    EXPECT_TRUE(PollFor([&] { return !ProjectionShown(); }, 1500));
    EXPECT_TRUE(station.running());
}

TEST_F(StationE2ETest, PicturesOfTheScreensSizeArePixelForPixelAndOthersKeepTheirShape) {
    ChildProcess station = StartStation();
    ASSERT_TRUE(PollFor([&] { return StationListening(); }, 10000));
    WirePeer presenter;
    ASSERT_TRUE(presenter.Connect(m_port));
    wire::StationInformation info;
    ASSERT_TRUE(presenter.Handshake(info));

    // The screen's own size: every pixel below the label band is the decoded pixel.
    scv2::ScreenEncoder encoder;
    scv2::ScreenDecoder decoder;
    CTPImage picture, reference, shot;
    Paint(picture, kScreenW, kScreenH, [](int x, int y) { return Desktop(x, y, 40); });
    std::vector<uint8_t> frame = EncodeFrame(encoder, picture, true);
    ASSERT_TRUE(presenter.Send(wire::kKeyFrame, frame));
    ASSERT_EQ(1, decoder.Decode(frame.data(), frame.size(), reference));
    int differing = -1;
    PollFor(
        [&] {
            if (!Screenshot(shot) || shot.Width() != reference.Width())
                return false;
            differing = 0;
            for (int y = kLabelRows; y < kScreenH; ++y)
                for (int x = 0; x < kScreenW; ++x)
                    differing += (At(shot, x, y).Word() & 0xFFFFFF) != (reference.GetPixel(x, y) & 0xFFFFFF);
            return differing == 0;
        },
        5000);
    EXPECT_EQ(0, differing) << "pixels that differ from the decoded picture";

    // Other shapes keep their aspect ratio, with black bars; padding rows of a 1080-row desktop are not shown.
    struct Case {
        int w, h;
        std::vector<std::pair<int, int>> bars, inside;
    } cases[] = {
        {1280, 1024, {{16, 400}, {1010, 400}}, {{40, 400}, {990, 400}, {512, 760}}}, // 960 x 768 at x 32
        {1920, 1088, {{512, 80}, {512, 673}}, {{100, 100}, {512, 670}, {5, 400}}},   // 1024 x 576 at y 96
    };
    for (const Case& c : cases) {
        Paint(picture, c.w, c.h, [&](int, int y) { return y >= c.h - 8 && c.h == 1088 ? 0xF00000u : 0x30A040u; });
        frame = EncodeFrame(encoder, picture, true);
        ASSERT_TRUE(presenter.Send(wire::kKeyFrame, frame));
        // The colour as the codec carries it.
        scv2::ScreenDecoder fresh;
        CTPImage decoded;
        ASSERT_EQ(1, fresh.Decode(frame.data(), frame.size(), decoded));
        const uint32_t green = Rgb(decoded.GetPixel2(c.w / 2, c.h / 2));
        std::string wrong;
        const bool ok = PollFor(
            [&] {
                if (!Screenshot(shot))
                    return false;
                wrong.clear();
                for (auto [x, y] : c.bars)
                    if (!testsupport::Near(At(shot, x, y), 0, 7))
                        wrong += " bar (" + std::to_string(x) + "," + std::to_string(y) + ")";
                for (auto [x, y] : c.inside)
                    if (!testsupport::Near(At(shot, x, y), green, 7))
                        wrong += " picture (" + std::to_string(x) + "," + std::to_string(y) + ")";
                return wrong.empty();
            },
            5000);
        EXPECT_TRUE(ok) << c.w << " x " << c.h << ":" << wrong;
    }
    EXPECT_TRUE(station.running());
}

TEST_F(StationE2ETest, TwoThreeAndFourPresentersShareTheScreen) {
    ChildProcess station = StartStation();
    ASSERT_TRUE(PollFor([&] { return StationListening(); }, 10000));
    const uint32_t colours[4] = {0xC00000, 0x00B000, 0x0000C0, 0xC0C000};
    std::vector<std::unique_ptr<WirePeer>> presenters;
    std::vector<std::unique_ptr<scv2::ScreenEncoder>> encoders;
    for (int i = 0; i < 4; ++i) {
        auto p = std::make_unique<WirePeer>();
        ASSERT_TRUE(p->Connect(m_port));
        wire::StationInformation info;
        ASSERT_TRUE(p->Handshake(info));
        presenters.push_back(std::move(p));
        encoders.push_back(std::make_unique<scv2::ScreenEncoder>());
    }
    // Frames of 800 x 608, a padded 600-row desktop; the 12-bit colour codes of the codec make each presenter's
    // colour what the decoder gives back, so that is what each area must show.
    uint32_t shown[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        CTPImage picture, decoded;
        Paint(picture, 800, 608, [&](int, int) { return colours[i]; });
        scv2::ScreenEncoder encoder;
        scv2::ScreenDecoder decoder;
        const std::vector<uint8_t> frame = EncodeFrame(encoder, picture, true);
        ASSERT_EQ(1, decoder.Decode(frame.data(), frame.size(), decoded));
        shown[i] = Rgb(decoded.GetPixel2(400, 300));
    }
    // Keep every presenter sending (the display composes after decoded frames), then look at the areas.
    auto sendRound = [&](size_t count, bool key) {
        for (size_t i = 0; i < count; ++i) {
            CTPImage picture;
            Paint(picture, 800, 608, [&](int, int) { return colours[i]; });
            const std::vector<uint8_t> frame = EncodeFrame(*encoders[i], picture, key);
            ASSERT_TRUE(presenters[i]->Send(key ? wire::kKeyFrame : wire::kDeltaFrame, frame));
        }
    };
    struct Expect {
        int x, y;
        uint32_t rgb;
    };
    const int xm = kScreenW / 2, ym = kScreenH / 2;
    const std::vector<Expect> layouts[5] = {
        {},
        {},
        // 4:3 pictures in 512 x 768 halves keep their aspect: black bars above and below.
        {{xm / 2, ym, shown[0]},
         {xm + xm / 2, ym, shown[1]},
         {xm - 2, ym + 150, shown[0]},
         {xm + 1, ym + 150, shown[1]},
         {xm - 2, kScreenH - 2, 0x000000},
         {xm + 1, 10, 0x000000}},
        {{xm / 2, ym / 2 + 20, shown[0]},
         {xm + xm / 2, ym / 2 + 20, shown[1]},
         {xm / 2, ym + ym / 2, shown[2]},
         {xm + xm / 2, ym + ym / 2, 0x000000},
         {kScreenW - 2, kScreenH - 2, 0}},
        {{xm / 2, ym / 2 + 20, shown[0]},
         {xm + xm / 2, ym / 2 + 20, shown[1]},
         {xm / 2, ym + ym / 2, shown[2]},
         {xm + xm / 2, ym + ym / 2, shown[3]},
         {kScreenW - 2, kScreenH - 2, shown[3]}},
    };
    // The presenters leave one by one from the last: 4, then 3, then 2 share the screen.
    sendRound(4, true);
    for (int n = 4; n >= 2; --n) {
        std::string failures;
        const bool ok = PollFor(
            [&] {
                sendRound(size_t(n), false);
                CTPImage shot;
                if (!Screenshot(shot))
                    return false;
                failures.clear();
                for (const Expect& e : layouts[n]) {
                    const CPixel p = At(shot, e.x, e.y);
                    if (!NearlyShown(p, e.rgb))
                        failures += " (" + std::to_string(e.x) + "," + std::to_string(e.y) + ") is " +
                                    std::to_string(p.red) + "/" + std::to_string(p.green) + "/" +
                                    std::to_string(p.blue);
                }
                return failures.empty();
            },
            8000);
        EXPECT_TRUE(ok) << n << " presenters, wrong colour at" << failures;
        presenters[size_t(n) - 1]->Close(); // the next layout shows once the station has purged it
    }
    EXPECT_TRUE(station.running());
}

TEST_F(StationE2ETest, SplashShowsAtStartAndHidesAfterThreeSeconds) {
    ChildProcess station = StartStation();
    // The splash is recognised by its size alone, 480 x 270, at any depth of the window tree.
    auto splashShown = [&] {
        return !Find([](const XWindow& w) { return w.mapped && w.width == 480 && w.height == 270; }).empty();
    };
    ASSERT_TRUE(PollFor(splashShown, 5000)) << "the splash picture start.orv shows at start";
    // Timing begins when the splash is first seen, which may be somewhat after it appeared. The
    // measured time can therefore fall short of three seconds, and the lower limit is set at 2.
    const auto shown = std::chrono::steady_clock::now();
    EXPECT_TRUE(PollFor([&] { return !splashShown(); }, 6000));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - shown).count();
    EXPECT_GT(seconds, 2.0);
    EXPECT_TRUE(station.running());
}

TEST_F(StationE2ETest, TheSetupWordOpensSetupAndASecondStationSaysTheFirstRuns) {
    ChildProcess station = StartStation({"setup"});
    EXPECT_TRUE(PollFor([&] { return WindowNamedShown("Setup"); }, 8000)) << "\"setup\" opens the Setup dialog";

    // Another station on the same port says the station already runs, and ends once that has been read.
    ChildProcess second = StartStation({"Setup"});
    EXPECT_TRUE(PollFor([&] { return WindowNamedShown("OrvaneStation"); }, 8000)) << "the second one's box";
    const std::string xdotool = "DISPLAY=" + m_x.display() + " xdotool ";
    testsupport::RunCommand(xdotool + "search --onlyvisible --name '^OrvaneStation$' windowfocus --sync key Return");
    EXPECT_EQ(0, second.wait(8000));
    station.stop();

    // "Setup" with a capital letter opens nothing.
    ChildProcess capital = StartStation({"Setup"});
    ASSERT_TRUE(PollFor([&] { return StationListening(); }, 10000));
    // Setup would open at the first display tick: a while without it shows it does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(WindowNamedShown("Setup"));
}

TEST_F(StationE2ETest, TrayMenuAboutHelpAndExit) {
    // The desktop opens documents with xdg-open: a stand-in first on the PATH records the request.
    const std::string bin = m_dir.file("bin");
    testsupport::RunCommand("mkdir -p '" + bin + "'");
    {
        std::ofstream script(bin + "/xdg-open");
        script << "#!/bin/sh\necho \"$@\" > '" << m_dir.file("opened.txt") << "'\n";
    }
    testsupport::RunCommand("chmod +x '" + bin + "/xdg-open'");
    const char* path = std::getenv("PATH");
    ChildProcess station = StartStation({}, {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")});
    ASSERT_TRUE(PollFor([&] { return StationListening(); }, 10000));
    ASSERT_TRUE(PollFor([&] { return TrayIconShown(); }, 5000));
    auto splashShown = [&] {
        return !Find([](const XWindow& w) { return w.mapped && w.width == 480 && w.height == 270; }).empty();
    };
    ASSERT_TRUE(PollFor([&] { return !splashShown(); }, 6000)) << "the start-up splash hides";
    const std::string xdotool = "DISPLAY=" + m_x.display() + " xdotool ";
    const std::string trayIcon = std::to_string(kScreenW - 12) + " 16";
    auto menuShown = [&] {
        return !Find([](const XWindow& w) {
                    return w.mapped && w.width > 60 && w.height > 80 && w.height < 400 && w.inside.empty();
                }).empty();
    };

    // Right button on the icon opens the menu; "About" (two up from the end) shows the splash picture with the
    // version and the addresses until it is clicked.
    auto aboutShown = [&] { return WindowNamedShown("About Orvane"); };
    ASSERT_EQ(0, testsupport::RunCommand(xdotool + "mousemove " + trayIcon + " click 3"));
    ASSERT_TRUE(PollFor(menuShown, 3000)) << "the tray menu opens";
    testsupport::RunCommand(xdotool + "key Up Up Return");
    EXPECT_TRUE(PollFor(aboutShown, 3000)) << "About shows the splash picture";
    // The whole "Presenters connect to ..." line shows, read back from the screen by OCR.
    std::string aboutText;
    PollFor(
        [&] {
            const std::vector<XWindow> about =
                Find([](const XWindow& w) { return w.mapped && w.name == "About Orvane"; });
            aboutText = about.empty() ? std::string() : ReadWindowText(about.front().id);
            return aboutText.find("connect to") != std::string::npos;
        },
        5000, 300);
    EXPECT_NE(std::string::npos, aboutText.find("Presenters connect to")) << aboutText;
    EXPECT_NE(std::string::npos, aboutText.find(":" + std::to_string(m_port))) << aboutText;
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_TRUE(aboutShown()) << "from About it stays until clicked";
    testsupport::RunCommand(xdotool + "mousemove " + std::to_string(kScreenW / 2) + " " + std::to_string(kScreenH / 2) +
                            " click 1");
    EXPECT_TRUE(PollFor([&] { return !aboutShown(); }, 3000)) << "a click closes it";

    // "Help (PDF format) ..." hands the manual to the desktop's opener (here a stand-in that notes what it got).
    ASSERT_EQ(0, testsupport::RunCommand(xdotool + "mousemove " + trayIcon + " click 3"));
    ASSERT_TRUE(PollFor(menuShown, 3000));
    testsupport::RunCommand(xdotool + "key Up Up Up Return");
    std::string opened;
    EXPECT_TRUE(PollFor(
        [&] {
            opened.clear();
            testsupport::RunCommand("cat '" + m_dir.file("opened.txt") + "' 2>/dev/null", &opened);
            return !opened.empty();
        },
        5000));
    EXPECT_NE(std::string::npos, opened.find("/Orvane%20User%20Manual.pdf")) << opened;

    // Left button opens the menu too; "&Exit" (the last item) ends the station and takes the icon away.
    ASSERT_EQ(0, testsupport::RunCommand(xdotool + "mousemove " + trayIcon + " click 1"));
    ASSERT_TRUE(PollFor(menuShown, 3000));
    testsupport::RunCommand(xdotool + "key Up Return");
    EXPECT_EQ(0, station.wait(5000)) << "Exit ends the station";
    EXPECT_FALSE(TrayIconShown());
}

TEST_F(StationE2ETest, WindowMenuShowsOnePresenterAloneAndAllAgain) {
    ChildProcess station = StartStation();
    ASSERT_TRUE(PollFor([&] { return StationListening(); }, 10000));
    const uint32_t colours[2] = {0xC00000, 0x0000C0};
    WirePeer presenters[2];
    scv2::ScreenEncoder encoders[2];
    uint32_t shown[2] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(presenters[i].Connect(m_port));
        wire::StationInformation info;
        ASSERT_TRUE(presenters[i].Handshake(info));
        scv2::ScreenEncoder probeEncoder;
        scv2::ScreenDecoder decoder;
        CTPImage picture, decoded;
        Paint(picture, 640, 480, [&](int, int) { return colours[i]; });
        const std::vector<uint8_t> frame = EncodeFrame(probeEncoder, picture, true);
        ASSERT_EQ(1, decoder.Decode(frame.data(), frame.size(), decoded));
        shown[i] = Rgb(decoded.GetPixel2(320, 240));
    }
    bool key = true;
    bool live[2] = {true, true};
    auto sendRound = [&] {
        for (int i = 0; i < 2; ++i) {
            if (!live[i])
                continue;
            CTPImage picture;
            Paint(picture, 640, 480, [&](int, int) { return colours[i]; });
            const std::vector<uint8_t> frame = EncodeFrame(encoders[i], picture, key);
            ASSERT_TRUE(presenters[i].Send(key ? wire::kKeyFrame : wire::kDeltaFrame, frame));
        }
        key = false;
    };
    // Left and right halves show the two presenters, until one is chosen alone.
    auto showing = [&](uint32_t left, uint32_t right) {
        return PollFor(
            [&] {
                sendRound();
                CTPImage shot;
                return Screenshot(shot) && NearlyShown(At(shot, kScreenW / 4, kScreenH / 2), left) &&
                       NearlyShown(At(shot, 3 * kScreenW / 4, kScreenH / 2), right);
            },
            8000);
    };
    ASSERT_TRUE(showing(shown[0], shown[1])) << "two presenters side by side";

    const std::string xdotool = "DISPLAY=" + m_x.display() + " xdotool ";
    auto menuShown = [&] {
        return !Find([](const XWindow& w) {
                    return w.mapped && w.width > 60 && w.height > 60 && w.height < 400 && w.inside.empty() &&
                           w.name != "Orvane";
                }).empty();
    };
    // Right click: "Always on Top", "Stretch to fill", separator, "Show all channels", one item per presenter,
    // separator, "Disconnect NAME" per presenter, then the station's five items of the tray menu. From the bottom,
    // past those five: Disconnect second, Disconnect first, second.
    const std::string pastStationItems = "Up Up Up Up Up ";
    ASSERT_EQ(0, testsupport::RunCommand(xdotool + "mousemove 600 400 click 3"));
    ASSERT_TRUE(PollFor(menuShown, 3000)) << "the window menu opens";
    testsupport::RunCommand(xdotool + "key " + pastStationItems + "Up Up Up Return");
    EXPECT_TRUE(showing(shown[1], shown[1])) << "the second presenter alone over the whole window";

    ASSERT_EQ(0, testsupport::RunCommand(xdotool + "mousemove 600 400 click 3"));
    ASSERT_TRUE(PollFor(menuShown, 3000));
    testsupport::RunCommand(xdotool + "key " + pastStationItems + "Up Up Up Up Up Return");
    EXPECT_TRUE(showing(shown[0], shown[1])) << "Show all channels";

    // "Disconnect" ends that presenter's connection; the other one has the screen to itself.
    ASSERT_EQ(0, testsupport::RunCommand(xdotool + "mousemove 600 400 click 3"));
    ASSERT_TRUE(PollFor(menuShown, 3000));
    testsupport::RunCommand(xdotool + "key " + pastStationItems + "Up Return");
    EXPECT_TRUE(presenters[1].ClosedByStation(5000)) << "the second presenter is disconnected";
    live[1] = false;
    EXPECT_TRUE(showing(shown[0], shown[0])) << "the first presenter alone";
    EXPECT_TRUE(station.running());
}

TEST_F(StationE2ETest, APresenterThatFallsSilentShowsConnectionLostUntilItSendsAgain) {
    ChildProcess station = StartStation();
    ASSERT_TRUE(PollFor([&] { return StationListening(); }, 10000));
    WirePeer presenter;
    ASSERT_TRUE(presenter.Connect(m_port));
    wire::StationInformation info;
    ASSERT_TRUE(presenter.Handshake(info));
    scv2::ScreenEncoder encoder;
    auto sendFrame = [&](bool key) {
        CTPImage picture;
        Paint(picture, kScreenW, kScreenH, [](int, int) { return 0x707070u; });
        return presenter.Send(key ? wire::kKeyFrame : wire::kDeltaFrame, EncodeFrame(encoder, picture, key));
    };
    ASSERT_TRUE(sendFrame(true));
    ASSERT_TRUE(PollFor([&] { return ProjectionShown(); }, 5000));

    // What a person reads on the projector: nothing comes from the presenter after its first frame.
    auto screenText = [&] {
        const std::string png = m_dir.file("signs.png");
        std::string text;
        testsupport::RunCommand("import -display " + m_x.display() + " -window root " + png +
                                    " >/dev/null 2>&1 && tesseract " + png + " - 2>/dev/null",
                                &text);
        return text;
    };
    std::string text;
    EXPECT_TRUE(PollFor(
        [&] {
            text = screenText();
            return text.find("Connection lost") != std::string::npos;
        },
        9000))
        << "nothing came for more than 3 seconds; read: " << text;
    EXPECT_TRUE(PollFor(
        [&] {
            if (!sendFrame(false))
                return false;
            text = screenText();
            return text.find("Connection") == std::string::npos;
        },
        5000))
        << "bytes came again; read: " << text;
    EXPECT_TRUE(station.running());
}
