// The access exchange between the real presenter connection and a real station (channel list, first-byte
// listener, check worker) over TLS on loopback: passwords and screen codes right and wrong, a proof recorded on
// one session replayed on the next, the per-address backoff counting wrong tries, a rogue station that cannot
// prove the secret getting no probe, and the plain protocol under SecureOnly and the screen code.

#include "common/net/Capabilities.h"
#include "common/net/Cpace.h"
#include "common/net/FirstByteListener.h"
#include "common/net/MessageConnection.h"
#include "common/net/MessageRecord.h"
#include "common/net/PakeMessages.h"
#include "common/net/TlsContext.h"
#include "common/net/TlsTransport.h"
#include "common/net/WireProtocol.h"
#include "presenter/PresenterConnection.h"
#include "station/AccessSecret.h"
#include "station/ChannelList.h"
#include "station/PasswordCheckWorker.h"
#include "station/ScreenCode.h"
#include "station/StationChannel.h"
#include "station/StationIdentity.h"
#include "station/StationListener.h"
#include "station/StationSettings.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::PumpFor;
using testsupport::PumpUntil;
using testsupport::WirePeer;

struct Received {
    uint16_t type;
    std::vector<uint8_t> payload;
};

class Recorder final : public MessageHandler {
public:
    void OnConnectionResult(int error) override { results.push_back(error); }
    bool OnMessage(const MessageRecord& m) override {
        messages.push_back({m.header.type, std::vector<uint8_t>(m.Payload(), m.Payload() + m.PayloadLength())});
        if (onMessage)
            onMessage(messages.back());
        return true;
    }
    void OnStreamBroken() override {}
    void OnConnectionClosed(int) override { ++closed; }
    const Received* Find(uint16_t type) const {
        auto it = std::find_if(messages.begin(), messages.end(), [&](const Received& r) { return r.type == type; });
        return it == messages.end() ? nullptr : &*it;
    }
    int Count(uint16_t type) const {
        return int(std::count_if(messages.begin(), messages.end(), [&](const Received& r) { return r.type == type; }));
    }
    std::vector<int> results;
    std::vector<Received> messages;
    std::function<void(const Received&)> onMessage;
    int closed = 0;
};

// The presenter's lifecycle reduced to its handshake over TLS: hello, then the password (when typed) and the probe
// as the lifecycle hands them over.
class Presenter final : public PresenterConnectionOwner {
public:
    Presenter(KeyHash pin, std::string password, std::string code)
        : m_password(std::move(password)),
          connection(*this, TlsContext::Client(), [pin](const KeyHash& offered) { return offered == pin; }) {
        connection.SetAnnouncesTls(true);
        connection.SetScreenCode(code);
    }
    void OnConnectionResult(int error) override {
        results.push_back(error);
        if (error != 0)
            return;
        connection.SetKeepAliveOptions();
        connection.BeginHandshake();
        if (!m_password.empty()) {
            const auto field = wire::BuildPasswordMessage(m_password);
            connection.SendHandshake(wire::kPasswordMessage, std::vector<uint8_t>(field.begin(), field.end()));
        }
        connection.SendHandshake(wire::kBandwidthProbe, wire::BuildBandwidthProbe());
    }
    void OnStationInformation(const uint8_t*, size_t) override { ++informations; }
    void OnPasswordRejected() override { ++passwordRejections; }
    void OnAccessRefused(uint16_t reason) override { refusals.push_back(reason); }
    void OnConnectionLost() override { ++losses; }
    void OnConnectionBroken() override { ++broken; }
    int CaptureRunning() override { return 0; }
    void PostCaptureTick() override {}
    bool Answered() const { return informations + passwordRejections + int(refusals.size()) + broken > 0; }

    std::string m_password;
    std::vector<int> results;
    std::vector<uint16_t> refusals;
    int informations = 0, passwordRejections = 0, losses = 0, broken = 0;
    PresenterConnection connection;
};

// A TLS client of the test's own that speaks the exchange by hand, so it can record and replay its messages.
class ScriptedClient {
public:
    explicit ScriptedClient(KeyHash pin)
        : m_made(std::make_unique<TlsTransport>(TlsContext::Client(),
                                                [pin](const KeyHash& offered) { return offered == pin; })),
          tls(*m_made) {}
    bool Start(unsigned port) { return tls.Connect("127.0.0.1", port) || errno == EWOULDBLOCK; }
    void Hello() {
        wire::Capabilities own;
        own.features |= wire::kFeatureTls | wire::kFeatureAccessProof;
        connection.SetConnected(1);
        wire::SendHello(connection, own);
    }
    // The session id of this connection.
    cpace::Bytes Sid() {
        cpace::Bytes sid(wire::kAccessSessionIdBytes);
        EXPECT_TRUE(tls.ExportKeyingMaterial(wire::kAccessExporterLabel, sid.data(), sid.size()));
        return sid;
    }

    Recorder side;

private:
    std::unique_ptr<TlsTransport> m_made;

public:
    TlsTransport& tls;
    MessageConnection connection{side, std::move(m_made)};
};

class AccessExchangeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::EnsureSocketApp("access_exchange_test");
        s_folder = new testsupport::TempDir;
        const StationIdentityResult made = LoadOrMakeStationIdentity(s_folder->path(), "station.test", {"127.0.0.1"});
        ASSERT_TRUE(made.ok) << made.error;
        s_identity = new StationIdentity(made.identity);
    }
    static void TearDownTestSuite() {
        delete s_identity;
        delete s_folder;
    }
    static std::shared_ptr<TlsContext> ServerContext() {
        std::string error;
        auto context = TlsContext::Server(s_identity->keyPem, s_identity->certificatePem, &error);
        EXPECT_TRUE(context) << error;
        return context;
    }

    // The station: settings of its own, the check worker as the shell makes it, both protocols on one port. A
    // check's answer is collected by the channel list's pump, which the tests call as the duty timer would.
    struct Station {
        explicit Station(PasswordCheckWorker::Clock clock = {})
            : checks([](const uint8_t* field, size_t length) { return StationSettings::CheckPassword(field, length); },
                     std::move(clock)) {
            StationSettings::SetNeedPassword(0);
            StationSettings::SetScreenCode(0);
            StationSettings::SetSecureOnly(0);
        }
        unsigned Open() {
            std::string address;
            unsigned port = 0;
            return listener.Open(0, "127.0.0.1") == 1 && listener.GetSockName(address, port) ? port : 0;
        }
        StationChannelHooks Hooks() {
            StationChannelHooks hooks;
            hooks.postChannelClosed = [](int) {};
            hooks.screenSize = [] { return std::pair<int, int>(1024, 768); };
            hooks.makePlaybackDevice = [] { return std::make_unique<testsupport::FakePlaybackDevice>(); };
            hooks.passwordChecks = &checks;
            return hooks;
        }
        testsupport::SettingsFolder settings; // first made, last gone
        PasswordCheckWorker checks;
        ChannelList channels{Hooks()};
        StationListener listener{channels, ServerContext()};
    };

    static testsupport::TempDir* s_folder;
    static StationIdentity* s_identity;
};

testsupport::TempDir* AccessExchangeTest::s_folder = nullptr;
StationIdentity* AccessExchangeTest::s_identity = nullptr;

TEST_F(AccessExchangeTest, RightSecretsAreAdmittedAndWrongOnesRefusedWithTheirReason) {
    struct Case {
        const char* name;
        bool password, code; // what the station asks for ("projector" and its screen code)
        const char* typed;
        bool rightCode;
        enum { kAdmitted, kPasswordRefused, kCodeRefused, kCodeMissing } outcome;
    } cases[] = {
        {"nothing asked", false, false, "", false, Case::kAdmitted},
        {"right password", true, false, "projector", false, Case::kAdmitted},
        {"wrong password", true, false, "projectr", false, Case::kPasswordRefused},
        {"no password typed", true, false, "", false, Case::kPasswordRefused},
        {"right code", false, true, "", true, Case::kAdmitted},
        {"wrong code", false, true, "", false, Case::kCodeRefused},
        {"no code typed: not even tried", false, true, "", false, Case::kCodeMissing},
        {"both right", true, true, "projector", true, Case::kAdmitted},
        {"right password, wrong code", true, true, "projector", false, Case::kCodeRefused},
        {"wrong password, right code", true, true, "guess", true, Case::kCodeRefused},
        {"a password the station does not ask for", false, false, "anything", false, Case::kAdmitted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station station;
        ASSERT_EQ(StationSettings::StorePassword("projector"), 1);
        StationSettings::SetNeedPassword(c.password ? 1 : 0);
        StationSettings::SetScreenCode(c.code ? 1 : 0);
        const unsigned port = station.Open();
        ASSERT_NE(port, 0u);
        const std::string shown = ScreenCode::Current();
        const std::string wrong = shown == "0000" ? "0001" : "0000";
        Presenter presenter(s_identity->keyHash, c.typed,
                            c.outcome == Case::kCodeMissing ? ""
                            : c.rightCode                   ? shown
                                                            : wrong);
        const int budgetBefore = station.checks.BudgetAvailable();
        ASSERT_EQ(presenter.connection.CreateAndConnect("127.0.0.1", port), 1);
        ASSERT_TRUE(PumpUntil([&] { return station.channels.Pump(), presenter.Answered(); }, 10000));
        switch (c.outcome) {
        case Case::kAdmitted:
            EXPECT_EQ(presenter.informations, 1);
            EXPECT_TRUE(presenter.connection.AccessConfirmed());
            break;
        case Case::kPasswordRefused:
            EXPECT_EQ(presenter.passwordRejections, 1);
            EXPECT_FALSE(presenter.connection.AccessConfirmed());
            break;
        case Case::kCodeRefused:
            EXPECT_EQ(presenter.refusals, (std::vector<uint16_t>{uint16_t(wire::AccessResult::kWrongSecret)}));
            break;
        case Case::kCodeMissing:
            EXPECT_EQ(presenter.refusals, (std::vector<uint16_t>{wire::kAccessCodeMissing}));
            break;
        }
        // Only a wrong try that was made costs a token: nothing typed is nothing tried.
        const bool tried = c.outcome == Case::kCodeRefused || (c.outcome == Case::kPasswordRefused && *c.typed);
        EXPECT_EQ(station.checks.BudgetAvailable(), budgetBefore - (tried ? 1 : 0));
        EXPECT_EQ(presenter.broken, 0);
        // A secret proven is access at once (a place, and a new code on the wall); with nothing asked access comes
        // with the first key frame, as in plain.
        if (c.outcome == Case::kAdmitted && (c.password || c.code)) {
            EXPECT_EQ(station.channels.Count(), 1);
            if (c.code) {
                EXPECT_NE(ScreenCode::Current(), shown);
            }
        }
        if (c.outcome != Case::kAdmitted) {
            EXPECT_EQ(station.channels.Count(), 0);
        }
    }
}

// A proof made on one session, replayed on the next: the station's share there is another and the session id
// (from the TLS exporter) too, so the recorded share and tag prove nothing.
TEST_F(AccessExchangeTest, AProofRecordedOnOneSessionIsRefusedOnTheNext) {
    Station station;
    ASSERT_EQ(StationSettings::StorePassword("projector"), 1);
    StationSettings::SetNeedPassword(1);
    const unsigned port = station.Open();
    ASSERT_NE(port, 0u);
    std::array<uint8_t, wire::kAccessSaltBytes> salt{};
    std::array<uint8_t, wire::kPasswordValueBytes> value{};
    ASSERT_TRUE(AccessSecret::ValueOfStoredHash(
        StationSettings::ReadString(StationSettings::kPasswordSection, StationSettings::kPasswordValue), &salt,
        &value));
    const cpace::Bytes prs = wire::AccessPrs(cpace::Bytes(value.begin(), value.end()), "");

    cpace::Bytes recordedShare;
    cpace::Tag recordedTag{};
    {
        ScriptedClient first(s_identity->keyHash);
        ASSERT_TRUE(first.Start(port));
        ASSERT_TRUE(PumpUntil([&] { return first.connection.Connected(); }));
        first.Hello();
        ASSERT_TRUE(PumpUntil([&] { return first.side.Find(wire::kAccessShare) != nullptr; }));
        const Received* share = first.side.Find(wire::kAccessShare);
        cpace::Party party;
        ASSERT_TRUE(
            party.Start(cpace::Party::Role::kResponder, prs, wire::AccessChannelId(), first.Sid(), wire::ReplyAd()));
        ASSERT_TRUE(party.Finish(share->payload.data(), share->payload.size()));
        recordedShare = party.OwnMessage();
        recordedTag = party.OwnTag();
        first.connection.SendMessage(wire::kAccessReplyShare, recordedShare.data(), uint32_t(recordedShare.size()));
        first.connection.SendMessage(wire::kAccessConfirmation, recordedTag.data(), uint32_t(recordedTag.size()));
        ASSERT_TRUE(
            PumpUntil([&] { return station.channels.Pump(), first.side.Find(wire::kAccessConfirmation) != nullptr; }));
        EXPECT_TRUE(party.PeerTagMatches(first.side.Find(wire::kAccessConfirmation)->payload.data(), cpace::kTagBytes));
        EXPECT_EQ(first.side.Find(wire::kAccessResult), nullptr);
    }
    ScriptedClient replay(s_identity->keyHash);
    ASSERT_TRUE(replay.Start(port));
    ASSERT_TRUE(PumpUntil([&] { return replay.connection.Connected(); }));
    replay.Hello();
    ASSERT_TRUE(PumpUntil([&] { return replay.side.Find(wire::kAccessShare) != nullptr; }));
    replay.connection.SendMessage(wire::kAccessReplyShare, recordedShare.data(), uint32_t(recordedShare.size()));
    replay.connection.SendMessage(wire::kAccessConfirmation, recordedTag.data(), uint32_t(recordedTag.size()));
    ASSERT_TRUE(PumpUntil([&] { return station.channels.Pump(), replay.side.Find(wire::kAccessResult) != nullptr; }));
    uint16_t code = 0;
    const Received* result = replay.side.Find(wire::kAccessResult);
    ASSERT_TRUE(wire::ParseCodeMessage(result->payload.data(), result->payload.size(), &code));
    EXPECT_EQ(code, uint16_t(wire::AccessResult::kWrongSecret));
    EXPECT_EQ(replay.side.Find(wire::kAccessConfirmation), nullptr);
    // A probe now is no way in either: it closes the connection.
    wire::SendBandwidthProbe(replay.connection);
    EXPECT_TRUE(PumpUntil([&] { return replay.side.closed > 0; }, 5000));
    EXPECT_EQ(replay.side.Find(wire::kStationInformation), nullptr);
}

// Every wrong proof counts against the address as a wrong password does; the right one clears it.
TEST_F(AccessExchangeTest, WrongProofsCountInTheAddresssBackoffAndARightOneClearsIt) {
    Station station;
    StationSettings::SetScreenCode(1);
    const unsigned port = station.Open();
    ASSERT_NE(port, 0u);
    const PeerIdentity loopback(htonl(INADDR_LOOPBACK)); // as the socket gives it: network order
    for (int i = 1; i <= 3; ++i) {
        const std::string shown = ScreenCode::Current();
        Presenter guesser(s_identity->keyHash, "", shown == "1111" ? "2222" : "1111");
        ASSERT_EQ(guesser.connection.CreateAndConnect("127.0.0.1", port), 1);
        ASSERT_TRUE(PumpUntil([&] { return station.channels.Pump(), guesser.Answered(); }, 10000));
        ASSERT_EQ(guesser.refusals.size(), 1u);
        EXPECT_EQ(station.checks.Failures(loopback), i);
    }
    EXPECT_EQ(station.checks.BudgetAvailable(), GuessBudget::kBurst - 3);
    Presenter honest(s_identity->keyHash, "", ScreenCode::Current());
    ASSERT_EQ(honest.connection.CreateAndConnect("127.0.0.1", port), 1);
    ASSERT_TRUE(PumpUntil([&] { return station.channels.Pump(), honest.Answered(); }, 10000));
    EXPECT_EQ(honest.informations, 1);
    EXPECT_EQ(station.checks.Failures(loopback), 0);
    EXPECT_EQ(station.checks.BudgetAvailable(), GuessBudget::kBurst - 3) << "a right proof costs no token";
}

// A station that does not know the secret (here: one that shares with a PRS of its own) cannot make the tag the
// presenter expects: the presenter closes and never sends its probe, so no frame can follow.
TEST_F(AccessExchangeTest, ARogueStationThatCannotProveTheSecretGetsNoProbe) {
    Recorder rogue;
    std::vector<std::unique_ptr<MessageConnection>> servers;
    std::unique_ptr<cpace::Party> party;
    FirstByteListener listener(
        [&](std::unique_ptr<ByteTransport> t) {
            auto* tls = dynamic_cast<TlsTransport*>(t.get());
            servers.push_back(std::make_unique<MessageConnection>(rogue, std::move(t)));
            MessageConnection& c = *servers.back();
            c.SetConnected(1);
            rogue.onMessage = [&, tls](const Received& r) {
                if (r.type == wire::kHello) {
                    wire::Capabilities own;
                    own.features |= wire::kFeatureTls | wire::kFeatureAccessProof;
                    wire::SendHello(c, own);
                    cpace::Bytes sid(wire::kAccessSessionIdBytes);
                    ASSERT_TRUE(tls->ExportKeyingMaterial(wire::kAccessExporterLabel, sid.data(), sid.size()));
                    wire::AccessOffer offer;
                    offer.needs = wire::kNeedsScreenCode;
                    party = std::make_unique<cpace::Party>();
                    ASSERT_TRUE(party->Start(cpace::Party::Role::kInitiator, wire::AccessPrs({}, "9999"),
                                             wire::AccessChannelId(), sid, wire::BuildOfferAd(offer)));
                    c.SendMessage(wire::kAccessShare, party->OwnMessage().data(), uint32_t(party->OwnMessage().size()));
                } else if (r.type == wire::kAccessReplyShare) {
                    party->Finish(r.payload.data(), r.payload.size());
                } else if (r.type == wire::kAccessConfirmation) {
                    const cpace::Tag tag = party->OwnTag();
                    c.SendMessage(wire::kAccessConfirmation, tag.data(), uint32_t(tag.size()));
                }
            };
        },
        ServerContext());
    ASSERT_EQ(listener.Open(0, "127.0.0.1", 16), 1);
    std::string address;
    unsigned port = 0;
    ASSERT_TRUE(listener.GetSockName(address, port));

    Presenter presenter(s_identity->keyHash, "projector", "1234");
    ASSERT_EQ(presenter.connection.CreateAndConnect("127.0.0.1", port), 1);
    ASSERT_TRUE(PumpUntil([&] { return presenter.broken > 0; }, 10000));
    PumpFor(200);
    EXPECT_EQ(rogue.Count(wire::kAccessConfirmation), 1) << "the presenter's tag, then nothing";
    EXPECT_EQ(rogue.Count(wire::kBandwidthProbe), 0);
    EXPECT_EQ(rogue.Count(wire::kPasswordMessage), 0);
    EXPECT_FALSE(presenter.connection.AccessConfirmed());
}

// The plain protocol: served as before with SecureOnly off; with it on (or with the screen code asked for, which
// it cannot prove) a presenter that said hello is told why, and any connection is closed before its password is
// looked at.
TEST_F(AccessExchangeTest, PlainConnectionsUnderSecureOnlyAndTheScreenCode) {
    struct Case {
        const char* name;
        bool secureOnly, screenCode, hello;
        uint16_t notice; // 0: served
    } cases[] = {
        {"plain, nothing set", false, false, false, 0},
        {"plain with hello, nothing set", false, false, true, 0},
        {"secure only", true, false, false, 0xffff},
        {"secure only, with hello", true, false, true, wire::kNoticeSecureOnly},
        {"screen code", false, true, false, 0xffff},
        {"screen code, with hello", false, true, true, wire::kNoticeCodeRequired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Station station;
        StationSettings::SetSecureOnly(c.secureOnly ? 1 : 0);
        StationSettings::SetScreenCode(c.screenCode ? 1 : 0);
        const unsigned port = station.Open();
        ASSERT_NE(port, 0u);
        testsupport::ScriptedPresenter plain;
        ASSERT_TRUE(plain.Start(port));
        ASSERT_TRUE(PumpUntil([&] { return plain.Connected(); }));
        if (c.hello) {
            const std::vector<uint8_t> hello = wire::BuildCapabilities(wire::Capabilities{});
            plain.SendMessage(wire::kHello, hello.data(), uint32_t(hello.size()));
        }
        plain.SendPassword("projector");
        plain.SendProbe();
        if (c.notice == 0) {
            ASSERT_TRUE(PumpUntil([&] { return plain.Count(wire::kStationInformation) == 1; }));
            EXPECT_FALSE(plain.closed);
            continue;
        }
        ASSERT_TRUE(PumpUntil([&] { return plain.closed; }, 5000));
        EXPECT_EQ(plain.Count(wire::kStationInformation), 0);
        EXPECT_EQ(plain.Count(wire::kPasswordRejected), 0) << "closed before the password was looked at";
        if (c.notice != 0xffff) {
            auto it = std::find_if(plain.received.begin(), plain.received.end(),
                                   [](const auto& r) { return r.type == wire::kStationNotice; });
            ASSERT_NE(it, plain.received.end());
            uint16_t code = 0;
            ASSERT_TRUE(wire::ParseCodeMessage(it->payload.data(), it->payload.size(), &code));
            EXPECT_EQ(code, c.notice);
        }
    }
}

// Guessing from many addresses (127.0.0.x standing for hosts), each once so no address is in its backoff: a crowd
// of fresh addresses gets only the budget's burst above its reserve answered, the rest wait without an answer. A
// right try that comes while that crowd is recent is no lone newcomer: it waits for the next token (it is not
// refused), gets it before the tries that came after it (its address is clean), and gives it back.
TEST_F(AccessExchangeTest, WrongTriesFromManyAddressesAreAnsweredOnlyWithinTheOverallBudget) {
    std::atomic<int64_t> clockMs{1000000};
    Station station([&] { return clockMs.load(); });
    ASSERT_EQ(StationSettings::StorePassword("projector"), 1);
    StationSettings::SetNeedPassword(1);
    const unsigned port = station.Open();
    ASSERT_NE(port, 0u);
    constexpr int kGuessers = 20;
    std::vector<std::unique_ptr<WirePeer>> guessers;
    for (int i = 0; i < kGuessers; ++i) {
        guessers.push_back(std::make_unique<WirePeer>());
        const std::string source = "127.0.0." + std::to_string(2 + i);
        ASSERT_TRUE(guessers.back()->Connect(int(port), source.c_str()));
        ASSERT_TRUE(guessers.back()->SendPassword("guess" + std::to_string(i)));
        PumpFor(20); // the listener takes each connection in turn (its backlog is short)
    }
    auto answered = [&] {
        int n = 0;
        for (auto& g : guessers)
            n += g->Rejections() > 0 ? 1 : 0;
        return n;
    };
    constexpr int kAboveReserve = GuessBudget::kBurst - GuessBudget::kReserve;
    ASSERT_TRUE(PumpUntil([&] { return station.channels.Pump(), answered() >= kAboveReserve; }, 10000));
    PumpFor(500);
    station.channels.Pump();
    EXPECT_EQ(answered(), kAboveReserve) << "only the burst above the reserve is answered";
    EXPECT_EQ(station.checks.BudgetAvailable(), GuessBudget::kReserve);
    // The guessers still waiting give up (as the authentication deadline would close them): their tries go unrun.
    const int answeredBurst = answered();
    guessers.clear();
    PumpFor(300);
    station.channels.Pump();

    WirePeer honest;
    ASSERT_TRUE(honest.Connect(int(port), "127.0.0.100"));
    ASSERT_TRUE(honest.SendPassword("projector"));
    ASSERT_TRUE(honest.SendProbe());
    PumpFor(300);
    station.channels.Pump();
    EXPECT_EQ(honest.Rejections(), 0);
    EXPECT_EQ(honest.StationInformations(), 0) << "only the reserve is left, and it is no lone newcomer";
    // The next token: a later guess from an address that guessed before wakes the worker, and the right try, from
    // the address with the better record, takes it first.
    clockMs += GuessBudget::kRefillMs;
    WirePeer later;
    ASSERT_TRUE(later.Connect(int(port), "127.0.0.2"));
    ASSERT_TRUE(later.SendPassword("guess again"));
    ASSERT_TRUE(PumpUntil([&] { return station.channels.Pump(), honest.StationInformations() > 0; }, 5000));
    EXPECT_EQ(honest.Rejections(), 0);
    ASSERT_TRUE(PumpUntil([&] { return station.channels.Pump(), later.Rejections() > 0; }, 5000))
        << "the token came back for the next try";
    EXPECT_EQ(answeredBurst, kAboveReserve);
}

} // namespace
