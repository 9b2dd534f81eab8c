// Sound between the two programs: a presenter on one Xvfb screen records a tone from a PulseAudio source and sends
// it with its screen; the station on another screen plays it to the "speakers" sink, where parec hears it. The
// source that the presenter preselects is recorded at 8000 samples/s, any other at 22050.

#include "tests/support/PulseAudioServer.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

// Both the pitch of the tone that is played and the pitch that the recording is checked against.
// It lies far below 4000 Hz, half of the lowest rate in use, so an 8000 samples/s stream can carry
// it.
constexpr double kToneHz = 600.0;
// Samples per second of the tone files and of what parec writes, whatever rate the station's own
// stream has.
constexpr int kRate = 8000;

// The source must be the monitor of the sink, since that is how the played tone gets to the
// presenter. The rate is text because it is pasted into the format string that pactl's output is
// compared with.
struct Case {
    const char* name;
    const char* sink;   // where the tone plays
    const char* source; // what the presenter records
    const char* rate;   // the sample rate the station's playback stream must have
};

// The sample format line ("Sample Spec…: s16le 1ch 8000Hz") of the playback stream named "Presenter sound",
// from pactl's long listing.
std::string StationStreamSpec(const PulseAudioServer& pa) {
    std::string out;
    RunCommand(pa.Shell("pactl list sink-inputs 2>/dev/null"), &out);
    // Cuts the listing into one entry per stream, from one header to the next, so that a name and
    // a format are only paired when they belong to the same stream.
    size_t at = 0;
    while ((at = out.find("Sink Input #", at)) != std::string::npos) {
        const size_t end = out.find("Sink Input #", at + 1);
        const std::string entry = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t line = entry.find("Sample Spec");
        // A missing "Sample Spec" is passed on as npos, which makes the test below skip the entry.
        const size_t value = line == std::string::npos ? line : entry.find(": ", line);
        // The value starts two characters after the colon's position: "Sample Spec: s16le 1ch
        // 8000Hz" gives "s16le 1ch 8000Hz".
        if (entry.find("\"Presenter sound\"") != std::string::npos && value != std::string::npos)
            return entry.substr(value + 2, entry.find('\n', value) - value - 2);
        // After the last entry this is npos, from which find() finds nothing, so the loop ends.
        at = end;
    }
    // Empty means that no such stream is playing yet; callers poll on that.
    return {};
}

class SoundBetweenPrograms : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, so no program is started
        // without its sound server or screen.
        ASSERT_TRUE(pa.ok());
        ASSERT_TRUE(presenterX.ok());
        ASSERT_TRUE(stationX.ok());
    }
    std::string ReadLog() { return ReadFileText(dir.file("presenter.log")); }

    PulseAudioServer pa;
    TempDir dir;
    XvfbServer presenterX{800, 600};
    XvfbServer stationX{800, 600};
};

} // namespace

TEST_P(SoundBetweenPrograms, ToneRecordedAtThePresenterPlaysAtTheStation) {
    const Case c = GetParam();
    WriteSineFile(pa.folder("tone.raw"), kToneHz, kRate, 40.0);
    ChildProcess microphone = pa.Play(c.sink, pa.folder("tone.raw"), kRate);
    ChildProcess hum = pa.Play("speakers", "/dev/zero", kRate); // keeps the speakers' monitor running
    ASSERT_TRUE(pa.WaitUntilSourceDelivers(c.source));
    ASSERT_TRUE(pa.WaitUntilSourceDelivers("speakers.monitor"));
    // Recording starts before the programs do, so the file opens with the hum's silence. That is
    // why the checks below use the seconds of sound and not the length of the file.
    ChildProcess listener = pa.Record("speakers.monitor", pa.folder("heard.raw"), kRate);

    std::vector<std::string> env = pa.environment();
    env.push_back("XDG_CONFIG_HOME=" + dir.file("config"));
    env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<std::string> stationEnv = env;
    stationEnv.push_back("DISPLAY=" + stationX.display());
    // Only the station gets this: it directs the station's playback to the sink whose monitor is
    // being recorded.
    stationEnv.push_back("PULSE_SINK=speakers");
    const std::string stationLog = dir.file("station.log");
    // Port 0 lets the system pick free ports; the real ones are then read from the log.
    ChildProcess station({BinPath("OrvaneStation"), "--port", "0", "--discovery-port", "0"}, stationEnv, stationLog);
    StationPorts ports;
    ASSERT_TRUE(WaitForStationPorts(stationLog, ports, 15000, &station)) << ReadFileText(stationLog);
    const int port = ports.tcp, discoveryPort = ports.discovery;
    std::vector<std::string> presenterEnv = env;
    presenterEnv.push_back("DISPLAY=" + presenterX.display());
    presenterEnv.push_back("XDG_STATE_HOME=" + dir.file("state")); // its pins stay in the test's folder
    // The shell is there for the redirection of stderr; exec then replaces it, so running() and
    // stop() act on the presenter itself.
    const std::string cmd = "exec " + BinPath("OrvanePresenter") + " --server 127.0.0.1 --port " +
                            std::to_string(port) + " --discovery-port " + std::to_string(discoveryPort) +
                            " --audio=" + c.source + " --connect --verbose 2>" + dir.file("presenter.log");
    ChildProcess presenter({"sh", "-c", cmd}, presenterEnv);

    const std::string format = std::string("s16le 1ch ") + c.rate + "Hz";
    // The result is not used: after a timeout the comparison below fails and prints the format
    // that was found.
    PollFor([&] { return StationStreamSpec(pa) == format; }, 20000, 200);
    EXPECT_EQ(StationStreamSpec(pa), format);
    // The sound to measure: more than 3 s of it must reach the speakers.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // Asked before the stops below, after which it would say nothing about a crash.
    EXPECT_TRUE(presenter.running()) << ReadLog();
    EXPECT_TRUE(station.running());
    listener.stop();
    presenter.stop();
    station.stop();

    const auto heard = ReadRawFile(pa.folder("heard.raw"));
    const HeardTone tone = AnalyseTone(heard, kRate, kToneHz);
    // Fatal, because the figures below mean nothing without a tone.
    ASSERT_TRUE(tone.heard) << "nothing reached the speakers\n" << ReadLog();
    EXPECT_GT(tone.soundSeconds(), 3.0);
    // Also catches a mix-up of rates: samples taken at 22050 but played at 8000 would sound at 600
    // * 8000 / 22050, about 218 Hz.
    EXPECT_NEAR(tone.hz, kToneHz, 3.0);
    EXPECT_LE(tone.longestGapMs, 200);
    std::printf("%s: %.0f Hz heard, longest gap %d ms, %.1f s of sound\n", c.name, tone.hz, tone.longestGapMs,
                tone.soundSeconds());
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, SoundBetweenPrograms,
                         ::testing::Values(Case{"Preselected8000", "room", "room.monitor", "8000"},
                                           Case{"Chosen22050", "desk", "desk.monitor", "22050"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two presenters send two tones; the station plays the first one's until the operator chooses "Sound from" the
// second in the projection's menu.
TEST(SoundFromTheChosenPresenter, TheMenuSwitchesWhoseToneTheRoomHears) {
    // Far enough apart for the 5 Hz tolerance to tell them apart, and both inside the 300 to 1200
    // Hz searched below.
    constexpr double kFirstHz = 600.0, kSecondHz = 900.0;
    PulseAudioServer pa;
    TempDir dir;
    XvfbServer firstX{800, 600}, secondX{800, 600}, stationX{800, 600};
    ASSERT_TRUE(pa.ok() && firstX.ok() && secondX.ok() && stationX.ok());
    WriteSineFile(pa.folder("first.raw"), kFirstHz, kRate, 60.0);
    WriteSineFile(pa.folder("second.raw"), kSecondHz, kRate, 60.0);
    ChildProcess firstTone = pa.Play("room", pa.folder("first.raw"), kRate);
    ChildProcess secondTone = pa.Play("desk", pa.folder("second.raw"), kRate);
    ChildProcess hum = pa.Play("speakers", "/dev/zero", kRate);
    ASSERT_TRUE(pa.WaitUntilSourceDelivers("room.monitor"));
    ASSERT_TRUE(pa.WaitUntilSourceDelivers("desk.monitor"));
    ASSERT_TRUE(pa.WaitUntilSourceDelivers("speakers.monitor"));

    std::vector<std::string> env = pa.environment();
    env.push_back("XDG_CONFIG_HOME=" + dir.file("config"));
    env.push_back("QT_QPA_PLATFORM=xcb");
    std::vector<std::string> stationEnv = env;
    stationEnv.push_back("DISPLAY=" + stationX.display());
    stationEnv.push_back("PULSE_SINK=speakers");
    const std::string stationLog = dir.file("station.log");
    ChildProcess station({BinPath("OrvaneStation"), "--port", "0", "--discovery-port", "0"}, stationEnv, stationLog);
    StationPorts ports;
    ASSERT_TRUE(WaitForStationPorts(stationLog, ports, 15000, &station)) << ReadFileText(stationLog);
    // Each presenter has its own state folder and log, so neither reads or overwrites the other's.
    auto startPresenter = [&](const XvfbServer& x, const char* source, const std::string& name) {
        std::vector<std::string> presenterEnv = env;
        presenterEnv.push_back("DISPLAY=" + x.display());
        presenterEnv.push_back("XDG_STATE_HOME=" + dir.file("state-" + name));
        const std::string cmd = "exec " + BinPath("OrvanePresenter") + " --server 127.0.0.1 --port " +
                                std::to_string(ports.tcp) + " --discovery-port " + std::to_string(ports.discovery) +
                                " --audio=" + source + " --connect --verbose 2>" + dir.file(name + ".log");
        return ChildProcess({"sh", "-c", cmd}, presenterEnv);
    };
    ChildProcess first = startPresenter(firstX, "room.monitor", "first");
    // The second presenter starts only once the first has a playback stream, which settles whose
    // sound is the default.
    ASSERT_TRUE(PollFor([&] { return !StationStreamSpec(pa).empty(); }, 20000, 200)) << "the first one is heard";
    ChildProcess second = startPresenter(secondX, "desk.monitor", "second");
    // Its log has to tell that it is connected, as its sound is not expected at the speakers yet.
    ASSERT_TRUE(
        PollFor([&] { return ReadFileText(dir.file("second.log")).find("status: Presenting to") != std::string::npos; },
                20000, 200))
        << ReadFileText(dir.file("second.log"));

    // What the speakers play for three seconds, as its strongest frequency.
    auto heardHz = [&](const std::string& name) {
        ChildProcess listener = pa.Record("speakers.monitor", pa.folder(name), kRate);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        listener.stop();
        const auto samples = ReadRawFile(pa.folder(name));
        // Drops the first half second, 4000 samples, where the recording may still be settling.
        // The min keeps the subtraction below from wrapping round when the recording is shorter:
        // 1000 samples give a skip of 1000 and a length of 0.
        const size_t skip = std::min(samples.size(), size_t(kRate / 2));
        return DominantFrequency(samples, skip, samples.size() - skip, kRate, 300.0, 1200.0);
    };
    EXPECT_NEAR(heardHz("before.raw"), kFirstHz, 5.0) << "the first presenter's sound by default";

    // The menu's first items, with two presenters: "Sound from" the first, then the second.
    const std::string xdotool = "DISPLAY=" + stationX.display() + " xdotool ";
    // A right click in the middle of the 800x600 screen opens the menu.
    ASSERT_EQ(0, RunCommand(xdotool + "mousemove 400 300 click 3"));
    // The menu needs time to open, or the keys would not reach it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The first Down selects the first item, the second Down the one for the second presenter.
    ASSERT_EQ(0, RunCommand(xdotool + "key Down Down Return"));
    // Leaves time for the switch, so that the first tone does not run into the next recording.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_NEAR(heardHz("after.raw"), kSecondHz, 5.0) << "the second presenter's sound once chosen";
    EXPECT_TRUE(first.running() && second.running() && station.running());
}
