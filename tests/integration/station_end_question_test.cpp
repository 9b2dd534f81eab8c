// The built OrvaneStation on a display of the test's own with three presenters on loopback, driven by real key
// presses (XTEST) on its projection window: Enter does nothing, Escape asks whether to end the station and names
// the three presenters it would cut off (read back by OCR), No keeps every presenter served, Yes ends the station.
#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"
#include "common/net/WireProtocol.h"
#include "tests/support/PaintedFrames.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::PollFor;
using testsupport::RunCommand;
using testsupport::WirePeer;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// A presenter that sends flat pictures of its own colour, each frame acknowledged before the next.
struct Presenter {
    WirePeer peer;
    scv2::ScreenEncoder encoder;
    uint32_t colour = 0;
    int frames = 0;

    bool Send() {
        CTPImage picture;
        testsupport::Paint(picture, kWidth, kHeight, [this](int x, int) { return x < 100 + frames ? 0 : colour; });
        const std::vector<uint8_t> frame = testsupport::EncodeFrame(encoder, picture, frames == 0);
        const int before = peer.Acknowledgements();
        const bool key = frames++ == 0;
        if (!peer.Send(key ? wire::kKeyFrame : wire::kDeltaFrame, frame))
            return false;
        return PollFor([&] { return peer.Acknowledgements() > before || peer.Closed(); }, 5000) && !peer.Closed();
    }
};

class StationEndQuestionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_x.ok()) << "Xvfb did not start";
        m_station = std::make_unique<testsupport::StationProcess>(
            m_x.display(), m_dir.file("config"), testsupport::FreeTcpPort(), testsupport::FreeUdpPort());
        ASSERT_TRUE(m_station->Start()) << "the station does not listen";
        const uint32_t colours[] = {0xC03020, 0x20A040, 0x3040C0};
        for (uint32_t colour : colours) {
            auto& p = m_presenters.emplace_back(std::make_unique<Presenter>());
            p->colour = colour;
            ASSERT_TRUE(p->peer.Connect(m_station->Port()));
            ASSERT_TRUE(p->peer.Handshake());
            ASSERT_TRUE(p->Send());
        }
        ASSERT_TRUE(PollFor([&] { return !VisibleWindows("^Orvane$").empty(); }, 5000)) << "no projection";
    }

    // Ids of the shown windows whose title matches, oldest first.
    std::vector<std::string> VisibleWindows(const std::string& title) {
        std::string out;
        RunCommand("DISPLAY=" + m_x.display() + " xdotool search --onlyvisible --name '" + title +
                       "' 2>/dev/null | sort -n",
                   &out);
        std::vector<std::string> ids;
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            if (end > at)
                ids.push_back(out.substr(at, end - at));
        return ids;
    }
    // Focuses the window and presses the key through XTEST, as a user's keyboard would.
    bool PressIn(const std::string& window, const std::string& key) {
        return RunCommand("DISPLAY=" + m_x.display() + " xdotool windowfocus --sync " + window +
                          " key --clearmodifiers " + key + " >/dev/null 2>&1") == 0;
    }
    std::string Projection() {
        const std::vector<std::string> ids = VisibleWindows("^Orvane$");
        return ids.empty() ? std::string() : ids.back();
    }
    // The question box: the station's own title ("Orvane" is the projection window).
    std::string Question() {
        const std::vector<std::string> ids = VisibleWindows("^OrvaneStation$");
        return ids.empty() ? std::string() : ids.back();
    }
    // What OCR reads in a window (enlarged three times, as small dialog text reads badly otherwise).
    std::string ReadWindow(const std::string& window) {
        const std::string png = m_dir.file("window.png");
        if (RunCommand("import -display " + m_x.display() + " -window " + window + " " + png + " >/dev/null 2>&1") !=
                0 ||
            RunCommand("/usr/bin/convert " + png + " -resize 300% " + png) != 0 ||
            RunCommand("tesseract " + png + " " + m_dir.file("window") + " --psm 6 >/dev/null 2>&1") != 0)
            return {};
        std::string text = testsupport::ReadFileText(m_dir.file("window.txt"));
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        return text;
    }
    bool EveryPresenterServed() {
        for (auto& p : m_presenters)
            if (!p->Send())
                return false;
        return true;
    }

    testsupport::XvfbServer m_x{kWidth, kHeight};
    testsupport::TempDir m_dir;
    std::unique_ptr<testsupport::StationProcess> m_station;
    std::vector<std::unique_ptr<Presenter>> m_presenters;
};

} // namespace

TEST_F(StationEndQuestionTest, EscapeAsksNamingThePresentersNoKeepsThemYesEnds) {
    // Enter alone neither asks nor ends.
    for (const char* key : {"Return", "KP_Enter"}) {
        ASSERT_TRUE(PressIn(Projection(), key)) << key;
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        EXPECT_TRUE(Question().empty()) << key;
        EXPECT_TRUE(m_station->Running()) << key;
    }
    EXPECT_TRUE(EveryPresenterServed());

    // Escape asks; Escape in the question (its No) keeps everybody on.
    ASSERT_TRUE(PressIn(Projection(), "Escape"));
    ASSERT_TRUE(PollFor([&] { return !Question().empty(); }, 5000)) << "Escape asks first";
    std::string read;
    PollFor(
        [&] {
            read = ReadWindow(Question());
            return read.find("3 presenters") != std::string::npos;
        },
        5000, 300);
    EXPECT_NE(std::string::npos, read.find("End Orvane?")) << read;
    EXPECT_NE(std::string::npos, read.find("3 presenters")) << read;
    ASSERT_TRUE(PressIn(Question(), "Escape"));
    EXPECT_TRUE(PollFor([&] { return Question().empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(m_station->Running());
    EXPECT_FALSE(Projection().empty()) << "the projection stays";
    EXPECT_TRUE(EveryPresenterServed()) << "No keeps every presenter";

    // Enter in the question takes its default, No, too.
    ASSERT_TRUE(PressIn(Projection(), "Escape"));
    ASSERT_TRUE(PollFor([&] { return !Question().empty(); }, 5000));
    ASSERT_TRUE(PressIn(Question(), "Return"));
    EXPECT_TRUE(PollFor([&] { return Question().empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(EveryPresenterServed()) << "Enter in the question keeps every presenter";

    // Yes (Alt+Y) ends the station, and every presenter's connection with it.
    ASSERT_TRUE(PressIn(Projection(), "Escape"));
    ASSERT_TRUE(PollFor([&] { return !Question().empty(); }, 5000));
    ASSERT_TRUE(PressIn(Question(), "alt+y"));
    EXPECT_TRUE(PollFor([&] { return !m_station->Running(); }, 10000)) << "Yes ends the station";
    for (auto& p : m_presenters)
        EXPECT_TRUE(p->peer.ClosedByStation(5000));
}
