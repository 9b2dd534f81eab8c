// Sound through a real PulseAudio server of the test's own: a tone played into the "room" sink is recorded by
// CAudioThread from room.monitor as GSM 06.10 blocks, handed to a station audio player, played to "speakers", and
// recorded again from speakers.monitor by parec, where its frequency and continuity are measured.

#include "common/audio/AudioPlayer.h"
#include "platform/pulse/PulseAudioDevices.h"
#include "platform/pulse/PulseSourceList.h"
#include "presenter/CAudioThread.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/PulseAudioServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

constexpr double kToneHz = 700.0;
constexpr int kAnalysisRate = 8000;

// The station's side of the link for one channel: the dispatch rule (drop while the player holds 10 or more
// buffers) in front of the channel's audio queue.
class DirectLink : public AudioBlockSender {
public:
    explicit DirectLink(FakeAudioQueue& queue) : m_queue(queue) {}
    void attach(const audio::AudioPlayer* player) { m_player = player; }
    int ReadyToSend() override { return 1; }
    int SendAudioBlock(uint32_t type, const uint8_t* data, size_t count) override {
        ++sent;
        if (m_player && m_player->HeldBufferCount() >= int(audio::AudioPlayer::kChannelDropLimit))
            return 1;
        m_queue.push(type, std::vector<uint8_t>(data, data + count));
        return 1;
    }
    std::atomic<int> sent{0};

private:
    FakeAudioQueue& m_queue;
    const audio::AudioPlayer* m_player = nullptr;
};

class PulseSoundTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(pa.ok()) << "pulseaudio did not start";
        pa.exportToThisProcess();
    }
    PulseAudioServer pa;
};

} // namespace

TEST(PulseSources, MonitorSourcesAreListedAsAnalogInputs) {
    PulseAudioServer pa;
    ASSERT_TRUE(pa.ok());
    pa.exportToThisProcess();
    pulse::PulseSourceLister lister;
    std::vector<audio::AudioSourceInfo> sources;
    ASSERT_TRUE(lister.ListSources(sources));
    std::vector<std::string> names;
    for (const auto& s : sources) {
        names.push_back(s.name);
        EXPECT_EQ(s.kind, audio::AudioSourceKind::Analog) << s.name;
        EXPECT_FALSE(s.description.empty());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "room.monitor"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "speakers.monitor"), names.end());
}

TEST(PulseSources, NoServerMeansNoSoundSystem) {
    TempDir dir;
    setenv("PULSE_SERVER", ("unix:" + dir.file("nothing-here")).c_str(), 1);
    pulse::PulseSourceLister lister;
    std::vector<audio::AudioSourceInfo> sources;
    EXPECT_FALSE(lister.ListSources(sources));
    auto playback = pulse::MakePlaybackDevice();
    FakeAudioQueue q;
    audio::AudioPlayer player(q, std::move(playback));
    for (int i = 0; i < 5; ++i)
        q.push(1, std::vector<uint8_t>(260, 0));
    player.FeedTick();
    EXPECT_EQ(player.IsOpen(), 0);
    auto recording = pulse::MakeRecordingDevice();
    struct NoSink : audio::AudioRecordingSink {
        void OnBufferFull(audio::AudioBuffer*) override {}
    } sink;
    EXPECT_EQ(recording->Open("room.monitor", 8000, &sink), 0);
}

TEST_P(PulseSoundTest, ToneArrivesAtTheSpeakersWithoutGapsAndPauseSilencesIt) {
    const int formatFlag = GetParam();
    WriteSineFile(pa.folder("tone.raw"), kToneHz, kAnalysisRate, 12.0);
    ChildProcess microphone = pa.Play("room", pa.folder("tone.raw"), kAnalysisRate);
    // A null sink's monitor delivers only while something plays into the sink: a stream of silence keeps the
    // speakers' monitor running, so the recording keeps real time through gaps and after Pause.
    ChildProcess hum = pa.Play("speakers", "/dev/zero", kAnalysisRate);
    ASSERT_TRUE(pa.WaitUntilSourceDelivers("room.monitor"));
    ASSERT_TRUE(pa.WaitUntilSourceDelivers("speakers.monitor"));
    ChildProcess listener = pa.Record("speakers.monitor", pa.folder("heard.raw"), kAnalysisRate);

    std::atomic<int> running{1}, paused{0}, audioEnabled{1}, audioFormat{formatFlag}, audioBusy{0};
    FakeAudioQueue channelQueue;
    DirectLink link(channelQueue);
    audio::AudioPlayer player(channelQueue, pulse::MakePlaybackDevice("speakers"));
    link.attach(&player);
    CAudioThread audioThread(AudioThreadFlags{running, paused, audioEnabled, audioFormat, audioBusy}, link,
                             pulse::MakeRecordingDevice());
    audioThread.SetSource("room.monitor");
    audioThread.StartThread();
    for (int i = 0; i < 500 && !audioThread.Started(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(audioThread.DeviceOpen(), 1);
    audioThread.Post(CAudioThread::kStartCommand);

    // The channels' timer at the station: feed the player every 30 ms.
    auto tickFor = [&](int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            player.FeedTick();
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    };
    tickFor(4500);
    EXPECT_EQ(player.IsOpen(), 1);
    const int sentBeforePause = link.sent.load();
    paused = 1;
    tickFor(2500);
    EXPECT_EQ(link.sent.load(), sentBeforePause) << "nothing is sent while paused";
    running = 0;
    audioThread.Post(CAudioThread::kStopCommand);
    audioThread.WaitIdle();
    player.Close();
    listener.stop();
    hum.stop();
    microphone.stop();

    // About 6.25 blocks a second at the low rate, 5.7 at the high one.
    EXPECT_GT(sentBeforePause, 20);
    const auto heard = ReadRawFile(pa.folder("heard.raw"));
    ASSERT_GT(heard.size(), size_t(kAnalysisRate * 3));
    const HeardTone tone = AnalyseTone(heard, kAnalysisRate, kToneHz);
    ASSERT_TRUE(tone.heard) << "no sound reached the speakers";
    ASSERT_GT(tone.soundSeconds(), 2.5);
    EXPECT_NEAR(tone.hz, kToneHz, 3.0);
    RecordProperty("longest_gap_ms", tone.longestGapMs);
    EXPECT_LE(tone.longestGapMs, 200);
    // Pause took effect: the last second of the recording (well after the backlog drained) is quiet.
    EXPECT_LT(tone.lastBlock + 100, tone.blocks) << "sound still played a second after Pause";
    std::printf("flag %d: %d blocks sent, %.0f Hz heard, longest gap %d ms, %.1f s of sound\n", formatFlag,
                sentBeforePause, tone.hz, tone.longestGapMs, tone.soundSeconds());
}

INSTANTIATE_TEST_SUITE_P(BothRates, PulseSoundTest, ::testing::Values(1, 0),
                         [](const auto& info) { return info.param == 1 ? "Rate8000" : "Rate22050"; });
