#pragma once
// A station's channel list and listening socket on loopback, with settings in a folder of the test's own, for
// tests that drive it with scripted presenters. Tests change the channels' hooks in AdjustHooks.

#include "platform/qtnet/QtSocketEvents.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"
#include "station/StationListener.h"
#include "tests/support/FakeAudioDevices.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScriptedPresenter.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class StationChannelFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::EnsureSocketApp("station_channel_fixture"); }

    // The defaults: a closed channel is purged on the next turn of the event loop, a 1024 x 768 screen, and a
    // playback device that plays nothing.
    virtual void AdjustHooks(StationChannelHooks&) {}

    void SetUp() override {
        StationChannelHooks hooks;
        hooks.postChannelClosed = [this](int) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [this] { m_channels->Purge(); }, Qt::QueuedConnection);
        };
        hooks.screenSize = [] { return std::pair<int, int>(1024, 768); };
        hooks.makePlaybackDevice = [] { return std::make_unique<FakePlaybackDevice>(); };
        AdjustHooks(hooks);
        m_channels = std::make_unique<ChannelList>(hooks);
        m_listener = std::make_unique<StationListener>(*m_channels);
        ASSERT_EQ(m_listener->Open(0, "127.0.0.1"), 1);
        std::string address;
        ASSERT_TRUE(m_listener->GetSockName(address, m_port));
    }

    void TearDown() override {
        m_presenters.clear();
        m_listener.reset();
        m_channels.reset();
        QCoreApplication::processEvents();
    }

    // A presenter that has connected and been admitted (or turned away: then it sees the close).
    ScriptedPresenter& Connect() {
        m_presenters.push_back(std::make_unique<ScriptedPresenter>());
        ScriptedPresenter& p = *m_presenters.back();
        const size_t before = m_channels->TakenConnections();
        EXPECT_TRUE(p.Start(m_port));
        EXPECT_TRUE(WaitFor([&] { return p.closed || (p.Connected() && m_channels->TakenConnections() > before); }));
        return p;
    }

    // Connections the station holds: with a place, or in the admission pool.
    size_t Held() const { return size_t(m_channels->Count()) + m_channels->Pending(); }

    // A presenter through the whole handshake of a station without password, holding a place: it got station
    // information, and its first key frame took the place. That frame and its acknowledgement are then forgotten
    // on both sides, so a test counts from a channel with nothing in it.
    ScriptedPresenter& ConnectAuthenticated() {
        ScriptedPresenter& p = Connect();
        p.SendProbe();
        EXPECT_TRUE(WaitFor([&] { return p.Count(wire::kStationInformation) == 1; }));
        TakePlace(p);
        return p;
    }

    // Sends the first key frame of a presenter that has access on a station without password, and waits until it
    // holds a place; then forgets the frame and its acknowledgement.
    void TakePlace(ScriptedPresenter& p) {
        const int count = m_channels->Count();
        p.SendFrame(wire::kKeyFrame, 16);
        EXPECT_TRUE(WaitFor([&] { return p.closed || m_channels->Count() > count; }));
        EXPECT_TRUE(WaitFor([&] { return p.closed || p.Count(wire::kFrameAcknowledgement) > 0; }));
        if (m_channels->Count() > count)
            m_channels->Channel(m_channels->Count() - 1)->Queues().Clear();
        std::erase_if(p.received, [](const auto& r) { return r.type == wire::kFrameAcknowledgement; });
    }

    testsupport::SettingsFolder m_settings; // first made, last gone
    std::unique_ptr<ChannelList> m_channels;
    std::unique_ptr<StationListener> m_listener;
    std::vector<std::unique_ptr<ScriptedPresenter>> m_presenters;
    unsigned m_port = 0;
};

} // namespace testsupport
