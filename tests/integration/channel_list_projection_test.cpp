// The projection's view of a real channel list on loopback: each presenter is shown by the name it announced, or
// else by its host name once the lookup answers, and its label belongs to its own channel alone, so a presenter
// that comes after another one left never wears the label the other one had.
#include "common/net/Capabilities.h"
#include "common/net/WireProtocol.h"
#include "station/ChannelListProjection.h"
#include "station/StationChannel.h"
#include "station/StationSettings.h"

#include "tests/support/StationChannelFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

using testsupport::WaitFor;

class ChannelListProjectionTest : public testsupport::StationChannelFixture {
protected:
    // Every address is "host.lab.example" here; the lookup shares nothing with the test, so its threads may
    // outlive it.
    static bool LabLookup(const std::string&, std::string& name) {
        name = "host.lab.example";
        return true;
    }
    // Ends the presenter in slot `slot` and waits until the station has purged its channel.
    bool Leave(int slot) {
        const int before = m_channels->Count();
        m_presenters[size_t(slot)]->Close();
        return WaitFor([&] { return m_channels->Count() == before - 1; });
    }
};

TEST_F(ChannelListProjectionTest, APresenterIsNamedByItsHostNameOnceTheLookupAnswers) {
    ConnectAuthenticated();
    ChannelListProjection projection(*m_channels);
    const std::string first = projection.PeerName(0);
    EXPECT_TRUE(first == "127.0.0.1" || first == "localhost") << first;
    EXPECT_TRUE(WaitFor([&] { return projection.PeerName(0) == "localhost"; }, 5000))
        << "127.0.0.1 has the name localhost in /etc/hosts";
    EXPECT_EQ("localhost", projection.Picture(0).name) << "the label says the same";
    EXPECT_EQ("127.0.0.1", ChannelListProjection::DottedAddressOf(*m_channels->Channel(0)));
}

TEST_F(ChannelListProjectionTest, AnAnnouncedNameIsShownInsteadOfTheHostName) {
    ConnectAuthenticated();
    ConnectAuthenticated();
    ChannelListProjection projection(*m_channels, LabLookup);
    std::map<const StationChannel*, std::string> announced{{m_channels->Channel(0), "Lectern PC"}};
    projection.SetAnnouncedNameSource([&](const StationChannel& c) {
        const auto found = announced.find(&c);
        return found == announced.end() ? std::string() : found->second;
    });
    EXPECT_EQ("Lectern PC", projection.PeerName(0));
    EXPECT_EQ("Lectern PC", projection.Picture(0).name);
    EXPECT_TRUE(WaitFor([&] { return projection.PeerName(1) == "host"; }));
    announced[m_channels->Channel(1)] = "";
    EXPECT_EQ("host", projection.PeerName(1)) << "an empty announcement is none";
    announced[m_channels->Channel(1)] = "Back row";
    EXPECT_EQ("Back row", projection.PeerName(1));
}

TEST_F(ChannelListProjectionTest, ALabelBelongsToItsChannelAlone) {
    ConnectAuthenticated();
    ConnectAuthenticated();
    ChannelListProjection projection(*m_channels, LabLookup);
    // As composition builds them: a picture and the name it was made for.
    for (int slot = 0; slot < 2; ++slot) {
        const ComposedChannel c = projection.Picture(slot);
        ASSERT_NE(nullptr, c.label);
        ASSERT_NE(nullptr, c.labelName);
        ASSERT_EQ(0u, c.label->Create(uint32_t(30 + slot), 10));
        *c.labelName = "label " + std::to_string(slot);
    }
    EXPECT_NE(projection.Picture(0).label, projection.Picture(1).label);
    EXPECT_EQ(30u, projection.Picture(0).label->Width()) << "kept between compositions";

    // The first presenter leaves; the second moves to slot 0 with its own label.
    ASSERT_TRUE(Leave(0));
    EXPECT_EQ(31u, projection.Picture(0).label->Width());
    EXPECT_EQ("label 1", *projection.Picture(0).labelName);

    // A newcomer (perhaps in the gone channel's very memory) starts without a label.
    const void* gone = m_channels->Channel(0);
    ASSERT_TRUE(Leave(1));
    ConnectAuthenticated();
    const ComposedChannel fresh = projection.Picture(0);
    ASSERT_NE(nullptr, fresh.label);
    EXPECT_FALSE(fresh.label->HasPixels()) << (m_channels->Channel(0) == gone ? "at the gone channel's address" : "");
    EXPECT_TRUE(fresh.labelName->empty());
}

} // namespace

TEST_F(ChannelListProjectionTest, FourPresentersOfOneComputerAreToldApartInMenuAndLabels) {
    // Two announce the same name through their hello, two announce none (both then go by the same host name).
    const char* const announced[] = {"Ada", "Ada", nullptr, nullptr};
    for (const char* name : announced) {
        testsupport::ScriptedPresenter& p = Connect();
        if (name) {
            wire::Capabilities hello;
            hello.features = wire::kFeatureScv2Frames | wire::kFeatureNames;
            hello.name = name;
            const std::vector<uint8_t> record = wire::BuildCapabilities(hello);
            p.SendMessage(wire::kHello, record.data(), uint32_t(record.size()));
        }
        p.SendProbe();
        ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }));
        TakePlace(p);
    }
    ASSERT_EQ(4, m_channels->Count());
    ChannelListProjection projection(*m_channels, LabLookup);
    projection.SetAnnouncedNameSource([](const StationChannel& c) { return c.AnnouncedName(); });
    // Each plain presenter's reverse lookup answers on its own.
    ASSERT_TRUE(WaitFor(
        [&] { return projection.PeerName(2).rfind("host", 0) == 0 && projection.PeerName(3).rfind("host", 0) == 0; }));
    std::set<std::string> menu, labels;
    for (int slot = 0; slot < 4; ++slot) {
        const std::string port = std::to_string(m_channels->Channel(slot)->Peer().Port());
        const std::string expected =
            std::string(announced[slot] ? announced[slot] : "host") + " (127.0.0.1:" + port + ")";
        EXPECT_EQ(expected, projection.PeerName(slot)) << "slot " << slot;
        menu.insert(projection.PeerName(slot));
        labels.insert(projection.Picture(slot).name);
    }
    EXPECT_EQ(4u, menu.size()) << "four different menu entries";
    EXPECT_EQ(menu, labels) << "the labels say what the menu says";

    // Once one Ada has gone, the other is plain "Ada" again.
    ASSERT_TRUE(Leave(0));
    EXPECT_EQ("Ada", projection.PeerName(0));
}

TEST_F(ChannelListProjectionTest, PausedAndASilentLinkAreSignsOnThePicture) {
    testsupport::ScriptedPresenter& p = Connect();
    wire::Capabilities hello;
    hello.features = wire::kFeatureScv2Frames | wire::kFeatureNames;
    hello.name = "Ada";
    const std::vector<uint8_t> record = wire::BuildCapabilities(hello);
    p.SendMessage(wire::kHello, record.data(), uint32_t(record.size()));
    p.SendProbe();
    ASSERT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }));
    TakePlace(p);
    ChannelListProjection projection(*m_channels, LabLookup);
    EXPECT_EQ("", projection.Picture(0).sign);

    auto sendState = [&](wire::PresenterState state) {
        const std::vector<uint8_t> b = wire::BuildCodeMessage(uint16_t(state));
        p.SendMessage(wire::kPresenterState, b.data(), uint32_t(b.size()));
    };
    sendState(wire::PresenterState::kPaused);
    EXPECT_TRUE(WaitFor([&] { return projection.Picture(0).sign == "Paused"; }));
    sendState(wire::PresenterState::kPresenting);
    EXPECT_TRUE(WaitFor([&] { return projection.Picture(0).sign.empty(); }));

    // A still screen sends no frames, only a keep-alive a second: never a lost link.
    for (int second = 0; second < 4; ++second) {
        testsupport::Settle(1000);
        p.SendMessage(wire::kKeepAlive, nullptr, 0);
        testsupport::Settle(50);
        EXPECT_EQ("", projection.Picture(0).sign) << "second " << second;
    }
    // Nothing at all for three seconds: its link is shown as lost until anything comes again (a frame, a
    // keep-alive).
    EXPECT_TRUE(WaitFor([&] { return projection.Picture(0).sign == "Connection lost"; }, 6000));
    p.SendMessage(wire::kKeepAlive, nullptr, 0);
    EXPECT_TRUE(WaitFor([&] { return projection.Picture(0).sign.empty(); }));
    EXPECT_TRUE(WaitFor([&] { return projection.Picture(0).sign == "Connection lost"; }, 6000));
    p.SendFrame(wire::kDeltaFrame, 16);
    EXPECT_TRUE(WaitFor([&] { return projection.Picture(0).sign.empty(); }));
    // Closed: no sign while it waits for its purge.
    m_channels->Channel(0)->Close();
    EXPECT_EQ("", projection.Picture(0).sign);
}

namespace {

// The notice codes a presenter has received, in order.
std::vector<uint16_t> Notices(const testsupport::ScriptedPresenter& p) {
    std::vector<uint16_t> codes;
    for (const auto& r : p.received) {
        uint16_t code = 0;
        if (r.type == wire::kStationNotice && wire::ParseCodeMessage(r.payload.data(), r.payload.size(), &code))
            codes.push_back(code);
    }
    return codes;
}

} // namespace

TEST_F(ChannelListProjectionTest, WithModerationANewcomerWaitsForShowOrRefuse) {
    ASSERT_EQ(1, StationSettings::SetAskBeforeShowing(1));
    // Two presenters that understand the room's notices, and a plain one (told nothing new, held all the same).
    auto connect = [&](const char* name, uint32_t features) -> testsupport::ScriptedPresenter& {
        testsupport::ScriptedPresenter& p = Connect();
        if (name) {
            wire::Capabilities hello;
            hello.features = features;
            hello.name = name;
            const std::vector<uint8_t> record = wire::BuildCapabilities(hello);
            p.SendMessage(wire::kHello, record.data(), uint32_t(record.size()));
        }
        p.SendProbe();
        EXPECT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }));
        TakePlace(p);
        return p;
    };
    const uint32_t moderated = wire::kFeatureScv2Frames | wire::kFeatureNames | wire::kFeatureModeration;
    testsupport::ScriptedPresenter& ada = connect("Ada", moderated);
    testsupport::ScriptedPresenter& bob = connect("Bob", moderated);
    testsupport::ScriptedPresenter& plain = connect(nullptr, 0);
    ChannelListProjection projection(*m_channels, LabLookup);
    projection.SetAnnouncedNameSource([](const StationChannel& c) { return c.AnnouncedName(); });
    ASSERT_EQ(3, m_channels->Count());
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_TRUE(projection.Held(slot)) << slot;
    EXPECT_TRUE(WaitFor([&] { return Notices(ada) == std::vector<uint16_t>{3}; })) << "waiting";
    EXPECT_TRUE(Notices(plain).empty()) << "a plain presenter is told nothing new";
    const ComposedChannel asked = projection.Picture(0);
    EXPECT_TRUE(asked.held);
    EXPECT_EQ("Ada wants to present", asked.question);
    EXPECT_EQ("Show", asked.showText);
    EXPECT_EQ("Refuse", asked.refuseText);
    EXPECT_EQ(nullptr, m_channels->SoundChannel()) << "nobody shown, nobody heard";

    // Show: in the composition, and told so.
    projection.Admit(0);
    EXPECT_FALSE(projection.Held(0));
    EXPECT_FALSE(projection.Picture(0).held);
    EXPECT_TRUE(WaitFor([&] { return Notices(ada) == std::vector<uint16_t>({3, 4}); }));
    EXPECT_EQ(m_channels->Channel(0), m_channels->SoundChannel());
    // Refuse: told why, closed, and its address refused as after Disconnect.
    projection.Refuse(1);
    EXPECT_TRUE(WaitFor([&] { return bob.closed; }));
    EXPECT_EQ(std::vector<uint16_t>({3, 2}), Notices(bob));
    EXPECT_TRUE(WaitFor([&] { return m_channels->Count() == 2; }));
    testsupport::ScriptedPresenter& again = Connect();
    EXPECT_TRUE(WaitFor([&] { return again.closed; })) << "refused for a while";
    // Refuse does nothing to a presenter already shown.
    projection.Refuse(0);
    EXPECT_FALSE(ada.closed);
}

TEST_F(ChannelListProjectionTest, WithoutModerationNobodyIsHeld) {
    ConnectAuthenticated();
    ChannelListProjection projection(*m_channels, LabLookup);
    EXPECT_FALSE(projection.Held(0));
    EXPECT_FALSE(projection.Picture(0).held);
}
