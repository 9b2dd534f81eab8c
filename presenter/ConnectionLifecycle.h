#pragma once
// The presenter's control logic around its one connection to a station: configure and connect, send the password
// and the bandwidth probe, adapt to the reply time, offer a smaller resolution, start and stop capture, watch the
// acknowledgements, offer to reconnect, and ask before closing. Everything runs on the main thread; the pieces it
// drives (window and prompts, connection, worker threads, display mode, clock) sit behind the small interfaces
// below, so the rules can be exercised without a display or a station.

#include <cstdint>
#include <string>
#include <vector>

namespace lifecycle {

enum class Answer { Ok, Cancel, Yes, No };

struct SheetResult {
    bool ok = false;
    std::string serverAddress;
    int needPassword = 0;
    std::string password;
    int frameRate = 12;
    int maxCpuLoad = 60;
    bool audioAvailable = false;
    bool transferAudio = false;
    int audioSource = -1;
};

class Ui {
public:
    virtual ~Ui() = default;
    virtual SheetResult ShowSettingsSheet() = 0;
    // A message box with the keyed text already formatted; returns the button pressed.
    virtual Answer Prompt(const std::string& key, const std::string& text) = 0;
    // The reconnect dialog: Ok for "Connect Now", Cancel for "Stop and exit program now.".
    virtual Answer ShowReconnectDialog() = 0;
    virtual void AddTrayIcon() = 0;
    virtual void DeleteTrayIcon() = 0;
    virtual void HideWindow() = 0;
    virtual bool WindowHidden() = 0;
    virtual void AdvanceTrayAnimation() = 0;
    virtual void EndWindow() = 0;
};

class Connection {
public:
    virtual ~Connection() = default;
    // Closes any earlier socket, makes a new one and starts connecting; false when it fails at once (for example a
    // name that does not resolve). The result arrives later through ConnectionLifecycle::OnConnectionResult.
    virtual bool Connect(const std::string& address, int port) = 0;
    virtual void Close() = 0;
    // Destroys the connection object and makes a fresh one ("Connect Now").
    virtual void Renew() = 0;
    virtual bool IsConnected() = 0;
    virtual void MarkConnected() = 0;
    virtual void SetKeepAliveOptions() = 0;
    virtual void Send(uint16_t type, const std::vector<uint8_t>& payload) = 0;
    // Process clock of the last frame acknowledgement; 0 before the first.
    virtual int64_t LastAcknowledgementTime() = 0;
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
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() = 0;
    virtual void SleepMs(int ms) = 0;
};

class ConnectionLifecycle {
public:
    static constexpr int kAckRestartMs = 3000;
    static constexpr int kAckCloseMs = 6000;

    ConnectionLifecycle(Ui& ui, Connection& connection, Workers& workers, Display& display, Clock& clock, int port)
        : m_ui(ui), m_conn(connection), m_workers(workers), m_display(display), m_clock(clock), m_port(port) {}

    // Opening of the main window: false when the first sheet was cancelled (the program then ends).
    bool Open();
    // Configure and connect: 0 after Cancel, 1 otherwise.
    int ConfigureAndConnect();

    // Events from the connection.
    void OnConnectionResult(int error);
    void OnStationInformation(const std::vector<uint8_t>& payload);
    void OnPasswordRejected();
    void OnConnectionLost() { m_reconnectState = 1; }
    // The screen capture ended by itself (the desktop stopped sharing the screen): capture stops, the connection
    // closes, the user reads text, and the settings sheet comes back to start over (Cancel ends the program).
    void OnCaptureLost(const std::string& text);

    // Events from the main window.
    void CloseRequest();
    void TimerStep();

    bool Running() const { return m_running; }
    int ReconnectState() const { return m_reconnectState; }
    bool FirstConnection() const { return m_firstConnection; }
    int64_t ProbeTime() const { return m_probeTime; }
    const std::string& SavedServerAddress() const { return m_savedAddress; }
    bool AudioEnabled() const { return m_audioEnabled; }
    bool Ended() const { return m_ended; }

private:
    void StartWork(bool first);
    void SendProbe();
    void StartCapture();
    void StopCapture();
    void Reconnect();
    void WaitUntil(bool (ConnectionLifecycle::*idle)());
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
};

} // namespace lifecycle
