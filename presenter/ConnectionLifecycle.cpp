#include "presenter/ConnectionLifecycle.h"

#include "common/net/Capabilities.h"
#include "common/net/WireProtocol.h"
#include "common/text/PresenterMessages.h"
#include "presenter/LinkAdaptation.h"

#include <cerrno>
#include <cstdio>

namespace lifecycle {

namespace {
std::string Text(const char* key) {
    return PresenterMessages().lookup(key);
}

std::string Format(const char* key, const std::string& a, int port) {
    char text[512];
    std::snprintf(text, sizeof text, Text(key).c_str(), a.c_str(), port);
    return text;
}

const std::string* DescriptionOf(const std::vector<std::pair<std::string, std::string>>& known,
                                 const std::string& address) {
    for (const auto& [a, d] : known)
        if (a == address)
            return &d;
    return nullptr;
}

void RememberDescription(std::vector<std::pair<std::string, std::string>>& known, const std::string& address,
                         const std::string& description) {
    if (address.empty() || description.empty())
        return;
    for (auto& [a, d] : known)
        if (a == address) {
            d = description;
            return;
        }
    known.emplace_back(address, description);
}

bool ProjectorSizeBelievable(int w, int h) {
    return w >= ConnectionLifecycle::kSmallestProjectorWidth && h >= ConnectionLifecycle::kSmallestProjectorHeight &&
           w <= ConnectionLifecycle::kLargestProjectorSide && h <= ConnectionLifecycle::kLargestProjectorSide;
}
} // namespace

bool ConnectionLifecycle::Open() {
    if (ConfigureAndConnect() == 0) {
        End();
        return false;
    }
    return true;
}

int ConnectionLifecycle::ConfigureAndConnect(SheetFocus focus) {
    const SheetResult r = m_ui.ShowSettingsSheet(focus);
    if (!r.ok || m_ended)
        return 0;
    m_sheet = r;
    RememberDescription(m_descriptions, r.serverAddress, r.stationDescription);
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
    m_savedAddress.clear();
    m_identityRefused = false;
    StartConnect(r.serverAddress);
    return 1;
}

void ConnectionLifecycle::StartConnect(const std::string& address) {
    ++m_epoch;
    m_attemptAddress = address;
    m_informationSeen = false;
    m_passwordRejected = false;
    m_lossKindKnown = false;
    m_operatorNotice = 0;
    m_operatorEndHandled = false;
    m_heldByOperator = false;
    m_secondProbe = false;
    m_ui.ShowConnectionStatus(Format("connecting", address, m_port));
    const int error = m_conn.Connect(address, m_port);
    // A connection that fails at once (an empty or unresolvable address) is reported like one that fails later,
    // so the user is told and asked again instead of being left without a connection and without a word.
    if (error != 0) {
        OnConnectionResult(error);
        return;
    }
    const int64_t now = m_clock.NowMs();
    m_connectStartedAt = now ? now : 1;
    const uint64_t attempt = ++m_attempt;
    m_ui.RunAfter(kConnectTimeoutMs, [this, attempt] { ConnectTimedOut(attempt); });
}

void ConnectionLifecycle::ConnectTimedOut(uint64_t attempt) {
    // An address that swallows the connect would keep the user waiting for minutes: 5 s is the end of it.
    if (attempt != m_attempt || m_connectStartedAt == 0 || m_ended)
        return;
    m_conn.Close();
    OnConnectionResult(ETIMEDOUT);
}

void ConnectionLifecycle::OnConnectionResult(int error) {
    m_connectStartedAt = 0;
    if (m_ended)
        return;
    const std::string reason =
        error ? DescribeFailure(FailureForConnectError(error), m_attemptAddress, m_port, error) : std::string();
    if (error)
        m_ui.ShowConnectionStatus(reason);
    // An attempt made while the reconnect prompt is open: a failure only updates the prompt's reason; a success
    // carries on as any reconnection, and the prompt closes once the station answers the probe.
    if (m_reconnectOpen && m_retrying) {
        m_retrying = false;
        if (error != 0) {
            m_ui.UpdateReconnectDialog(reason);
            return;
        }
    }
    if (m_firstConnection) {
        m_firstConnection = false;
        if (error != 0) {
            // The box and the sheet after it open once the connection's notification is over.
            m_ui.RunLater([this, reason] {
                if (m_ended)
                    return;
                m_ui.Prompt("connotcon", Text("connotcon") + "\r\n" + reason);
                ConfigureAndConnect(); // after Cancel the window stays open without a connection
            });
            return;
        }
        StartWork(true);
        return;
    }
    m_workers.ForceKeyFrame();
    if (error != 0) {
        Reconnect(reason);
        return;
    }
    m_conn.SetKeepAliveOptions();
    m_reconnectState = 0;
    if (m_running)
        return;
    StartWork(false);
}

void ConnectionLifecycle::OnIdentityChanged(const std::string& pinnedFingerprint,
                                            const std::string& offeredFingerprint) {
    m_connectStartedAt = 0; // the attempt is over: its timeout finds it so
    if (m_ended)
        return;
    char text[1024];
    std::snprintf(text, sizeof text, Text("identitychanged").c_str(), m_attemptAddress.c_str(),
                  pinnedFingerprint.c_str(), offeredFingerprint.c_str());
    char refused[512];
    std::snprintf(refused, sizeof refused, Text("identityrefused").c_str(), m_attemptAddress.c_str());
    m_ui.ShowConnectionStatus(refused);
    const uint64_t epoch = m_epoch;
    const std::string address = m_attemptAddress;
    const std::string question = text;
    const std::string reason = refused;
    m_ui.RunLater([this, epoch, address, question, reason] {
        if (m_ended || epoch != m_epoch)
            return;
        const bool retrying = m_reconnectOpen && m_retrying;
        const bool canAsk = m_ui.CanAsk();
        if (canAsk && m_ui.Prompt("identitychanged", question) == Answer::Yes) {
            m_conn.TrustOfferedIdentity();
            m_retrying = retrying;
            StartConnect(address);
            return;
        }
        m_identityRefused = true;
        if (!canAsk) {
            m_ui.Prompt("identitynoask", question + "\r\n" + Text("identitynoask"));
            End();
            return;
        }
        if (retrying) {
            m_retrying = false;
            m_ui.UpdateReconnectDialog(reason);
            return;
        }
        m_ui.ShowConnectionStatus(reason);
        if (m_firstConnection) {
            m_firstConnection = false;
            ConfigureAndConnect();
        } else {
            Reconnect(reason);
        }
    });
}

void ConnectionLifecycle::OnDowngradeRefused() {
    char text[512];
    std::snprintf(text, sizeof text, Text("downgraded").c_str(), m_attemptAddress.c_str());
    m_ui.ShowConnectionStatus(text);
    OnConnectionBroken();
}

void ConnectionLifecycle::StartWork(bool first) {
    m_workers.StartThreads(m_audioEnabled);
    m_savedAddress = m_attemptAddress;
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

bool ConnectionLifecycle::OnStationInformation(const std::vector<uint8_t>& payload) {
    // The station answers one probe once; anything after that is not an answer and decides nothing.
    if (m_informationSeen || m_ended)
        return false;
    const int64_t t = m_clock.NowMs() - m_probeTime;
    if (m_sheet.needPassword && !m_secondProbe) {
        // This reply waited for the station's password check (a deliberately slow hash), which says nothing about
        // the link: access is granted now, so a second probe times the link alone. Should no second reply come,
        // this one decides after all.
        m_secondProbe = true;
        m_firstReplyMs = t;
        m_firstInformation = payload;
        SendProbe();
        const uint64_t epoch = m_epoch;
        m_ui.RunAfter(kConnectTimeoutMs, [this, epoch] {
            if (!m_ended && epoch == m_epoch && !m_informationSeen && m_conn.IsConnected())
                TakeReplyTime(m_firstReplyMs, m_firstInformation);
        });
        return true;
    }
    TakeReplyTime(t, payload);
    return true;
}

void ConnectionLifecycle::TakeReplyTime(int64_t t, const std::vector<uint8_t>& payload) {
    m_informationSeen = true;
    if (m_reconnectOpen) {
        m_reconnectClosedBack = true;
        m_ui.CloseReconnectDialog();
    }
    m_probeTime = t;
    const auto d = link_adaptation::ForReplyTime(t);
    if (d.sendWindow)
        m_workers.SetSendWindow(d.sendWindow);
    if (d.quality)
        m_workers.SetQuality(d.quality);
    if (d.frameRate)
        m_workers.SetFrameRate(d.frameRate);
    // The questions, and the capture after them, once this message has been handled.
    const uint64_t epoch = m_epoch;
    const bool askSlowLink = d.askSlowLink;
    m_ui.RunLater([this, epoch, payload, askSlowLink] {
        AskAndStartCapture(epoch, payload, askSlowLink);
        if (afterStationInformation)
            afterStationInformation();
    });
}

void ConnectionLifecycle::AskAndStartCapture(uint64_t epoch, const std::vector<uint8_t>& payload, bool askSlowLink) {
    // Another connection has begun since, or this one's password was refused: its answer decides nothing more.
    auto stale = [this, epoch] { return m_ended || epoch != m_epoch || m_passwordRejected; };
    if (stale())
        return;
    if (askSlowLink && m_ui.Prompt("littleslow", Text("littleslow")) == Answer::No) {
        if (!m_ended)
            End();
        return;
    }
    // The projector's size: unsigned 16 bits at offsets 2 and 4. A reply too short to carry it, or a size no
    // projector has, asks nothing.
    if (payload.size() >= 6) {
        const int pw = payload[2] | payload[3] << 8;
        const int ph = payload[4] | payload[5] << 8;
        int sw = 0, sh = 0;
        m_display.ScreenSize(sw, sh);
        if (ProjectorSizeBelievable(pw, ph) && link_adaptation::NeedsSmallerResolution(sw, sh, pw, ph)) {
            char text[512];
            std::snprintf(text, sizeof text, Text("askres").c_str(), pw, ph);
            if (!m_display.CanChangeMode()) {
                m_ui.Prompt("cannotchange", Text("cannotchange"));
            } else if (m_ui.Prompt("askres", text) == Answer::Yes) {
                if (m_display.ChangeMode(pw, ph)) {
                    m_modeChanged = true;
                } else {
                    m_ui.Prompt("cannotchange", Text("cannotchange"));
                }
            }
        }
    }
    if (!stale())
        StartCapture();
}

void ConnectionLifecycle::StartCapture() {
    m_running = true;
    m_workers.SetRunning(true);
    m_workers.PostScreen(1);
    if (m_audioEnabled)
        m_workers.PostAudio(1);
    m_everPresented = true;
    ShowPresentingStatus();
    // A station reached without the sheet's discovery question (--connect, or an address typed and confirmed at
    // once) is asked for its description, so the status line names it as well.
    if (!DescriptionOf(m_descriptions, m_savedAddress)) {
        const uint64_t epoch = m_epoch;
        const std::string address = m_savedAddress;
        m_conn.AskStationDescription(address, [this, epoch, address](const std::string& description) {
            RememberDescription(m_descriptions, address, description);
            if (!m_ended && epoch == m_epoch && m_running && !description.empty())
                ShowPresentingStatus();
        });
    }
    m_ui.AddTrayIcon();
    m_ui.HideWindow();
}

void ConnectionLifecycle::ShowPresentingStatus() {
    const std::string* known = DescriptionOf(m_descriptions, m_savedAddress);
    const std::string description = known ? *known : std::string();
    char text[512];
    if (description.empty())
        std::snprintf(text, sizeof text, Text("presentingaddr").c_str(), m_savedAddress.c_str());
    else
        std::snprintf(text, sizeof text, Text("presenting").c_str(), description.c_str(), m_savedAddress.c_str());
    std::string shown = text;
    if (!m_conn.Encrypted()) {
        char plain[600];
        std::snprintf(plain, sizeof plain, Text("notencrypted").c_str(), text);
        shown = plain;
    }
    if (m_heldByOperator)
        shown = Text("operatorwaiting");
    m_ui.ShowConnectionStatus(shown);
}

void ConnectionLifecycle::OnStationNotice(uint16_t code) {
    if (m_ended)
        return;
    if (code == uint16_t(wire::StationNotice::kDisconnectedByOperator) ||
        code == uint16_t(wire::kNoticeRefusedByOperator)) {
        m_operatorNotice = code;
        return; // the close follows, and ends presenting
    }
    if (code == uint16_t(wire::kNoticeWaitingForOperator) || code == uint16_t(wire::kNoticeShownByOperator)) {
        m_heldByOperator = code == uint16_t(wire::kNoticeWaitingForOperator);
        if (m_heldByOperator || m_running)
            ShowPresentingStatus();
    }
}

void ConnectionLifecycle::AfterOperatorEnded() {
    if (m_operatorEndHandled)
        return;
    m_operatorEndHandled = true;
    m_reconnectState = 0;
    m_connectStartedAt = 0;
    const std::string text =
        Text(m_operatorNotice == uint16_t(wire::kNoticeRefusedByOperator) ? "operatorrefused" : "operatorended");
    m_ui.ShowConnectionStatus(text);
    const uint64_t epoch = m_epoch;
    m_ui.RunLater([this, epoch, text] {
        if (m_ended || epoch != m_epoch)
            return;
        if (m_reconnectOpen) {
            m_reconnectClosedBack = true;
            m_ui.CloseReconnectDialog();
        }
        StopCapture([this, epoch, text] {
            if (m_ended || epoch != m_epoch)
                return;
            RestoreDisplayMode();
            m_ui.ShowWindow();
            m_ui.ShowConnectionStatus(text);
            m_ui.Prompt("operatorended", text);
            // Presenting again is the user's own choice: the sheet, whose Cancel leaves the window without a
            // connection.
            if (!m_ended && epoch == m_epoch)
                ConfigureAndConnect();
        });
    });
}

void ConnectionLifecycle::WhenIdle(bool (ConnectionLifecycle::*idle)(), std::function<void()> then) {
    if ((this->*idle)()) {
        then();
        return;
    }
    m_ui.RunAfter(kIdlePollMs, [this, idle, then = std::move(then)]() mutable { WhenIdle(idle, std::move(then)); });
}

void ConnectionLifecycle::StopCapture(std::function<void()> then, bool settle) {
    if (!m_running) {
        m_ui.DeleteTrayIcon();
        if (then)
            then();
        return;
    }
    m_running = false;
    m_workers.SetRunning(false);
    m_stopping = true;
    m_ui.RunAfter(settle ? kStopSettleMs : 0, [this, then = std::move(then)]() mutable {
        if (m_audioEnabled)
            m_workers.PostAudio(2);
        m_workers.PostScreen(2);
        WhenIdle(&ConnectionLifecycle::WorkersIdle, [this, then = std::move(then)] {
            m_stopping = false;
            m_ui.DeleteTrayIcon();
            if (then)
                then();
        });
    });
}

void ConnectionLifecycle::CloseRequest() {
    // A stop under way ends in what it is for (the program's end, or the sheet again) before anything else.
    if (m_stopping)
        return;
    AskToClose({});
}

void ConnectionLifecycle::AskToClose(std::function<void()> declined) {
    if (m_ended)
        return;
    if (m_ui.Prompt("closewar", Text("closewar")) != Answer::Yes) {
        if (declined)
            declined();
        return;
    }
    // The program ends: nothing in flight needs to finish first.
    StopCapture(
        [this] {
            if (m_ended)
                return;
            End();
            m_conn.Close();
        },
        false);
}

void ConnectionLifecycle::RestoreDisplayMode() {
    if (!m_modeChanged)
        return;
    m_modeChanged = false;
    m_display.RestoreMode();
}

void ConnectionLifecycle::End() {
    RestoreDisplayMode();
    m_ended = true;
    m_ui.EndWindow();
}

void ConnectionLifecycle::EndNow() {
    if (m_ended)
        return;
    if (m_reconnectOpen)
        m_ui.CloseReconnectDialog();
    End();
}

void ConnectionLifecycle::OnConnectionLost() {
    // The station closes a connection whose password it refused; that end is the rejection, not a loss.
    if (m_passwordRejected || m_ended)
        return;
    if (m_operatorNotice != 0) {
        AfterOperatorEnded();
        return;
    }
    if (m_reconnectState == 0)
        m_reconnectState = 1;
}

void ConnectionLifecycle::OnConnectionBroken() {
    if (m_passwordRejected || m_ended)
        return;
    if (m_operatorNotice != 0) {
        AfterOperatorEnded(); // however the station's close came, the operator's end is what it means
        return;
    }
    if (m_reconnectState != 0)
        return;
    m_lossKind = Failure::Broken;
    m_lossKindKnown = true;
    m_reconnectState = 1;
}

void ConnectionLifecycle::OnCaptureLost(const std::string& text) {
    if (m_ended)
        return;
    StopCapture([this, text] {
        if (m_ended)
            return;
        m_conn.Close();
        m_ui.Prompt("capturelost", text);
        m_firstConnection = true;
        m_reconnectState = 0;
        if (ConfigureAndConnect() == 0 && !m_ended)
            End();
    });
}

void ConnectionLifecycle::OnPasswordRejected() {
    if (m_passwordRejected || m_ended)
        return;
    m_passwordRejected = true;
    m_connectStartedAt = 0;
    m_conn.Close();
    m_ui.RunLater([this] { AfterPasswordRejected(); });
}

void ConnectionLifecycle::OnAccessRefused(uint16_t reason) {
    if (reason == 10) {
        m_refusalKey = "coderequired";
        m_refusalText = Text("coderequired");
    } else if (reason == 12) {
        m_refusalKey = "secureonly";
        m_refusalText = Text("secureonly");
    } else if (reason == 14) {
        m_refusalKey = "codeneeded";
        m_refusalText = Text("codeneeded");
    } else {
        m_refusalKey = "badcode";
        m_refusalText = Text("badcode") + "\r\n" + Text("badcodeagain");
    }
    OnPasswordRejected();
}

void ConnectionLifecycle::AfterPasswordRejected() {
    if (m_ended)
        return;
    if (m_reconnectOpen) {
        m_reconnectClosedBack = true;
        m_ui.CloseReconnectDialog();
    }
    // The station's answer is the one box; then the sheet again, in the password field, so another one can be
    // typed. A correct one connects as a first connection would.
    if (m_refusalText.empty())
        m_ui.Prompt("badpsw", Text("badpsw") + "\r\n" + Text("badpswagain"));
    else
        m_ui.Prompt(m_refusalKey, m_refusalText);
    m_refusalText.clear();
    auto again = [this] {
        if (m_ended)
            return;
        m_reconnectState = 0;
        ConfigureAndConnect(SheetFocus::Password);
    };
    if (m_running)
        StopCapture(again);
    else
        again();
}

void ConnectionLifecycle::LossReason(std::function<void(const std::string&)> then) {
    const std::string address = m_savedAddress;
    if (m_lossKindKnown || m_informationSeen) {
        const Failure kind = m_lossKindKnown ? m_lossKind : Failure::Closed;
        m_lossKindKnown = false;
        then(DescribeFailure(kind, address, m_port));
        return;
    }
    // Closed before it answered the probe: a station without a free place does just that.
    m_conn.AskStationBusy(address, [this, address, then = std::move(then)](int busy) {
        then(DescribeFailure(busy == 1 ? Failure::Full : Failure::Closed, address, m_port));
    });
}

void ConnectionLifecycle::Reconnect(const std::string& reason, std::function<void(bool back)> then) {
    auto done = [then = std::move(then)](bool back) {
        if (then)
            then(back);
    };
    // The dialog's own loop runs once the event that lost the connection has been handled.
    m_ui.RunLater([this, reason, done] {
        if (m_ended)
            return done(true);
        m_reconnectOpen = true;
        m_reconnectClosedBack = false;
        m_retrying = false;
        m_ui.SetReconnectHeading(Text(m_everPresented ? "reconnectclosed" : "reconnectnever"));
        const Answer a = m_ui.ShowReconnectDialog(reason, [this] { RetryInBackground(); });
        m_reconnectOpen = false;
        m_retrying = false;
        if (m_reconnectClosedBack || m_ended)
            return done(true);
        if (a != Answer::Ok) {
            AskToClose([this, done] {
                // Presenting has ended for good (the program stays, idle): the desktop gets its own mode back,
                // and the tray icon goes even when a retry had already stopped the capture.
                RestoreDisplayMode();
                if (!m_running)
                    m_ui.DeleteTrayIcon();
                done(false);
            });
            return;
        }
        m_running = false;
        m_workers.SetRunning(false);
        WhenIdle(&ConnectionLifecycle::CaptureIdle, [this, done] {
            if (m_ended)
                return done(true);
            m_conn.Renew();
            StartConnect(ReconnectAddress());
            done(false);
        });
    });
}

const std::string& ConnectionLifecycle::ReconnectAddress() const {
    // Before any connection succeeded there is no saved address; the one last tried is what the user asked for.
    return m_savedAddress.empty() ? m_attemptAddress : m_savedAddress;
}

void ConnectionLifecycle::RetryInBackground() {
    if (!m_reconnectOpen || m_retrying || m_ended || m_identityRefused || m_conn.IsConnected())
        return;
    m_running = false;
    m_workers.SetRunning(false);
    if (m_workers.CaptureBusy())
        return; // the next period tries again
    m_retrying = true;
    m_conn.Renew();
    StartConnect(ReconnectAddress());
}

void ConnectionLifecycle::TimerStep() {
    if (m_ended)
        return;
    const int64_t now = m_clock.NowMs();
    if (m_reconnectOpen) {
        // While the prompt is open: a loss of a connection made from it only changes its reason.
        if (m_reconnectState == 1) {
            m_reconnectState = 2;
            LossReason([this](const std::string& reason) {
                if (m_reconnectOpen)
                    m_ui.UpdateReconnectDialog(reason);
            });
        }
        return;
    }
    // A loss or a stop being handled finishes first.
    if (m_lossPending || m_stopping)
        return;
    if (m_reconnectState == 1) {
        m_reconnectState = 2;
        m_lossPending = true;
        LossReason([this](const std::string& reason) {
            auto after = [this](bool back) {
                m_lossPending = false;
                if (!back && m_running && !m_ended)
                    StopCapture();
            };
            if (m_ended)
                return after(true);
            m_ui.ShowConnectionStatus(reason);
            if (!m_conn.IsConnected())
                Reconnect(reason, after);
            else
                after(false);
        });
        return;
    }
    if (!m_running)
        return;
    if (m_ui.WindowHidden()) {
        m_ui.AdvanceTrayAnimation();
        const int64_t last = m_conn.LastAcknowledgementTime();
        if (last > 0 && now - last > kAckRestartMs)
            m_workers.PostScreen(1);
    }
    // Frames that nobody acknowledges, or a station that keeps its presenters informed falling silent: the station
    // is gone or will not answer, shown or hidden.
    const int64_t waiting = m_conn.WaitingForAcknowledgementSince();
    const int64_t heard = m_conn.LastHeardTime();
    const bool silent = heard > 0 && now - heard > kSilenceLostMs && m_conn.IsConnected();
    if (((waiting > 0 && now - waiting > kAckLostMs) || silent) && m_reconnectState == 0 && m_operatorNotice == 0) {
        m_conn.Close();
        m_lossKind = Failure::StoppedAnswering;
        m_lossKindKnown = true;
        m_reconnectState = 1;
        TimerStep(); // the loss is handled now, not a second later
    }
}

} // namespace lifecycle
