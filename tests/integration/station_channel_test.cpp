#include "common/net/WireProtocol.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"
#include "station/StationListener.h"
#include "station/StationSettings.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/StationChannelFixture.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using testsupport::ScriptedPresenter;
using testsupport::Settle;
using testsupport::WaitFor;
using Received = testsupport::ReceivedMessage;

class StationChannelTest : public testsupport::StationChannelFixture {
protected:
    // Counts the channel-closed messages; only those that ask for it purge.
    void AdjustHooks(StationChannelHooks& hooks) override {
        // The count and the purge are queued to the event loop instead of being done inside the
        // hook, so the list does not change underneath the code that is reporting the close.
        hooks.postChannelClosed = [this](int parameter) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [this, parameter] {
                    ++m_closedPosts;
                    if (parameter == 1 && m_channels)
                        m_channels->Purge();
                },
                Qt::QueuedConnection);
        };
    }

    // The index is a position in the list and does not identify a channel: a purge moves the
    // channels behind a removed one down, and a position past the end gives null.
    StationChannel* ChannelAt(int i) { return m_channels->Channel(i); }

    // Ends every presenter and waits until the station has let go of all of them (a channel the station
    // closed itself waits for the next purge).
    bool DropPresenters() {
        // Clearing destroys the presenters, so a reference to one of them must not be used after
        // this call.
        m_presenters.clear();
        return WaitFor([&] {
            m_channels->Purge();
            return m_channels->Count() == 0;
        });
    }

    // Goes up when the queued call runs, not when the hook is called, so it can lag behind the
    // close itself.
    int m_closedPosts = 0;
};

TEST_F(StationChannelTest, ProbeAloneAuthenticatesWithoutPassword) {
    ScriptedPresenter& p = ConnectAuthenticated();
    ASSERT_EQ(m_channels->Count(), 1);
    EXPECT_EQ(ChannelAt(0)->Authenticated(), 1);
    const Received& info = p.received.back();
    ASSERT_EQ(info.payload.size(), 12u);
    EXPECT_EQ(info.value, 12u);
    // The screen size is in little-endian 16-bit fields: 0x00, 0x04 is 0x0400 = 1024 and 0x00,
    // 0x03 is 0x0300 = 768. Byte 8 is the need-password flag, 0 here; PasswordRules checks it for
    // both settings.
    const std::vector<uint8_t> expected = {10, 0, 0x00, 0x04, 0x00, 0x03, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(info.payload, expected) << "1024 x 768, no password";
}

TEST_F(StationChannelTest, PasswordRules) {
    const std::string p32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    struct Case {
        const char* name;
        int needPassword;
        std::string stored;
        std::vector<std::string> sent; // password messages before the probe
        bool authenticated;
        int rejections;
    } cases[] = {
        {"no password needed, any text accepted", 0, "secret", {"whatever"}, true, 0},
        {"correct password", 1, "secret", {"secret"}, true, 0},
        {"32-character password", 1, p32, {p32}, true, 0},
        {"wrong password", 1, "secret", {"Secret"}, false, 1},
        {"probe before password", 1, "secret", {}, false, 0},
        {"one check per channel: right after wrong stays rejected", 1, "secret", {"nope", "secret"}, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StationSettings::SetNeedPassword(c.needPassword);
        StationSettings::StorePassword(c.stored);
        ScriptedPresenter& p = Connect();
        ASSERT_EQ(Held(), 1u);
        for (const std::string& text : c.sent)
            p.SendPassword(text);
        if (c.rejections > 0) {
            ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kPasswordRejected) == c.rejections; }));
        }
        p.SendProbe();
        if (c.authenticated) {
            ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }));
            EXPECT_EQ(p.received.back().payload[8], uint8_t(c.needPassword));
            EXPECT_FALSE(p.closed);
        } else {
            ASSERT_TRUE(WaitFor([&] { return p.closed; })) << "the probe of an unauthenticated presenter closes";
            EXPECT_EQ(p.Count(wire::kStationInformation), 0);
        }
        EXPECT_EQ(p.Count(wire::kPasswordRejected), c.rejections);
        for (const Received& r : p.received) {
            if (r.type == wire::kPasswordRejected) {
                EXPECT_EQ(r.payload, (std::vector<uint8_t>{'A', 'D'}));
            }
        }
        ASSERT_TRUE(DropPresenters());
    }
}

TEST_F(StationChannelTest, FramesBeforeAuthenticationCloseTheChannel) {
    ScriptedPresenter& p = Connect();
    p.SendFrame(wire::kKeyFrame, 1000);
    p.SendFrame(wire::kDeltaFrame, 1000);
    ASSERT_TRUE(WaitFor([&] { return p.closed; }));
    EXPECT_EQ(p.Count(wire::kFrameAcknowledgement), 0);
    m_channels->Purge();
    ASSERT_EQ(m_channels->Count(), 0);

    ScriptedPresenter& q = Connect();
    q.SendProbe();
    q.SendFrame(wire::kKeyFrame, 1000, 0x11);
    q.SendFrame(wire::kDeltaFrame, 500, 0x22);
    ASSERT_TRUE(WaitFor([&] { return q.Count(wire::kFrameAcknowledgement) == 2; }));
    for (const Received& r : q.received) {
        if (r.type == wire::kFrameAcknowledgement) {
            EXPECT_EQ(r.payload, (std::vector<uint8_t>{'O', 'L'}));
        }
    }
    ChannelQueues& queue = ChannelAt(0)->Queues();
    ASSERT_EQ(queue.FrameCount(), 2u);
    QueuedMessage m;
    ASSERT_TRUE(queue.TakeFrame(&m));
    EXPECT_EQ(m.type, 3u);
    EXPECT_EQ(m.value, 1000u);
    EXPECT_EQ(m.payload, std::vector<uint8_t>(1000, 0x11));
    ASSERT_TRUE(queue.TakeFrame(&m));
    EXPECT_EQ(m.type, 4u);
    EXPECT_EQ(m.payload.size(), 500u);
}

TEST_F(StationChannelTest, AdmissionLimit) {
    for (int multiScreen : {1, 0}) {
        SCOPED_TRACE(multiScreen);
        StationSettings::SetMultiScreen(multiScreen);
        const int limit = multiScreen ? 4 : 1;
        for (int i = 0; i < limit; ++i)
            ConnectAuthenticated();
        ASSERT_EQ(m_channels->Count(), limit);
        // A surplus presenter waits in the admission pool and is served as ever until its first key frame asks
        // for a place: then it is closed, told nothing new.
        ScriptedPresenter& surplus = Connect();
        EXPECT_EQ(m_channels->Count(), limit);
        surplus.SendProbe();
        EXPECT_TRUE(WaitFor([&] { return surplus.Count(wire::kStationInformation) == 1; }));
        surplus.SendFrame(wire::kKeyFrame, 100);
        EXPECT_TRUE(WaitFor([&] { return surplus.closed; })) << "closed when it asked for a place";
        EXPECT_EQ(surplus.received.size(), 1u) << "nothing after the station information";
        EXPECT_EQ(m_channels->Count(), limit);
        // The admitted ones are unaffected.
        for (int i = 0; i < limit; ++i) {
            ScriptedPresenter& p = *m_presenters[size_t(i)];
            p.SendFrame(wire::kKeyFrame, 100);
            EXPECT_TRUE(WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) == 1; })) << i;
            EXPECT_FALSE(p.closed);
        }
        ASSERT_TRUE(DropPresenters());
    }
}

TEST_F(StationChannelTest, AudioIsDroppedWhileThePlayerHoldsTenBuffers) {
    // The two sides of the limit: with 9 buffers held one more block is still queued, with 10 it
    // is dropped.
    for (int held : {9, 10}) {
        SCOPED_TRACE(held);
        ScriptedPresenter& p = ConnectAuthenticated();
        StationChannel& c = *ChannelAt(0);
        std::vector<uint8_t> block(260, 0x33);
        for (int i = 0; i < held; ++i)
            p.SendMessage(wire::kAudioBlockLowRate, block.data(), uint32_t(block.size()));
        // All blocks must be queued before the feed, or the player would hold fewer than the case
        // asks for.
        ASSERT_TRUE(WaitFor([&] { return c.Queues().AudioCount() == size_t(held); }));
        m_channels->FeedAudio(); // starts playback and moves every queued block into the player
        ASSERT_EQ(c.AudioPlayer().HeldBufferCount(), held);
        ASSERT_EQ(c.Queues().AudioCount(), 0u);
        p.SendMessage(wire::kAudioBlockLowRate, block.data(), uint32_t(block.size()));
        p.SendFrame(wire::kKeyFrame, 10); // its acknowledgement tells that the block was handled
        ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) == 1; }));
        EXPECT_EQ(c.Queues().AudioCount(), held >= 10 ? 0u : 1u);
        ASSERT_TRUE(DropPresenters());
    }
}

TEST_F(StationChannelTest, AudioBeforeAuthenticationClosesTheChannel) {
    ScriptedPresenter& p = Connect();
    std::vector<uint8_t> block(780, 1);
    p.SendMessage(wire::kAudioBlockHighRate, block.data(), uint32_t(block.size()));
    p.SendProbe();
    ASSERT_TRUE(WaitFor([&] { return p.closed; }));
    EXPECT_EQ(p.Count(wire::kStationInformation), 0) << "nothing after the block was handled";
}

TEST_F(StationChannelTest, ClosedChannelsArePurgedWithTheirQueues) {
    ConnectAuthenticated();
    ConnectAuthenticated();
    ScriptedPresenter& third = ConnectAuthenticated();
    ASSERT_EQ(m_channels->Count(), 3);
    // Kept as a pointer, because the surviving channel moves from slot 2 to slot 0.
    StationChannel* survivor = ChannelAt(2);
    for (int i = 0; i < 2; ++i) {
        m_presenters[size_t(i)]->SendFrame(wire::kKeyFrame, 2000);
        std::vector<uint8_t> block(260, 2);
        m_presenters[size_t(i)]->SendMessage(wire::kAudioBlockLowRate, block.data(), 260);
    }
    ASSERT_TRUE(
        WaitFor([&] { return ChannelAt(1)->Queues().FrameCount() == 1 && ChannelAt(1)->Queues().AudioCount() == 1; }));
    // The two neighbours in slots 0 and 1 leave together.
    m_presenters[0]->Close();
    m_presenters[1]->Close();
    ASSERT_TRUE(WaitFor([&] { return m_channels->Count() == 1; }));
    EXPECT_EQ(ChannelAt(0), survivor);
    // The first purge may remove both channels while the second post is still queued, so only one
    // post can be counted on here.
    EXPECT_GE(m_closedPosts, 1);
    third.SendFrame(wire::kKeyFrame, 10);
    EXPECT_TRUE(WaitFor([&] { return third.Count(wire::kFrameAcknowledgement) == 1; }));
}

TEST_F(StationChannelTest, OnePurgeRemovesAdjacentClosedChannels) {
    for (int i = 0; i < 4; ++i)
        ConnectAuthenticated();
    StationChannel* keep0 = ChannelAt(0);
    StationChannel* keep3 = ChannelAt(3);
    // Closed without the close handling, as a framing violation does: only the connected flag drops.
    ChannelAt(1)->Close();
    ChannelAt(2)->Close();
    // Removing slot 1 moves the other closed channel into that slot, so a pass that simply stepped
    // on to slot 2 would leave it behind.
    m_channels->Purge();
    ASSERT_EQ(m_channels->Count(), 2);
    EXPECT_EQ(ChannelAt(0), keep0);
    EXPECT_EQ(ChannelAt(1), keep3);
    EXPECT_EQ(ChannelAt(2), nullptr);
}

TEST_F(StationChannelTest, TimerDutiesPumpEveryOtherTickAndKeepAliveEverySecond) {
    ScriptedPresenter& p = ConnectAuthenticated();
    int pumps = 0;
    for (int tick = 1; tick <= 250; ++tick)
        pumps += m_channels->RunTimerDuties(tick) & 1;
    EXPECT_EQ(pumps, 125);
    // 250 ticks of 30 ms: 7.5 s, and a keep-alive every 33 ticks (just under a second).
    ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kKeepAlive) == 7; }));
    Settle(50);
    EXPECT_EQ(p.Count(wire::kKeepAlive), 7);
    for (const Received& r : p.received)
        if (r.type == wire::kKeepAlive) {
            EXPECT_EQ(r.value, 0u);
            EXPECT_TRUE(r.payload.empty());
        }
}

TEST_F(StationChannelTest, PumpReadsWhatArrived) {
    ScriptedPresenter& p = ConnectAuthenticated();
    StationChannel& c = *ChannelAt(0);
    // Set back by 100, past the limit of 60, so the channel counts as silent without the test
    // having to wait.
    c.SetLastActivityTime(StationChannel::Now() - 100);
    EXPECT_EQ(m_channels->Alive(0), 0) << "silent for 60 seconds or more";
    p.SendFrame(wire::kKeyFrame, 10);
    ASSERT_TRUE(WaitFor([&] { return c.Queues().FrameCount() == 1; }));
    EXPECT_EQ(m_channels->Alive(0), 1) << "the receive pass touched it";
    // An empty slot is reported as not alive too.
    EXPECT_EQ(m_channels->Alive(1), 0);
}

TEST_F(StationChannelTest, CompressedPayloads) {
    struct Case {
        const char* name;
        bool valid;
        uint32_t announced; // the header's value field
        bool closes;
    } cases[] = {
        {"inflated into the queue", true, 5000, false},
        {"announced size above 8 MiB", true, (8u << 20) + 1, true},
        {"announced size too small", true, 4000, true},
        {"not a zlib stream", false, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPresenter& p = ConnectAuthenticated();
        std::vector<uint8_t> plain(5000);
        for (size_t i = 0; i < plain.size(); ++i)
            plain[i] = uint8_t(i * 7);
        std::vector<uint8_t> packed(compressBound(uLong(plain.size())));
        uLongf packedSize = packed.size();
        ASSERT_EQ(compress(packed.data(), &packedSize, plain.data(), uLong(plain.size())), Z_OK);
        packed.resize(packedSize);
        if (!c.valid)
            packed.assign(packed.size(), 0xEE);
        // The header by hand: the project's sender puts the uncompressed size into the value field.
        MessageHeader h = MessageHeader::Make(wire::kKeyFrame, uint32_t(packed.size()), 1, c.announced, 0);
        uint8_t wire[MessageHeader::kSize];
        h.Encode(wire);
        p.SendRaw(wire, sizeof wire);
        p.SendRaw(packed.data(), packed.size());
        if (c.closes) {
            EXPECT_TRUE(WaitFor([&] { return p.closed; }));
            EXPECT_EQ(p.Count(wire::kFrameAcknowledgement), 0);
        } else {
            ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) == 1; }));
            QueuedMessage m;
            ASSERT_TRUE(ChannelAt(0)->Queues().TakeFrame(&m));
            EXPECT_EQ(m.value, 5000u);
            EXPECT_EQ(m.payload, plain);
        }
        ASSERT_TRUE(DropPresenters());
    }
}

TEST_F(StationChannelTest, PresenterThatIgnoresTheWindowIsClosedAtTheFrameQueueBound) {
    ScriptedPresenter& p = ConnectAuthenticated();
    const size_t frame = 700000;
    const size_t fits = ChannelQueues::kFrameQueueByteLimit / frame;
    // The division rounds down, so this many frames fit within the limit; the loop runs to i ==
    // fits and sends one more, which goes over it.
    for (size_t i = 0; i <= fits; ++i)
        p.SendFrame(wire::kDeltaFrame, frame);
    ASSERT_TRUE(WaitFor([&] { return p.closed; }, 20000));
    // Nothing decodes here: only the frames of a short queue were acknowledged, the rest never let in.
    EXPECT_EQ(size_t(p.Count(wire::kFrameAcknowledgement)), StationChannel::kShortFrameQueue);
}

TEST_F(StationChannelTest, UnknownTypesAreIgnored) {
    ScriptedPresenter& p = ConnectAuthenticated();
    p.SendFrame(42, 100);
    // This type is known but goes from the station to a presenter; arriving the other way it is
    // ignored like the unknown 42.
    p.SendMessage(wire::kStationInformation, "xxxxxxxxxxxx", 12);
    // Messages are handled in order, so the acknowledgement of this frame shows that both messages
    // before it were read past and the stream is still in step.
    p.SendFrame(wire::kKeyFrame, 10);
    ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) == 1; }));
    EXPECT_FALSE(p.closed);
    EXPECT_EQ(ChannelAt(0)->Queues().FrameCount(), 1u);
}

} // namespace
