#pragma once
// The presenter's control logic around its one connection to a station: configure and connect, send the password
// and the bandwidth probe, adapt to the reply time, offer a smaller resolution, start and stop capture, watch the
// acknowledgements, offer to reconnect, and ask before closing. Everything runs on the main thread; the pieces it
// drives (window and prompts, connection, worker threads, display mode, clock) sit behind the small interfaces
// below, so the rules can be exercised without a display or a station.
//
// Every way there ends somewhere clear: a connect attempt ends within 5 s; a failure names the address, the port
// and a reason (ConnectionFailure.h); a rejected password goes back to the sheet with the password field focused;
// while "Reconnect Projector ..." is open the station is tried again every 5 s and the prompt closes by itself once
// the station answers. A station cannot do lasting harm: only the first station information of a connection
// counts, a projector size outside 640 x 480 ... 8192 x 8192 asks nothing, frames that wait 10 s for an
// acknowledgement end the connection, and a display mode changed here is put back when presenting ends.
//
// The main thread never sleeps or waits here: a capture stop and "Connect Now" wait for the workers on timers, the
// discovery question about a station that closed at once is answered through a callback, and a box, sheet or
// dialog that an event of the connection leads to opens from a call of its own, posted to run once that event has
// been handled (the connection's handler has returned by then).

#include "presenter/ConnectionFailure.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lifecycle {

enum class Answer { Ok, Cancel, Yes, No };

// Which field the settings sheet starts in.
enum class SheetFocus { Address, Password };

struct SheetResult {
    bool ok = false;
    std::string serverAddress;
    int needPassword = 0;
    std::string password;
    int frameRate = 25;
    int maxCpuLoad = 60;
    bool audioAvailable = false;
    bool transferAudio = false;
    int audioSource = -1;
    // What the station at the address said about itself in its discovery reply; empty when none came.
    std::string stationDescription;
};

class Ui {
public:
    virtual ~Ui() = default;
    // The sheet, a message box and the reconnect dialog are modal: they return once answered. The lifecycle opens
    // none of them inside a handler of the connection.
    virtual SheetResult ShowSettingsSheet(SheetFocus focus) = 0;
    // A message box with the keyed text already formatted; returns the button pressed.
    virtual Answer Prompt(const std::string& key, const std::string& text) = 0;
    // The reconnect dialog, with a reason under "Connection closed.": Ok for "Connect Now", Cancel for "Stop and
    // exit program now.", Yes when CloseReconnectDialog ended it. `retry` runs every 5 s while it is open.
    virtual Answer ShowReconnectDialog(const std::string& reason, const std::function<void()>& retry) = 0;
    virtual void UpdateReconnectDialog(const std::string& reason) = 0;
    virtual void CloseReconnectDialog() = 0;
    // Where the presentation goes (or is about to go), for the window's status line and the tray tooltip.
    virtual void ShowConnectionStatus(const std::string& text) = 0;
    // Runs `call` on the main thread once the current event has been handled, or `ms` milliseconds later.
    virtual void RunLater(std::function<void()> call) = 0;
    virtual void RunAfter(int ms, std::function<void()> call) = 0;
    virtual void AddTrayIcon() = 0;
    virtual void DeleteTrayIcon() = 0;
    virtual void HideWindow() = 0;
    virtual bool WindowHidden() = 0;
    virtual void AdvanceTrayAnimation() = 0;
    virtual void EndWindow() = 0;
    // False when no question can be answered here (no window to show one in): a question that decides whether to
    // trust a station is then answered No.
    virtual bool CanAsk() { return true; }
    // The main window comes back from the tray (presenting has ended, and the status line says why).
    virtual void ShowWindow() {}
    // The reconnect dialog's first line for the next showing: "Connection closed." after a presentation, something
    // else for a presenter that never reached the station.
    virtual void SetReconnectHeading(const std::string& heading) { (void)heading; }
};

class Connection {
public:
    virtual ~Connection() = default;
    // Closes any earlier socket, makes a new one and starts connecting: 0 while it runs (the result arrives later
    // through ConnectionLifecycle::OnConnectionResult), else the error that ended it at once (EINVAL for a name
    // that does not resolve).
    virtual int Connect(const std::string& address, int port) = 0;
    virtual void Close() = 0;
    // Drops the present connection before a fresh Connect ("Connect Now"); the connection object itself stays, as
    // the capture and audio threads hold on to it.
    virtual void Renew() = 0;
    virtual bool IsConnected() = 0;
    virtual void MarkConnected() = 0;
    virtual void SetKeepAliveOptions() = 0;
    virtual void Send(uint16_t type, const std::vector<uint8_t>& payload) = 0;
    // Process clock of the last frame acknowledgement; 0 before the first.
    virtual int64_t LastAcknowledgementTime() = 0;
    // Process clock since which frames have waited for an acknowledgement (the later of the last
    // acknowledgement and the send that found nothing waiting); 0 while no frame waits.
    virtual int64_t WaitingForAcknowledgementSince() = 0;
    // Asks the station's discovery port whether it is busy, without waiting: `answered` runs later on the main
    // thread with 1 busy, 0 free, -1 no believable answer (within a second).
    virtual void AskStationBusy(const std::string& address, std::function<void(int busy)> answered) = 0;
    // The present connection is an encrypted one (shown in the status line when it is not).
    virtual bool Encrypted() = 0;
    // The user trusts the identity the last attempt's station presented: it replaces the pin for that station.
    virtual void TrustOfferedIdentity() {}
    // Process clock of the last message of any kind from a station that keeps its presenters informed (it answered
    // the hello): 0 for a station that does not, or before the handshake. Its silence is a dead link.
    virtual int64_t LastHeardTime() { return 0; }
    // Asks the station's discovery port for the station's description, without waiting; `answered` runs later on
    // the main thread, with an empty text when none came.
    virtual void AskStationDescription(const std::string& address, std::function<void(const std::string&)> answered) {
        (void)address;
        (void)answered;
    }
};

class Workers {
public:
    virtual ~Workers() = default;
    // Starting threads that already run does nothing.
    virtual void StartThreads(bool audio) = 0;
    virtual void SelectAudioSource(int index) = 0;
    virtual void SetScreenBudget(int maxCpuLoad, int frameRate) = 0;
    virtual void SetSendWindow(int window) = 0;
    virtual void SetQuality(int quality) = 0;
    virtual void SetFrameRate(int frameRate) = 0;
    // Thread control: 1 start, 2 stop.
    virtual void PostScreen(int command) = 0;
    virtual void PostAudio(int command) = 0;
    virtual void ForceKeyFrame() = 0;
    virtual bool CaptureBusy() = 0;
    virtual bool AudioBusy() = 0;
    virtual void SetRunning(bool running) = 0;
    virtual void SetAudioEnabled(bool enabled) = 0;
};

class Display {
public:
    virtual ~Display() = default;
    virtual void ScreenSize(int& width, int& height) = 0;
    virtual bool ChangeMode(int width, int height) = 0;
    // False where the mode cannot be changed at all (a portal's screen cast): a larger screen is then told so
    // without being asked first.
    virtual bool CanChangeMode() { return true; }
    // Puts back the mode the first successful ChangeMode replaced.
    virtual void RestoreMode() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() = 0;
};

class ConnectionLifecycle {
public:
    static constexpr int kAckRestartMs = 3000;
    // Frames that wait this long for an acknowledgement mean the station stopped answering.
    static constexpr int kAckLostMs = 10000;
    static constexpr int kConnectTimeoutMs = 5000;
    // A station that keeps its presenters informed sends something every second: this much silence while
    // presenting is a dead link (noticed at the next timer step, within 5 s).
    static constexpr int kSilenceLostMs = 3500;
    // A capture stop lets the ticks in progress end for this long before the workers are told, then checks every
    // kIdlePollMs whether they are idle.
    static constexpr int kStopSettleMs = 1000;
    static constexpr int kIdlePollMs = 100;
    // Projector sizes outside these bounds are not a screen anybody projects on: no resolution question.
    static constexpr int kSmallestProjectorWidth = 640;
    static constexpr int kSmallestProjectorHeight = 480;
    static constexpr int kLargestProjectorSide = 8192;

    ConnectionLifecycle(Ui& ui, Connection& connection, Workers& workers, Display& display, Clock& clock, int port)
        : m_ui(ui), m_conn(connection), m_workers(workers), m_display(display), m_clock(clock), m_port(port) {}

    // Opening of the main window: false when the first sheet was cancelled (the program then ends).
    bool Open();
    // Configure and connect: 0 after Cancel, 1 otherwise.
    int ConfigureAndConnect(SheetFocus focus = SheetFocus::Address);

    // Events from the connection.
    void OnConnectionResult(int error);
    // The attempt's station presented another key than the one pinned for its address (fingerprints given): the
    // attempt has ended before any message went out. A question follows once the current event is over; Yes trusts
    // the new key and connects again, No (or no way to ask) ends the attempt as a failed one.
    void OnIdentityChanged(const std::string& pinnedFingerprint, const std::string& offeredFingerprint);
    // The station of a plain connection said it takes encrypted ones (so the encrypted attempt before it was broken
    // off on the way): the connection has been closed; a loss like a broken one, said in the status line.
    void OnDowngradeRefused();
    // False when the information was not taken (not the first of its connection, or the program is ending). What
    // follows from it (the questions, the start of capture) comes once the current event is over, and then
    // `afterStationInformation` runs, whatever the answers were.
    bool OnStationInformation(const std::vector<uint8_t>& payload);
    std::function<void()> afterStationInformation;
    // The station said no to the password: the connection is closed now, the box and the sheet follow once the
    // current event is over.
    void OnPasswordRejected();
    // The station refused access with a reason (station notice codes: 11 wrong password or code, 10 code required,
    // 12 secure connections only; 14 the code was not typed). Like a refused password: one box, then the sheet in
    // the password field.
    void OnAccessRefused(uint16_t reason);
    // The station closed the connection, or a socket error ended it (reconnect state 1 if it was 0).
    void OnConnectionLost();
    // The station's bytes broke the message framing: a loss like any other.
    void OnConnectionBroken();
    // A notice (message type 22) from a station that answered the hello. The operator's disconnect or refusal ends
    // presenting for good: the loss that follows offers no reconnection, the window says why and the sheet comes
    // back. While the operator has not yet shown the picture the status line says the presenter waits.
    void OnStationNotice(uint16_t code);
    // The screen capture ended by itself (the desktop stopped sharing the screen): capture stops, the connection
    // closes, the user reads text, and the settings sheet comes back to start over (Cancel ends the program).
    void OnCaptureLost(const std::string& text);

    // Events from the main window.
    void CloseRequest();
    void TimerStep();
    // The program is being ended from outside (a signal): the display mode is put back and the window ends.
    void EndNow();

    bool Running() const { return m_running; }
    int ReconnectState() const { return m_reconnectState; }
    bool FirstConnection() const { return m_firstConnection; }
    int64_t ProbeTime() const { return m_probeTime; }
    // The probe left only now: over the access exchange it waits for the station's proof, and its reply time
    // counts from when it went out, not from the handshake before it.
    void OnProbeSent() {
        if (!m_informationSeen)
            m_probeTime = m_clock.NowMs();
    }
    const std::string& SavedServerAddress() const { return m_savedAddress; }
    bool AudioEnabled() const { return m_audioEnabled; }
    bool Ended() const { return m_ended; }
    bool Connecting() const { return m_connectStartedAt != 0; }
    // A capture stop waits for the workers.
    bool Stopping() const { return m_stopping; }
    bool DisplayModeChanged() const { return m_modeChanged; }
    // The station's operator ended (or refused) this presentation; until the next attempt.
    bool EndedByOperator() const { return m_operatorNotice != 0; }

private:
    void StartConnect(const std::string& address);
    void ConnectTimedOut(uint64_t attempt);
    void StartWork(bool first);
    void SendProbe();
    void AskAndStartCapture(uint64_t epoch, const std::vector<uint8_t>& payload, bool askSlowLink);
    void StartCapture();
    // "Presenting to ...", or that the operator has yet to show the picture.
    void ShowPresentingStatus();
    // The station's operator ended the connection (notice 1 or 2), which then closed: no reconnection.
    void AfterOperatorEnded();
    // The measured reply time decides the capture's settings; then the questions and the capture.
    void TakeReplyTime(int64_t ms, const std::vector<uint8_t>& payload);
    // Stops capture (when running) and deletes the tray icon; `then` runs once the workers are idle. `settle`
    // lets the frames in progress end first (not when the program ends).
    void StopCapture(std::function<void()> then = {}, bool settle = true);
    // Runs `then` once `idle` holds, checking every kIdlePollMs.
    void WhenIdle(bool (ConnectionLifecycle::*idle)(), std::function<void()> then);
    // "closewar": Yes stops capture and ends the program, No runs `declined`.
    void AskToClose(std::function<void()> declined);
    // The reconnect prompt, opened from a posted call; `then` gets true when it closed because the station is back
    // (or the sheet took over, or the program ended), false once "Connect Now" has started connecting or the
    // close question was declined.
    void Reconnect(const std::string& reason, std::function<void(bool back)> then = {});
    void RetryInBackground();
    const std::string& ReconnectAddress() const;
    void AfterPasswordRejected();
    std::string m_refusalKey = "badpsw"; // the box a refusal shows
    std::string m_refusalText;
    // Why the connection was lost; asks the station's discovery port when it closed before answering the probe.
    void LossReason(std::function<void(const std::string&)> then);
    void RestoreDisplayMode();
    bool CaptureIdle() { return !m_workers.CaptureBusy(); }
    bool WorkersIdle() { return !m_workers.CaptureBusy() && !m_workers.AudioBusy(); }
    void End();

    Ui& m_ui;
    Connection& m_conn;
    Workers& m_workers;
    Display& m_display;
    Clock& m_clock;
    int m_port;

    SheetResult m_sheet;
    bool m_firstConnection = true;
    bool m_running = false;
    bool m_audioEnabled = false;
    bool m_ended = false;
    int m_reconnectState = 0;
    int64_t m_probeTime = 0;
    std::string m_savedAddress;

    std::string m_attemptAddress;   // the address of the latest connect attempt
    int64_t m_connectStartedAt = 0; // 0 while no attempt runs
    uint64_t m_attempt = 0;         // counts connect attempts, so a late timeout knows it is stale
    uint64_t m_epoch = 0;           // counts connections begun, so a posted question knows it is stale
    bool m_informationSeen = false; // the station information of this connection has been handled
    Failure m_lossKind = Failure::Closed;
    bool m_lossKindKnown = false;
    bool m_reconnectOpen = false; // "Reconnect Projector ..." is showing
    bool m_reconnectClosedBack = false;
    bool m_retrying = false;         // a connect attempt made from the open prompt is running
    bool m_passwordRejected = false; // until the next attempt: losses of this connection are the rejection's
    bool m_modeChanged = false;
    bool m_stopping = false;        // a capture stop waits for the workers
    bool m_lossPending = false;     // a loss is handled: its reason asked, its prompt to come or open, or Connect Now
    bool m_identityRefused = false; // until the next sheet: the station's new identity was not trusted
    bool m_everPresented = false;   // some connection of this run reached the station's information
    uint16_t m_operatorNotice = 0;  // the operator's end of this connection (notice 1 or 2); 0 none
    bool m_operatorEndHandled = false;
    bool m_heldByOperator = false; // the station holds this presenter's picture until its operator shows it
    // The password check's time is the station's own work: a second probe, sent once access is granted, times
    // the link. The first reply is kept in case the second never comes.
    bool m_secondProbe = false;
    int64_t m_firstReplyMs = 0;
    std::vector<uint8_t> m_firstInformation;
    std::vector<std::pair<std::string, std::string>> m_descriptions; // station address -> its description
};

} // namespace lifecycle
