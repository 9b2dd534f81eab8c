#include "presenter/ConnectionLifecycle.h"

#include "common/net/WireProtocol.h"
#include "common/text/PresenterMessages.h"
#include "presenter/LinkAdaptation.h"

#include <cstdio>

namespace lifecycle {

namespace {
constexpr int kConnectFailedAtOnce = -1;

std::string Text(const char* key) { return PresenterMessages().lookup(key); }
} // namespace

bool ConnectionLifecycle::Open() {
    if (ConfigureAndConnect() == 0) {
        End();
        return false;
    }
    return true;
}

int ConnectionLifecycle::ConfigureAndConnect() {
    const SheetResult r = m_ui.ShowSettingsSheet();
    if (!r.ok)
        return 0;
    m_sheet = r;
    if (r.audioAvailable) {
        if (r.transferAudio) {
            if (r.audioSource >= 0)
                m_workers.SelectAudioSource(r.audioSource);
            m_audioEnabled = true;
        } else {
            m_audioEnabled = false;
        }
        m_workers.SetAudioEnabled(m_audioEnabled);
    }
    m_workers.SetScreenBudget(r.maxCpuLoad, r.frameRate);
    m_conn.Close();
    const bool started = m_conn.Connect(r.serverAddress, m_port);
    m_savedAddress.clear();
    // A connection that fails at once (an empty or unresolvable address) is reported like one that fails later,
    // so the user is told and asked again instead of being left without a connection and without a word.
    if (!started)
        OnConnectionResult(kConnectFailedAtOnce);
    return 1;
}

void ConnectionLifecycle::OnConnectionResult(int error) {
    if (m_firstConnection) {
        m_firstConnection = false;
        if (error != 0) {
            m_ui.Prompt("connotcon", Text("connotcon"));
            ConfigureAndConnect(); // after Cancel the window stays open without a connection
            return;
        }
        StartWork(true);
        return;
    }
    m_workers.ForceKeyFrame();
    if (error != 0) {
        Reconnect();
        return;
    }
    m_conn.SetKeepAliveOptions();
    m_reconnectState = 0;
    if (m_running)
        return;
    StartWork(false);
}

void ConnectionLifecycle::StartWork(bool first) {
    m_workers.StartThreads(m_audioEnabled);
    m_savedAddress = m_sheet.serverAddress;
    if (first)
        m_conn.SetKeepAliveOptions();
    m_conn.MarkConnected();
    if (m_sheet.needPassword) {
        const auto field = wire::BuildPasswordMessage(m_sheet.password);
        m_conn.Send(wire::kPasswordMessage, std::vector<uint8_t>(field.begin(), field.end()));
    }
    SendProbe();
}

void ConnectionLifecycle::SendProbe() {
    const auto filler = wire::BuildBandwidthProbe();
    m_probeTime = m_clock.NowMs();
    m_conn.Send(wire::kBandwidthProbe, filler);
}

void ConnectionLifecycle::OnStationInformation(const std::vector<uint8_t>& payload) {
    const int64_t t = m_clock.NowMs() - m_probeTime;
    m_probeTime = t;
    const auto d = link_adaptation::ForReplyTime(t);
    if (d.sendWindow)
        m_workers.SetSendWindow(d.sendWindow);
    if (d.quality)
        m_workers.SetQuality(d.quality);
    if (d.frameRate)
        m_workers.SetFrameRate(d.frameRate);
    if (d.askSlowLink && m_ui.Prompt("littleslow", Text("littleslow")) == Answer::No) {
        End();
        return;
    }
    // The projector's size: unsigned 16 bits at offsets 2 and 4. A reply too short to carry it asks nothing.
    if (payload.size() >= 6) {
        const int pw = payload[2] | payload[3] << 8;
        const int ph = payload[4] | payload[5] << 8;
        int sw = 0, sh = 0;
        m_display.ScreenSize(sw, sh);
        if (link_adaptation::NeedsSmallerResolution(sw, sh, pw, ph)) {
            char text[512];
            std::snprintf(text, sizeof text, Text("askres").c_str(), pw, ph);
            if (!m_display.CanChangeMode())
                m_ui.Prompt("cannotchange", Text("cannotchange"));
            else if (m_ui.Prompt("askres", text) == Answer::Yes && !m_display.ChangeMode(pw, ph))
                m_ui.Prompt("cannotchange", Text("cannotchange"));
        }
    }
    StartCapture();
}

void ConnectionLifecycle::StartCapture() {
    m_running = true;
    m_workers.SetRunning(true);
    m_workers.PostScreen(1);
    if (m_audioEnabled)
        m_workers.PostAudio(1);
    m_ui.AddTrayIcon();
    m_ui.HideWindow();
}

void ConnectionLifecycle::WaitUntil(bool (ConnectionLifecycle::*idle)()) {
    while (!(this->*idle)())
        m_clock.SleepMs(100);
}

void ConnectionLifecycle::StopCapture() {
    if (m_running) {
        m_running = false;
        m_workers.SetRunning(false);
        m_clock.SleepMs(1000);
        if (m_audioEnabled)
            m_workers.PostAudio(2);
        m_workers.PostScreen(2);
        WaitUntil(&ConnectionLifecycle::WorkersIdle);
    }
    m_ui.DeleteTrayIcon();
}

void ConnectionLifecycle::CloseRequest() {
    if (m_ui.Prompt("closewar", Text("closewar")) != Answer::Yes)
        return;
    StopCapture();
    End();
    m_conn.Close();
}

void ConnectionLifecycle::End() {
    m_ended = true;
    m_ui.EndWindow();
}

void ConnectionLifecycle::OnPasswordRejected() {
    m_ui.Prompt("badpsw", Text("badpsw"));
    m_conn.Close();
    m_reconnectState = 1;
}

void ConnectionLifecycle::OnCaptureLost(const std::string& text) {
    if (m_ended)
        return;
    StopCapture();
    m_conn.Close();
    m_ui.Prompt("capturelost", text);
    m_firstConnection = true;
    m_reconnectState = 0;
    if (ConfigureAndConnect() == 0)
        End();
}

void ConnectionLifecycle::Reconnect() {
    if (m_ui.ShowReconnectDialog() != Answer::Ok) {
        CloseRequest();
        return;
    }
    m_running = false;
    m_workers.SetRunning(false);
    WaitUntil(&ConnectionLifecycle::CaptureIdle);
    m_conn.Renew();
    if (!m_conn.Connect(m_savedAddress, m_port))
        OnConnectionResult(kConnectFailedAtOnce);
}

void ConnectionLifecycle::TimerStep() {
    if (m_ended)
        return;
    if (m_reconnectState == 1) {
        m_reconnectState = 2;
        if (!m_conn.IsConnected())
            Reconnect();
        if (m_running)
            StopCapture();
        return;
    }
    if (m_running && m_ui.WindowHidden()) {
        m_ui.AdvanceTrayAnimation();
        const int64_t last = m_conn.LastAcknowledgementTime();
        if (last > 0) {
            const int64_t d = m_clock.NowMs() - last;
            if (d > kAckCloseMs)
                m_conn.Close();
            else if (d > kAckRestartMs)
                m_workers.PostScreen(1);
        }
    }
}

} // namespace lifecycle
