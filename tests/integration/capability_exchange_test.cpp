// The capability exchange over loopback, read off the wire: this station with a plain presenter and with one that
// says hello, this presenter's connection with a plain station and with one that answers, and the two of this
// system together. A plain peer must never see a type it does not know, and must get through its handshake as it
// always did.

#include "common/codec/VideoRegionMessage.h"
#include "common/net/Capabilities.h"
#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "presenter/PresenterConnection.h"
#include "station/ChannelListProjection.h"
#include "station/PlaceWaitList.h"
#include "station/StationChannel.h"
#include "station/StationSettings.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RelaySockets.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/ScriptedStation.h"
#include "tests/support/StationChannelFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::ScriptedPresenter;
using testsupport::Settle;
using testsupport::WaitFor;

// Types a plain presenter knows: station information, acknowledgement, password rejected, keep-alive.
const std::set<uint16_t> kPlainPresenterTypes = {wire::kStationInformation, wire::kFrameAcknowledgement,
                                                 wire::kPasswordRejected, wire::kKeepAlive};
constexpr uint16_t kUnknownType = 250;

Bytes Hello(const std::string& name, uint32_t features = wire::kFeatureScv2Frames | wire::kFeatureNames) {
    wire::Capabilities c;
    c.features = features;
    c.name = name;
    return wire::BuildCapabilities(c);
}

void SendHello(ScriptedPresenter& p, const Bytes& record) {
    p.SendMessage(wire::kHello, record.data(), uint32_t(record.size()));
}

void SendState(ScriptedPresenter& p, wire::PresenterState state) {
    const Bytes b = wire::BuildCodeMessage(uint16_t(state));
    p.SendMessage(wire::kPresenterState, b.data(), uint32_t(b.size()));
}

// ---- this station ----

class StationSideTest : public testsupport::StationChannelFixture {
protected:
    void AdjustHooks(StationChannelHooks& hooks) override {
        hooks.capabilities = [this] {
            wire::Capabilities c;
            c.features = m_stationFeatures.load();
            c.name = "beamer";
            return c;
        };
        hooks.steadyMs = [this] { return m_clockMs.load(); };
    }
    void SetUp() override {
        testsupport::StationChannelFixture::SetUp();
        StationSettings::SetNeedPassword(0);
    }
    // The presenter's channel, with its place or still in the admission pool.
    StationChannel& Channel() {
        return m_channels->Count() > 0 ? *m_channels->Channel(0) : *m_channels->PendingChannel(0);
    }
    // What the operator's "Disconnect NAME" does. The station then refuses the address for a while: the station's
    // clock moves past that, so the next case can connect again.
    void DisconnectFromMenu() {
        ChannelListProjection(*m_channels).Disconnect(0);
        m_clockMs += PlaceWaitList::kOperatorBarMs + PlaceWaitList::kMarkedMs;
    }
    std::atomic<int64_t> m_clockMs{1'000'000};
    std::atomic<uint32_t> m_stationFeatures{wire::kFeatureScv2Frames | wire::kFeatureNames};
    // Ends every presenter and waits until the station has let go of them (a channel the station closed itself
    // waits for the next purge).
    bool DropPresenters() {
        m_presenters.clear();
        return WaitFor([&] {
            m_channels->Purge();
            return m_channels->Count() == 0;
        });
    }
};

TEST_F(StationSideTest, PlainPresenterNeverSeesANewTypeAndIgnoredTypesChangeNothing) {
    for (bool password : {false, true}) {
        SCOPED_TRACE(password ? "password station" : "open station");
        StationSettings::SetNeedPassword(password ? 1 : 0);
        StationSettings::StorePassword("secret");
        ScriptedPresenter& p = Connect();
        if (password)
            p.SendPassword("secret");
        p.SendProbe();
        ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }, 5000));
        p.SendFrame(wire::kKeyFrame, 10);
        // A type no station handles, once the presenter has access (its first key frame): ignored.
        p.SendFrame(kUnknownType, 300);
        // A state message from a presenter that said no hello is not taken.
        SendState(p, wire::PresenterState::kPaused);
        ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) == 1; }));
        EXPECT_FALSE(Channel().PresenterAnnounced());
        EXPECT_EQ(Channel().AnnouncedName(), "");
        EXPECT_EQ(Channel().PresenterCapabilities().version, 0);
        EXPECT_EQ(Channel().PresenterPaused(), 0);
        EXPECT_EQ(Channel().Codec(), wire::FrameCodec::kScv2);
        EXPECT_EQ(Channel().SendOperatorDisconnectNotice(), 0);
        DisconnectFromMenu();
        ASSERT_TRUE(WaitFor([&] { return p.closed; }));
        for (const testsupport::ReceivedMessage& m : p.received)
            EXPECT_TRUE(kPlainPresenterTypes.count(m.type)) << "type " << m.type << " reached a plain presenter";
        ASSERT_TRUE(DropPresenters());
    }
}

TEST_F(StationSideTest, RegionMessagesAreQueuedWithTheFramesOnlyWhenBothHellosOfferThemAndBringNoAcknowledgement) {
    m_stationFeatures = wire::kFeatureScv2Frames | wire::kFeatureNames | wire::kFeatureVideoRegions;
    const uint8_t unit[] = {0, 0, 0, 1, 0x65, 0x88};
    const Bytes region = video_region::BuildRegionPicture({0, 0, 64, 64}, true, unit, sizeof unit);
    const Bytes ended = video_region::BuildRegionEnded();
    struct {
        const char* name;
        bool hello;
        uint32_t presenterFeatures;
        size_t queued; // after the key frame, the two region messages and a delta frame
    } cases[] = {
        {"a plain presenter", false, 0, 2},
        {"a presenter without video regions", true, wire::kFeatureScv2Frames, 2},
        {"a presenter with them", true, wire::kFeatureScv2Frames | wire::kFeatureVideoRegions, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPresenter& p = Connect();
        if (c.hello) {
            const Bytes hello = Hello("Ada", c.presenterFeatures);
            p.SendMessage(wire::kHello, hello.data(), uint32_t(hello.size()));
        }
        p.SendProbe();
        ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }, 5000));
        p.SendFrame(wire::kKeyFrame, 10);
        p.SendMessage(video_region::kRegionPicture, region.data(), uint32_t(region.size()));
        p.SendMessage(video_region::kRegionEnded, ended.data(), uint32_t(ended.size()));
        p.SendFrame(wire::kDeltaFrame, 10);
        // Nothing decodes here, so the queue keeps what was let in.
        ASSERT_TRUE(WaitFor([&] { return Channel().Queues().FrameCount() == c.queued; }));
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Only frames are acknowledged (and no more than the short queue lets through while nothing decodes).
        EXPECT_GE(p.Count(wire::kFrameAcknowledgement), 1);
        EXPECT_LE(p.Count(wire::kFrameAcknowledgement), 2);
        EXPECT_FALSE(p.closed);
        ASSERT_TRUE(DropPresenters());
    }
}

TEST_F(StationSideTest, HelloIsAnsweredAtOnceAndItsNameStateAndNoticeFollow) {
    struct Case {
        const char* what;
        int needPassword;
        const char* password; // null: no password message
        bool authenticated;
    };
    const Case cases[] = {
        {"open station, no password message", 0, nullptr, true},
        {"password station, the right password", 1, "secret", true},
        {"password station, a wrong password", 1, "guess", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StationSettings::SetNeedPassword(c.needPassword);
        StationSettings::StorePassword("secret");
        ScriptedPresenter& p = Connect();
        SendHello(p, Hello("Ada Lovelace \xe2\x80\x94 laptop"));
        if (c.password)
            p.SendPassword(c.password);
        p.SendProbe();
        ASSERT_TRUE(WaitFor([&] { return p.closed || p.Count(wire::kStationInformation) == 1; }, 5000));
        ASSERT_FALSE(p.received.empty());
        // The answer comes first, before anything the password or the probe brought.
        const testsupport::ReceivedMessage& first = p.received.front();
        ASSERT_EQ(first.type, wire::kHello);
        EXPECT_EQ(first.value, first.payload.size());
        wire::Capabilities station;
        ASSERT_TRUE(wire::ParseCapabilities(first.payload.data(), first.payload.size(), &station));
        EXPECT_EQ(station.name, "beamer");
        EXPECT_EQ(station.features, uint32_t(wire::kFeatureScv2Frames | wire::kFeatureNames));
        EXPECT_EQ(p.Count(wire::kHello), 1);
        EXPECT_EQ(Channel().AnnouncedName(), "Ada Lovelace \xe2\x80\x94 laptop");
        EXPECT_TRUE(Channel().PresenterAnnounced());
        EXPECT_EQ(Channel().PresenterCapabilities().version, wire::kCapabilityVersion);
        EXPECT_EQ(Channel().PresenterCapabilities().features, uint32_t(wire::kFeatureScv2Frames | wire::kFeatureNames));
        if (!c.authenticated) {
            ASSERT_TRUE(WaitFor([&] { return p.closed; }, 5000));
            EXPECT_EQ(p.Count(wire::kPasswordRejected), 1);
            EXPECT_EQ(p.Count(wire::kStationInformation), 0);
        } else {
            if (c.needPassword == 0) { // an open station grants access with the first key frame
                p.SendFrame(wire::kKeyFrame, 10);
                ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) == 1; }));
                std::erase_if(p.received, [](const auto& r) { return r.type == wire::kFrameAcknowledgement; });
            }
            SendState(p, wire::PresenterState::kPaused);
            ASSERT_TRUE(WaitFor([&] { return Channel().PresenterPaused() == 1; }));
            SendState(p, wire::PresenterState::kPresenting);
            ASSERT_TRUE(WaitFor([&] { return Channel().PresenterPaused() == 0; }));
            // A second hello is not answered, and changes nothing.
            SendHello(p, Hello("someone else"));
            p.SendFrame(wire::kKeyFrame, 10);
            ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kFrameAcknowledgement) == 1; }));
            EXPECT_EQ(p.Count(wire::kHello), 1);
            EXPECT_EQ(Channel().AnnouncedName(), "Ada Lovelace \xe2\x80\x94 laptop");
            // The presenter goes on sending: the station closes with its bytes unread, and the notice must still
            // come through ahead of the reset that such a close sends.
            p.SendFrame(wire::kDeltaFrame, 200000);
            Settle(20);
            p.SendFrame(wire::kDeltaFrame, 200000);
            DisconnectFromMenu();
            ASSERT_TRUE(WaitFor([&] { return p.closed; }));
            ASSERT_EQ(p.Count(wire::kStationNotice), 1);
            const testsupport::ReceivedMessage& last = p.received.back();
            ASSERT_EQ(last.type, wire::kStationNotice) << "the notice is the last thing before the close";
            uint16_t code = 0;
            ASSERT_TRUE(wire::ParseCodeMessage(last.payload.data(), last.payload.size(), &code));
            EXPECT_EQ(code, uint16_t(wire::StationNotice::kDisconnectedByOperator));
        }
        ASSERT_TRUE(DropPresenters());
    }
}

TEST_F(StationSideTest, MalformedHelloLeavesAPlainPresenter) {
    Bytes wrongSize = Hello("x");
    wrongSize[0] ^= 1;
    Bytes badName = Hello("ab");
    badName[9] = 0x0a; // a control character in the name
    for (const Bytes& hello : {wrongSize, badName, Bytes{1, 2, 3}, Bytes{}}) {
        ScriptedPresenter& p = Connect();
        SendHello(p, hello);
        SendHello(p, Hello("late")); // the first hello decides
        p.SendProbe();
        ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }, 5000));
        EXPECT_EQ(p.Count(wire::kHello), 0);
        EXPECT_FALSE(Channel().PresenterAnnounced());
        EXPECT_EQ(Channel().AnnouncedName(), "");
        ASSERT_TRUE(DropPresenters());
    }
}

// ---- this presenter's connection ----

using testsupport::ScriptedStation;
using testsupport::StationSideMessage;

// The presenter's lifecycle reduced to its handshake: on the connect result, BeginHandshake (what the lifecycle's
// MarkConnected runs), the password message when there is one, the probe.
class HandshakeOwner final : public PresenterConnectionOwner {
public:
    explicit HandshakeOwner(std::string password = {}) : password(std::move(password)) {
        connection.SetAnnouncedName("Grace's laptop");
    }
    void OnConnectionResult(int error) override {
        if (error != 0)
            return;
        connection.BeginHandshake();
        if (!password.empty())
            wire::SendPasswordMessage(connection.Connection(), password);
        wire::SendBandwidthProbe(connection.Connection());
    }
    void OnStationInformation(const uint8_t*, size_t) override { ++informations; }
    void OnPasswordRejected() override {}
    void OnConnectionLost() override {
        ++losses;
        noticeAtLoss = connection.LastStationNotice();
    }
    void OnConnectionBroken() override { ++broken; }
    void OnStationNotice(wire::StationNotice notice) override { notices.push_back(notice); }
    int CaptureRunning() override { return 0; }
    void PostCaptureTick() override {}

    std::string password;
    int informations = 0, losses = 0, broken = 0;
    std::vector<wire::StationNotice> notices;
    wire::StationNotice noticeAtLoss = wire::StationNotice::kNone;
    PresenterConnection connection{*this};
};

class PresenterSideTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::EnsureSocketApp("capability_exchange"); }

    // Connects and reads the handshake off the wire: the hello, the password message when asked for, the probe.
    void Handshake(HandshakeOwner& owner, ScriptedStation& station) {
        ASSERT_EQ(owner.connection.CreateAndConnect("127.0.0.1", station.port), 1);
        ASSERT_TRUE(station.Accept());
        std::optional<StationSideMessage> hello = station.Next();
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->header.type, wire::kHello);
        EXPECT_EQ(hello->header.compressed, 0);
        EXPECT_EQ(hello->header.extra, 0);
        EXPECT_EQ(hello->header.value, hello->payload.size());
        wire::Capabilities presenter;
        ASSERT_TRUE(wire::ParseCapabilities(hello->payload.data(), hello->payload.size(), &presenter));
        EXPECT_EQ(presenter.name, "Grace's laptop");
        EXPECT_EQ(presenter.version, wire::kCapabilityVersion);
        EXPECT_EQ(presenter.features,
                  uint32_t(wire::kFeatureScv2Frames | wire::kFeatureNames | wire::kFeatureModeration));
        if (!owner.password.empty()) {
            std::optional<StationSideMessage> password = station.Next();
            ASSERT_TRUE(password);
            EXPECT_EQ(password->header.type, wire::kPasswordMessage);
            EXPECT_EQ(wire::ParsePasswordMessage(password->payload.data(), password->payload.size()), owner.password);
        }
        std::optional<StationSideMessage> probe = station.Next();
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->header.type, wire::kBandwidthProbe);
        EXPECT_EQ(probe->payload.size(), wire::kBandwidthProbeSize);
    }
};

TEST_F(PresenterSideTest, PlainStationGetsTheHelloFirstAndNothingNewAfterIt) {
    for (const char* password : {"", "secret"}) {
        SCOPED_TRACE(*password ? "with a password" : "without a password");
        HandshakeOwner owner(password);
        ScriptedStation station;
        ASSERT_NO_FATAL_FAILURE(Handshake(owner, station));
        // A plain station answers the probe and nothing else; a type the presenter does not handle is ignored.
        station.Send(kUnknownType, Bytes(40, 9));
        station.SendStationInformation();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.informations == 1; }));
        station.Send(wire::kFrameAcknowledgement, {'O', 'L'});
        ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.connection.LastAcknowledgementTime() != 0; }));
        EXPECT_EQ(owner.connection.Connected(), 1);
        EXPECT_FALSE(owner.connection.StationAnnounced());
        EXPECT_EQ(owner.connection.Codec(), wire::FrameCodec::kScv2);
        // Pausing is not told to a station that never answered the hello.
        owner.connection.SetPaused(true);
        owner.connection.SetPaused(false);
        EXPECT_TRUE(station.Collect(300).empty());
        // A notice from a station that never said hello is not one.
        station.Send(wire::kStationNotice, wire::BuildCodeMessage(1));
        station.Drop();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.losses == 1; }));
        EXPECT_TRUE(owner.notices.empty());
        EXPECT_EQ(owner.noticeAtLoss, wire::StationNotice::kNone);
    }
}

TEST_F(PresenterSideTest, VideoRegionsGoOnlyToAStationWhoseHelloOffersThem) {
    struct {
        const char* name;
        bool answers;
        uint32_t stationFeatures;
        bool regions;
    } cases[] = {
        {"a plain station (no hello)", false, 0, false},
        {"a station of this system without video regions", true, wire::kFeatureScv2Frames | wire::kFeatureNames, false},
        {"a station that offers them", true, wire::kFeatureScv2Frames | wire::kFeatureVideoRegions, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandshakeOwner owner;
        owner.connection.SetAnnouncesVideoRegions(true);
        ScriptedStation station;
        ASSERT_EQ(owner.connection.CreateAndConnect("127.0.0.1", station.port), 1);
        ASSERT_TRUE(station.Accept());
        std::optional<StationSideMessage> hello = station.Next();
        ASSERT_TRUE(hello && hello->header.type == wire::kHello);
        wire::Capabilities presenter;
        ASSERT_TRUE(wire::ParseCapabilities(hello->payload.data(), hello->payload.size(), &presenter));
        EXPECT_TRUE(presenter.Has(wire::kFeatureVideoRegions));
        if (c.answers) {
            wire::Capabilities own;
            own.features = c.stationFeatures;
            station.Send(wire::kHello, wire::BuildCapabilities(own));
        }
        station.SendStationInformation();
        ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.informations == 1; }));
        EXPECT_EQ(owner.connection.TakesVideoRegions(), c.regions);
        // The codec of the frames is SCV2 whatever is said of regions.
        EXPECT_EQ(owner.connection.Codec(), wire::FrameCodec::kScv2);
    }
}

TEST_F(PresenterSideTest, AnsweringStationGetsStateAndItsNoticeIsKeptPastTheClose) {
    HandshakeOwner owner;
    ScriptedStation station;
    ASSERT_NO_FATAL_FAILURE(Handshake(owner, station));
    owner.connection.SetPaused(true); // before the answer: told once the answer is in
    wire::Capabilities own;
    own.name = "beamer";
    station.Send(wire::kHello, wire::BuildCapabilities(own));
    station.SendStationInformation();
    std::optional<StationSideMessage> state = station.Next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->header.type, wire::kPresenterState);
    EXPECT_EQ(state->payload, wire::BuildCodeMessage(uint16_t(wire::PresenterState::kPaused)));
    EXPECT_TRUE(owner.connection.StationAnnounced());
    EXPECT_EQ(owner.connection.StationCapabilities().name, "beamer");
    owner.connection.SetPaused(false);
    owner.connection.SetPaused(false); // no change, nothing sent
    state = station.Next();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->payload, wire::BuildCodeMessage(uint16_t(wire::PresenterState::kPresenting)));
    EXPECT_TRUE(station.Collect(200).empty());
    // A second answer changes nothing; an unknown notice neither; then the operator's notice and the close.
    wire::Capabilities other;
    other.name = "other";
    station.Send(wire::kHello, wire::BuildCapabilities(other));
    station.Send(wire::kStationNotice, wire::BuildCodeMessage(77));
    station.Send(wire::kStationNotice, wire::BuildCodeMessage(1));
    station.Drop();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.losses == 1; }));
    EXPECT_EQ(owner.connection.StationCapabilities().name, "beamer");
    EXPECT_EQ(owner.notices, std::vector<wire::StationNotice>{wire::StationNotice::kDisconnectedByOperator});
    EXPECT_EQ(owner.noticeAtLoss, wire::StationNotice::kDisconnectedByOperator);
    EXPECT_TRUE(owner.connection.DisconnectedByOperator()) << "kept after the close";
    // The next connection starts without it.
    ASSERT_NO_FATAL_FAILURE(Handshake(owner, station));
    EXPECT_FALSE(owner.connection.DisconnectedByOperator());
    EXPECT_FALSE(owner.connection.StationAnnounced());
}

TEST_F(PresenterSideTest, MalformedAnswerLeavesAPlainStation) {
    HandshakeOwner owner;
    ScriptedStation station;
    ASSERT_NO_FATAL_FAILURE(Handshake(owner, station));
    Bytes answer = wire::BuildCapabilities(wire::Capabilities{});
    answer[2] = answer[3] = 0; // version 0
    station.Send(wire::kHello, answer);
    station.SendStationInformation();
    ASSERT_TRUE(testsupport::PumpUntil([&] { return owner.informations == 1; }));
    EXPECT_FALSE(owner.connection.StationAnnounced());
    owner.connection.SetPaused(true);
    EXPECT_TRUE(station.Collect(300).empty());
}

// ---- the two together ----

class BothSidesTest : public testsupport::StationChannelFixture {};

TEST_F(BothSidesTest, NamePauseAndTheOperatorsDisconnectGoAcross) {
    StationSettings::SetNeedPassword(1);
    StationSettings::StorePassword("secret");
    HandshakeOwner owner("secret");
    owner.connection.SetPaused(true);
    ASSERT_EQ(owner.connection.CreateAndConnect("127.0.0.1", m_port), 1);
    ASSERT_TRUE(WaitFor([&] { return owner.informations == 1; }, 5000));
    ASSERT_EQ(m_channels->Count(), 1);
    StationChannel& channel = *m_channels->Channel(0);
    EXPECT_EQ(channel.AnnouncedName(), "Grace's laptop");
    EXPECT_TRUE(owner.connection.StationAnnounced());
    EXPECT_EQ(owner.connection.StationCapabilities().name, StationChannel::StationCapabilities().name);
    ASSERT_TRUE(WaitFor([&] { return channel.PresenterPaused() == 1; }));
    owner.connection.SetPaused(false);
    ASSERT_TRUE(WaitFor([&] { return channel.PresenterPaused() == 0; }));
    ChannelListProjection(*m_channels).Disconnect(0);
    ASSERT_TRUE(WaitFor([&] { return owner.losses == 1; }));
    EXPECT_EQ(owner.noticeAtLoss, wire::StationNotice::kDisconnectedByOperator);
}

} // namespace
