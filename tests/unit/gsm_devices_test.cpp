// The GSM recording and playback devices over scripted raw streams: how samples become blocks in buffers, when a
// buffer comes back, and what stop and reset give back.

#include "common/audio/GsmCodec.h"
#include "common/audio/GsmPlaybackDevice.h"
#include "common/audio/GsmRecordingDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <numbers>
#include <thread>
#include <vector>

using namespace audio;

namespace {

// Drives the GSM recording and playback devices without sound hardware, by putting scripted raw
// streams beneath them. For recording, the test pushes samples through deliver, the device codes
// them into queued AudioBuffers, and the recording sink collects those that come back. For
// playback, the test pulls samples through ReadPcm and waits on a locked sink for finished
// buffers. A device owns its stream, so tests keep a plain pointer taken before the move, which is
// good only while the device lives.
class ScriptedCapture : public PcmCaptureStream {
public:
    int Open(const std::string& s, int rate, PcmCaptureSink* k) override {
        source = s;
        sampleRate = rate;
        sink = k;
        return 1;
    }
    // The comma expression counts the call and then returns 1, the success value in these
    // interfaces.
    int Start() override { return ++starts, 1; }
    int Stop() override { return ++stops, 1; }
    void Close() override { sink = nullptr; }
    // Needs an open stream, since Close clears the sink, and a chunk above zero, or the loop would
    // not advance. The last piece is shortened to what is left. Tests look at the results as soon
    // as this returns, so the device must hand full buffers back from within OnPcmCaptured.
    void deliver(const std::vector<int16_t>& s, size_t chunk) {
        for (size_t at = 0; at < s.size(); at += chunk)
            sink->OnPcmCaptured(&s[at], std::min(chunk, s.size() - at));
    }
    std::string source;
    int sampleRate = 0, starts = 0, stops = 0;
    PcmCaptureSink* sink = nullptr;
};

class CollectingRecordingSink : public AudioRecordingSink {
public:
    // Keeps pointers only, in the order of return; the buffers belong to the test.
    void OnBufferFull(AudioBuffer* b) override { full.push_back(b); }
    std::vector<AudioBuffer*> full;
};

std::vector<int16_t> Sine(size_t count, double hz = 1000.0, int rate = 8000) {
    std::vector<int16_t> s(count);
    for (size_t i = 0; i < count; ++i)
        s[i] = static_cast<int16_t>(10000 * std::sin(2 * std::numbers::pi * hz * i / rate));
    return s;
}

// A device that owns a fresh scripted stream of the type it takes; *stream points at that stream.
template <class Device, class Stream> std::unique_ptr<Device> OverScriptedStream(Stream** stream) {
    auto s = std::make_unique<Stream>();
    *stream = s.get();
    return std::make_unique<Device>(std::move(s));
}

class RecordingDeviceTest : public ::testing::Test {
protected:
    RecordingDeviceTest() : device(OverScriptedStream<GsmRecordingDevice>(&stream)) {
        EXPECT_EQ(device->Open("room.monitor", 8000, &sink), 1);
    }
    ScriptedCapture* stream = nullptr;
    std::unique_ptr<GsmRecordingDevice> device;
    CollectingRecordingSink sink;
};

} // namespace

TEST_F(RecordingDeviceTest, FillsBuffersWithWholeBlocksOfTheSameCodingAsTheCoder) {
    EXPECT_EQ(stream->source, "room.monitor");
    EXPECT_EQ(stream->sampleRate, 8000);
    // 260 bytes are four coded blocks of 65 bytes, each made from 320 samples.
    AudioBuffer a = AudioBuffer(260), b = AudioBuffer(260);
    ASSERT_EQ(device->AddBuffer(&a), 1);
    ASSERT_EQ(device->AddBuffer(&b), 1);
    ASSERT_EQ(device->Start(), 1);
    // Eight blocks fill both buffers exactly. The extra 100 samples are too few for a ninth block
    // and must not show up anywhere.
    const auto pcm = Sine(8 * 320 + 100);
    stream->deliver(pcm, 77); // chunks that never line up with a block
    ASSERT_EQ(sink.full.size(), 2u);
    EXPECT_EQ(sink.full[0], &a);
    EXPECT_EQ(sink.full[1], &b);
    EXPECT_EQ(a.bytesRecorded.load(), 260u);
    EXPECT_EQ(a.done.load(), 1u);

    // The coder carries state from block to block, so one reference encoder runs through all
    // eight. The bytes of b match only if the device also keeps its encoder going from one buffer
    // to the next.
    GsmEncoder reference;
    std::vector<uint8_t> expected(8 * 65);
    for (size_t k = 0; k < 8; ++k)
        reference.EncodeBlock(&pcm[k * 320], &expected[k * 65]);
    EXPECT_TRUE(std::equal(a.data.begin(), a.data.begin() + 260, expected.begin()));
    EXPECT_TRUE(std::equal(b.data.begin(), b.data.begin() + 260, expected.begin() + 260));
}

TEST_F(RecordingDeviceTest, SoundWithoutAQueuedBufferIsLost) {
    ASSERT_EQ(device->Start(), 1);
    stream->deliver(Sine(3 * 320), 320);
    // Blocks are counted as dropped once the device runs without a queued buffer: 3 * 320 samples
    // are three blocks.
    EXPECT_EQ(device->DroppedBlocks(), 3u);
    AudioBuffer a = AudioBuffer(780);
    device->AddBuffer(&a);
    // 780 bytes take 12 blocks, so the buffer fills only with the very last samples. The earlier
    // sound ended on a block boundary and leaves no remainder that could shift the count.
    stream->deliver(Sine(12 * 320), 500);
    ASSERT_EQ(sink.full.size(), 1u);
    EXPECT_EQ(a.bytesRecorded.load(), 780u);
}

TEST_F(RecordingDeviceTest, NothingIsRecordedBeforeStart) {
    AudioBuffer a = AudioBuffer(260);
    device->AddBuffer(&a);
    // The buffer is already queued, so the missing Start is the one thing that keeps these samples
    // out.
    stream->deliver(Sine(8 * 320), 320);
    EXPECT_TRUE(sink.full.empty());
    EXPECT_EQ(a.bytesRecorded.load(), 0u);
}

TEST_F(RecordingDeviceTest, StopGivesBackThePartBufferAndResetEveryBuffer) {
    AudioBuffer a = AudioBuffer(260), b = AudioBuffer(260), c = AudioBuffer(260);
    device->AddBuffer(&a);
    device->AddBuffer(&b);
    device->AddBuffer(&c);
    device->Start();
    // Two blocks are complete, giving 2 * 65 = 130 bytes; the 10 samples after them never become a
    // block.
    stream->deliver(Sine(2 * 320 + 10), 320);
    ASSERT_EQ(device->Stop(), 1);
    // Stop returns the buffer that has data in it and leaves the untouched b and c queued. Reset
    // then returns those two in queue order with zero bytes recorded.
    ASSERT_EQ(sink.full.size(), 1u);
    EXPECT_EQ(sink.full[0], &a);
    EXPECT_EQ(a.bytesRecorded.load(), 130u);
    stream->deliver(Sine(320), 320); // after stop nothing is taken
    EXPECT_EQ(b.bytesRecorded.load(), 0u);
    ASSERT_EQ(device->Reset(), 1);
    ASSERT_EQ(sink.full.size(), 3u);
    EXPECT_EQ(sink.full[1], &b);
    EXPECT_EQ(sink.full[2], &c);
    EXPECT_EQ(c.bytesRecorded.load(), 0u);
}

TEST_F(RecordingDeviceTest, RefusesBuffersThatCannotHoldABlockOrOverrunTheDataArea) {
    struct Case {
        uint32_t length;
        int result;
    };
    // The limits are tested from both sides: 65 is one block and the smallest length taken, 780 is
    // twelve blocks and the largest.
    for (const Case c : {Case{0, 0}, Case{64, 0}, Case{65, 1}, Case{780, 1}, Case{781, 0}}) {
        AudioBuffer b = AudioBuffer(c.length);
        EXPECT_EQ(device->AddBuffer(&b), c.result) << c.length;
        // An accepted buffer is still queued here. Reset takes it back before b goes out of scope,
        // so the device is not left with a pointer to a dead object.
        device->Reset();
    }
}

namespace {

class ScriptedPlayback : public PcmPlaybackStream {
public:
    int Open(int rate, PcmPlaybackSource* s) override {
        sampleRate = rate;
        source = s;
        // The rate and source are stored even when the open is made to fail.
        return failOpen ? 0 : 1;
    }
    int Pause() override { return ++pauses, 1; }
    int Resume() override { return ++resumes, 1; }
    int Flush() override { return ++flushes, 1; }
    void Close() override { source = nullptr; }
    bool failOpen = false;
    int sampleRate = 0, pauses = 0, resumes = 0, flushes = 0;
    PcmPlaybackSource* source = nullptr;
};

class WaitingPlaybackSink : public AudioPlaybackSink {
public:
    void OnBufferDone(AudioBuffer* b) override {
        // The lock lets the device report from a thread other than the one waiting in the test.
        std::lock_guard<std::mutex> lock(m);
        done.push_back(b);
        cv.notify_all();
    }
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        // The condition is checked before sleeping, so buffers reported earlier still count. After
        // five seconds it gives up and returns false, so a lost callback fails the test instead of
        // hanging it.
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return done.size() >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<AudioBuffer*> done;
};

// A playback device over a scripted stream, not yet opened, and the sink it gives buffers back to.
class PlaybackDeviceTest : public ::testing::Test {
protected:
    PlaybackDeviceTest() : device(OverScriptedStream<GsmPlaybackDevice>(&stream)) {}
    ScriptedPlayback* stream = nullptr;
    std::unique_ptr<GsmPlaybackDevice> device;
    WaitingPlaybackSink sink;
};

} // namespace

TEST_F(PlaybackDeviceTest, DecodesQueuedBuffersAndGivesEachBackWithItsLastSample) {
    ASSERT_EQ(device->Open(22050, &sink), 1);
    EXPECT_EQ(stream->sampleRate, 22050);

    const auto pcm = Sine(6 * 320);
    GsmEncoder enc;
    AudioBuffer a = AudioBuffer(4 * 65), b = AudioBuffer(2 * 65 + 10); // b ends in a partial block, skipped
    for (size_t k = 0; k < 4; ++k)
        enc.EncodeBlock(&pcm[k * 320], a.data.data() + k * 65);
    for (size_t k = 0; k < 2; ++k)
        enc.EncodeBlock(&pcm[(4 + k) * 320], b.data.data() + k * 65);
    ASSERT_EQ(device->Write(&a), 1);
    ASSERT_EQ(device->Write(&b), 1);

    std::vector<int16_t> out(10000);
    EXPECT_EQ(stream->source->ReadPcm(out.data(), 4 * 320 - 1), 4 * 320 - 1u);
    EXPECT_EQ(a.done.load(), 0u) << "one sample of a is still to play";
    EXPECT_EQ(stream->source->ReadPcm(out.data() + 4 * 320 - 1, 1), 1u);
    EXPECT_EQ(a.done.load(), 1u);
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(sink.done[0], &a);
    EXPECT_EQ(stream->source->ReadPcm(out.data() + 4 * 320, 5000), 2 * 320u);
    ASSERT_TRUE(sink.waitFor(2));
    EXPECT_EQ(sink.done[1], &b);
    EXPECT_EQ(stream->source->ReadPcm(out.data(), 100), 0u) << "nothing queued: silence";

    GsmDecoder dec;
    std::vector<int16_t> expected(6 * 320);
    for (size_t k = 0; k < 4; ++k)
        dec.DecodeBlock(a.data.data() + k * 65, &expected[k * 320]);
    for (size_t k = 0; k < 2; ++k)
        dec.DecodeBlock(b.data.data() + k * 65, &expected[(4 + k) * 320]);
    EXPECT_TRUE(std::equal(expected.begin() + 4 * 320, expected.end(), out.begin() + 4 * 320));
    device->Close();
    EXPECT_FALSE(device->IsOpen());
}

TEST_F(PlaybackDeviceTest, ResetGivesBackEveryBufferAndFlushesTheStream) {
    ASSERT_EQ(device->Open(8000, &sink), 1);
    AudioBuffer a = AudioBuffer(260), b = AudioBuffer(260);
    device->Write(&a);
    device->Write(&b);
    std::vector<int16_t> out(100);
    stream->source->ReadPcm(out.data(), 100); // a partly played
    device->Pause();
    ASSERT_EQ(device->Reset(), 1);
    EXPECT_EQ(a.done.load(), 1u);
    EXPECT_EQ(b.done.load(), 1u);
    EXPECT_EQ(stream->pauses, 1);
    EXPECT_EQ(stream->flushes, 1);
    ASSERT_TRUE(sink.waitFor(2));
    EXPECT_EQ(stream->source->ReadPcm(out.data(), 100), 0u);
}

TEST_F(PlaybackDeviceTest, FailedOpenLeavesItClosed) {
    stream->failOpen = true;
    EXPECT_EQ(device->Open(8000, &sink), 0);
    EXPECT_FALSE(device->IsOpen());
    AudioBuffer a = AudioBuffer(260);
    EXPECT_EQ(device->Write(&a), 0);
}
