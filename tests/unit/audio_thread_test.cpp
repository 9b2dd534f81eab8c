// CAudioThread's capture rules against a fake recording device: buffer circulation, what is sent and what is
// dropped (paused, not ready, stopped), and the start and stop commands.

#include "presenter/CAudioThread.h"
#include "tests/support/FakeAudioDevices.h"

#include <gtest/gtest.h>

#include <mutex>

using testsupport::FakeRecordingDevice;

namespace {

// SendAudioBlock runs on the capture thread while the test reads from its own, hence the atomic
// flag and the lock. The tests look into sent without the lock only after WaitIdle, when no buffer
// is being handled.
class RecordingSender : public AudioBlockSender {
public:
    int ReadyToSend() override { return ready.load(); }
    int SendAudioBlock(uint32_t type, const uint8_t* data, size_t count) override {
        std::lock_guard<std::mutex> lock(m);
        // The bytes are copied because data points at memory of the caller, whose buffers are used
        // again.
        sent.push_back({type, std::vector<uint8_t>(data, data + count)});
        return 1;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return sent.size();
    }
    struct Message {
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    std::atomic<int> ready{1};
    std::mutex m;
    std::vector<Message> sent;
};

// The thread sees the fixture's own flags, so a test steers it by assigning to them. thread is
// declared last and so destroyed first, before the flags and the sender it uses; device points at
// an object the thread owns and dies with it.
class AudioThreadTest : public ::testing::Test {
protected:
    void make(int formatFlag) {
        audioFormat = formatFlag;
        auto dev = std::make_unique<FakeRecordingDevice>();
        device = dev.get();
        thread = std::make_unique<CAudioThread>(AudioThreadFlags{running, paused, audioEnabled, audioFormat, audioBusy},
                                                sender, std::move(dev));
        thread->SetSource("room.monitor");
        thread->StartThread();
        waitStarted();
    }
    // Gives up after about a second (500 times 2 ms). An ASSERT in a helper leaves only the
    // helper, here and in fill(), so the test's next lines still run after a failure.
    void waitStarted() {
        for (int i = 0; i < 500 && !thread->Started(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(thread->Started());
    }
    void startCapturing() {
        // running goes up before the command is posted, so that the thread finds it set when it
        // handles the start.
        running = 1;
        thread->Post(CAudioThread::kStartCommand);
        thread->WaitIdle();
    }
    // The device fills its oldest buffer; the thread handles it.
    void fill(uint8_t byte) {
        ASSERT_TRUE(device->fillOldest(byte));
        thread->WaitIdle();
    }

    std::atomic<int> running{0}, paused{0}, audioEnabled{1}, audioFormat{1}, audioBusy{0};
    RecordingSender sender;
    FakeRecordingDevice* device = nullptr;
    std::unique_ptr<CAudioThread> thread;
};

} // namespace

TEST_F(AudioThreadTest, FormatFlagChoosesRateMessageTypeAndBlockSize) {
    struct Case {
        int flag;
        int rate;
        uint32_t type;
        size_t bytes;
    };
    for (const Case c : {Case{1, 8000, 1, 260}, Case{0, 22050, 2, 780}}) {
        sender.sent.clear();
        make(c.flag);
        EXPECT_EQ(device->lastRate, c.rate);
        EXPECT_EQ(device->lastSource, "room.monitor");
        startCapturing();
        for (int i = 0; i < 6; ++i)
            fill(static_cast<uint8_t>(i + 1));
        ASSERT_EQ(sender.count(), 6u) << "flag " << c.flag;
        for (size_t i = 0; i < sender.sent.size(); ++i) {
            EXPECT_EQ(sender.sent[i].type, c.type);
            ASSERT_EQ(sender.sent[i].bytes.size(), c.bytes);
            EXPECT_EQ(sender.sent[i].bytes[0], i + 1) << "sent in recording order";
        }
        // The old thread must be gone before make() changes audioFormat; otherwise it would still
        // be running, as make() builds the new thread before the assignment destroys the old one.
        // running stays 1 from the first case.
        thread.reset();
    }
}

TEST_F(AudioThreadTest, ThreeBuffersStayWithTheDeviceWhileSoundFlows) {
    make(1);
    startCapturing();
    EXPECT_EQ(thread->Capturing(), 1);
    EXPECT_EQ(device->queuedCount(), 3u);
    EXPECT_EQ(device->starts, 1);
    for (int i = 0; i < 10; ++i) {
        fill(1);
        EXPECT_EQ(device->queuedCount(), 3u) << "the free buffer went back at once";
    }
    EXPECT_EQ(audioBusy.load(), 0);
}

TEST_F(AudioThreadTest, PausedOrNotReadyDropsTheSoundButKeepsTheBuffersCirculating) {
    make(1);
    startCapturing();
    paused = 1;
    fill(1);
    fill(2);
    EXPECT_EQ(sender.count(), 0u);
    // Sound that is dropped still gives its buffer back; otherwise three drops would leave the
    // device with none.
    EXPECT_EQ(device->queuedCount(), 3u);
    paused = 0;
    sender.ready = 0; // bytes pending on the connection: drop rather than delay
    fill(3);
    EXPECT_EQ(sender.count(), 0u);
    EXPECT_EQ(device->queuedCount(), 3u);
    sender.ready = 1;
    fill(4);
    ASSERT_EQ(sender.count(), 1u);
    EXPECT_EQ(sender.sent[0].bytes[0], 4) << "sending resumes with the next full buffer";
}

TEST_F(AudioThreadTest, RepeatedStartAndStopWhileIdleChangeNothing) {
    make(1);
    thread->Post(CAudioThread::kStopCommand);
    thread->WaitIdle();
    EXPECT_EQ(device->stops, 0);
    startCapturing();
    thread->Post(CAudioThread::kStartCommand);
    thread->Post(77); // unknown parameters are ignored
    thread->WaitIdle();
    EXPECT_EQ(device->starts, 1);
    // Three adds are those of the one start; a second start that was carried out would make six.
    EXPECT_EQ(device->adds, 3);
}

TEST_F(AudioThreadTest, AfterRunningIsClearedNothingIsSentAndStopTakesEveryBufferBack) {
    make(1);
    startCapturing();
    fill(1);
    ASSERT_EQ(sender.count(), 1u);
    running = 0;
    // Three fills without a stop command use up the three buffers, as each finished one is kept
    // back while running is 0.
    fill(2);
    fill(3);
    fill(4);
    EXPECT_EQ(sender.count(), 1u);
    EXPECT_EQ(device->queuedCount(), 0u) << "not handed back: the device ran dry";
    thread->Post(CAudioThread::kStopCommand);
    thread->WaitIdle();
    EXPECT_EQ(thread->Capturing(), 0);
    EXPECT_EQ(device->resets, 1);
    EXPECT_EQ(sender.count(), 1u);
    // The next start rebuilds the buffers and sends again.
    startCapturing();
    EXPECT_EQ(device->queuedCount(), 3u);
    fill(9);
    // 2, 3 and 4 do not turn up late: the second message is the new 9.
    ASSERT_EQ(sender.count(), 2u);
    EXPECT_EQ(sender.sent[1].bytes[0], 9);
}

TEST_F(AudioThreadTest, StopWhileBuffersAreQueuedSendsNothingOfThem) {
    make(0);
    startCapturing();
    running = 0;
    thread->Post(CAudioThread::kStopCommand);
    thread->WaitIdle();
    // The stop takes back three buffers the device never filled; they must not go out as recorded
    // sound.
    EXPECT_EQ(device->queuedCount(), 0u);
    EXPECT_EQ(sender.count(), 0u);
}

TEST_F(AudioThreadTest, FailedStartLeavesCaptureOffAndALaterStartTriesAgain) {
    auto dev = std::make_unique<FakeRecordingDevice>();
    device = dev.get();
    // make() is not used, since failStart is set before the thread exists, when nothing else can
    // read it.
    device->failStart = true;
    thread = std::make_unique<CAudioThread>(AudioThreadFlags{running, paused, audioEnabled, audioFormat, audioBusy},
                                            sender, std::move(dev));
    thread->StartThread();
    waitStarted();
    startCapturing();
    EXPECT_EQ(thread->Capturing(), 0);
    EXPECT_EQ(device->queuedCount(), 0u) << "buffers handed over before the failure were taken back";
    device->failStart = false;
    // running is still 1 from startCapturing(), so the command alone is enough.
    thread->Post(CAudioThread::kStartCommand);
    thread->WaitIdle();
    EXPECT_EQ(thread->Capturing(), 1);
    EXPECT_EQ(device->queuedCount(), 3u);
}

TEST_F(AudioThreadTest, DeviceThatCannotOpenEndsTheThread) {
    auto dev = std::make_unique<FakeRecordingDevice>();
    dev->failOpen = true;
    device = dev.get();
    thread = std::make_unique<CAudioThread>(AudioThreadFlags{running, paused, audioEnabled, audioFormat, audioBusy},
                                            sender, std::move(dev));
    thread->StartThread();
    // Started() turns true even when the device fails to open, so the wait ends; WaitIdle in
    // startCapturing() must likewise return with no thread left to take the command.
    waitStarted();
    EXPECT_EQ(thread->DeviceOpen(), 0);
    startCapturing();
    EXPECT_EQ(device->starts, 0);
}

TEST_F(AudioThreadTest, AudioDisabledOpensNothing) {
    // Cleared before make(), because the thread decides about opening as it starts.
    audioEnabled = 0;
    make(1);
    EXPECT_EQ(device->opens, 0);
    startCapturing();
    EXPECT_EQ(device->starts, 0);
}
