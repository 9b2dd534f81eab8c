// Acknowledgements pace a presenter to what the station decodes: over loopback, a presenter that sends more frames
// than a slow channel decodes gets only the acknowledgements of a short queue, and the rest as the decodes finish;
// a fast channel next to it is acknowledged at once throughout.
#include "station/CDecodeThread.h"
#include "station/ChannelList.h"
#include "station/StationListener.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestSupport.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace {

using testsupport::ScriptedPresenter;
using testsupport::WaitFor;

// Decodes a frame only when the test lets it (frames whose first byte is 1 are held); others at once.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int allowed = 0; // held frames that may still pass
    std::atomic<int> started{0};
    void Allow(int n) {
        std::lock_guard<std::mutex> g(lock);
        allowed += n;
        changed.notify_all();
    }
};

class GatedDecoder : public FrameDecoder {
public:
    explicit GatedDecoder(Gate& gate) : m_gate(gate) {}
    int Decode(const uint8_t* frame, uint32_t length, CTPImage& picture) override {
        if (length > 0 && frame[0] == 1) {
            std::unique_lock<std::mutex> g(m_gate.lock);
            ++m_gate.started;
            m_gate.changed.wait(g, [&] { return m_gate.allowed > 0; });
            --m_gate.allowed;
        }
        return picture.Create(16, 16) == 0 ? 1 : 0;
    }

private:
    Gate& m_gate;
};

// Sends the acknowledgements a decoded frame made due on the main thread, as the projection window does.
class AcknowledgingOwner final : public DecodeThreadOwner {
public:
    explicit AcknowledgingOwner(ChannelList& channels) : m_channels(channels) {}
    bool ProjectionHidden() const override { return false; }
    void PostShowProjection() override {}
    void SetRepaint() override {
        // Posted to an object of this owner's, so calls still queued when the test ends are dropped with it.
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                for (int i = 0; i < m_channels.Count(); ++i)
                    if (StationChannel* c = m_channels.Channel(i))
                        c->SendDueAcknowledgements();
            },
            Qt::QueuedConnection);
    }

private:
    ChannelList& m_channels;
    QObject m_context;
};

class StationBackPressureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::EnsureSocketApp("station_back_pressure_test"); }

    void SetUp() override {
        StationChannelHooks hooks;
        hooks.makeDecoder = [this](wire::FrameCodec) { return std::make_unique<GatedDecoder>(m_gate); };
        m_channels = std::make_unique<ChannelList>(hooks);
        m_listener = std::make_unique<StationListener>(*m_channels);
        ASSERT_EQ(m_listener->Open(0, "127.0.0.1"), 1);
        std::string address;
        ASSERT_TRUE(m_listener->GetSockName(address, m_port));
        m_owner = std::make_unique<AcknowledgingOwner>(*m_channels);
        m_decoding = std::make_unique<CDecodeThread>(*m_channels, 2);
        m_decoding->SetOwner(m_owner.get());
        ASSERT_EQ(m_decoding->Start(), 1);
    }
    void TearDown() override {
        m_gate.Allow(1000);
        m_decoding->Stop();
        m_listener.reset();
        m_channels->CloseAll();
    }

    ScriptedPresenter& Connect(ScriptedPresenter& p, int expectedCount) {
        EXPECT_TRUE(p.Start(m_port));
        EXPECT_TRUE(WaitFor([&] { return p.Connected() && m_channels->TakenConnections() == size_t(expectedCount); }));
        p.SendProbe();
        EXPECT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }));
        return p;
    }
    // A presenter's first frame is a key frame: with it an open station gives the presenter its place.
    uint16_t NextType(ScriptedPresenter& p) { return m_keyed.insert(&p).second ? wire::kKeyFrame : wire::kDeltaFrame; }
    void SendHeld(ScriptedPresenter& p, int n) {
        for (int i = 0; i < n; ++i)
            p.SendFrame(NextType(p), 100, 1);
    }
    void SendQuick(ScriptedPresenter& p, int n) {
        for (int i = 0; i < n; ++i)
            p.SendFrame(NextType(p), 100, 2);
    }
    std::set<ScriptedPresenter*> m_keyed;

    testsupport::SettingsFolder m_settings; // first made, last gone
    Gate m_gate;
    std::unique_ptr<ChannelList> m_channels;
    std::unique_ptr<StationListener> m_listener;
    std::unique_ptr<AcknowledgingOwner> m_owner;
    std::unique_ptr<CDecodeThread> m_decoding;
    unsigned m_port = 0;
};

TEST_F(StationBackPressureTest, AcknowledgementsWaitForTheDecodesAndFollowThem) {
    ScriptedPresenter slow;
    Connect(slow, 1);
    // Twelve frames, as a presenter's send window allows: one is being decoded, the queue holds the rest.
    SendHeld(slow, 12);
    ASSERT_TRUE(
        WaitFor([&] { return m_channels->Count() == 1 && m_channels->Channel(0)->Queues().FrameCount() == 11; }));
    testsupport::Settle(200);
    const int early = slow.Count(wire::kFrameAcknowledgement);
    EXPECT_LE(early, int(StationChannel::kShortFrameQueue) + 1) << "only a short queue's worth is let in";
    EXPECT_GE(early, 1);
    EXPECT_EQ(m_channels->Channel(0)->OwedAcknowledgements(), 12 - early);

    // Each decode lets one more frame in, until the queue is short again; then the rest follow at once.
    m_gate.Allow(1);
    testsupport::Settle(100);
    EXPECT_EQ(slow.Count(wire::kFrameAcknowledgement), early) << "the queue is still long";
    m_gate.Allow(11);
    ASSERT_TRUE(WaitFor([&] {
        return m_channels->Channel(0)->Queues().FrameCount() == 0 &&
               m_channels->Channel(0)->Decoding().decodedFrames == 12;
    }));
    testsupport::Settle(100);
    EXPECT_GT(slow.Count(wire::kFrameAcknowledgement), early) << "decodes released acknowledgements";
    // With the queue empty each receive pass (the channels' timer pump) lets a short queue's worth in, so a
    // presenter that keeps sending never has more than that in flight, and one that stops gets them all back.
    for (int pass = 0; pass < 12 && slow.Count(wire::kFrameAcknowledgement) < 12; ++pass) {
        const int before = slow.Count(wire::kFrameAcknowledgement);
        m_channels->Pump();
        testsupport::Settle(50);
        EXPECT_LE(slow.Count(wire::kFrameAcknowledgement) - before, int(StationChannel::kShortFrameQueue) + 1);
    }
    EXPECT_EQ(slow.Count(wire::kFrameAcknowledgement), 12);
    EXPECT_EQ(m_channels->Channel(0)->OwedAcknowledgements(), 0);
}

TEST_F(StationBackPressureTest, AFastChannelIsAcknowledgedWhileASlowOneWaits) {
    ScriptedPresenter slow, fast;
    Connect(slow, 1);
    Connect(fast, 2);
    SendHeld(slow, 8);
    ASSERT_TRUE(WaitFor([&] { return m_gate.started == 1; }));
    for (int round = 1; round <= 20; ++round) {
        SendQuick(fast, 1);
        ASSERT_TRUE(WaitFor([&] { return fast.Count(wire::kFrameAcknowledgement) == round; }, 2000))
            << "frame " << round << " of the fast channel waited for the slow one";
    }
    EXPECT_LE(slow.Count(wire::kFrameAcknowledgement), int(StationChannel::kShortFrameQueue) + 1);
    m_gate.Allow(8);
    EXPECT_TRUE(WaitFor([&] {
        m_channels->Pump();
        return slow.Count(wire::kFrameAcknowledgement) == 8;
    }));
}

TEST_F(StationBackPressureTest, ClosingForgetsTheOwedAcknowledgements) {
    ScriptedPresenter slow;
    Connect(slow, 1);
    SendHeld(slow, 10);
    ASSERT_TRUE(
        WaitFor([&] { return m_channels->Count() == 1 && m_channels->Channel(0)->OwedAcknowledgements() > 0; }));
    StationChannel* c = m_channels->Channel(0);
    c->Connection().OnClose(0);
    EXPECT_EQ(c->OwedAcknowledgements(), 0);
    EXPECT_EQ(c->Queues().FrameCount(), 0u);
}

} // namespace
