#pragma once
// The presenter's small main window "Orvane - Client": a status line, "Pause" and "Exit". It hides into the tray
// when minimised or while capturing; a click on the tray icon brings it back. What the window's events mean for
// the connection is decided by the lifecycle, which connects to the hooks below.

#include <QDialog>
#include <QSystemTrayIcon>
#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

class CMainWindow : public QDialog {
public:
    explicit CMainWindow(QWidget* parent = nullptr);
    ~CMainWindow() override;

    // Hooks for the lifecycle: a close request (Exit, close box, Escape) and the 1000 ms timer.
    std::function<void()> onCloseRequest;
    std::function<void()> onTimer;

    // Capture hides the window into the tray; true while it is hidden or minimised.
    void HideIntoTray();
    bool HiddenIntoTray() const;
    void AddTrayIcon();
    void DeleteTrayIcon();
    bool HasTrayIcon() const;
    // One step of the tray animation: frames 1, 2, 0, 1, … over the life of the process.
    void AdvanceTrayAnimation();
    int TrayFrame() const { return m_trayFrame; }

    // The status text message: shown in the status line and as the tray tooltip (at most 127 characters).
    // Safe to call from any thread: the update is queued onto the main thread.
    void PostStatusText(const QString& text);
    QString StatusText() const;
    QString TrayToolTip() const;
    // Where the presentation goes ("Presenting to ...", "Connecting to ...", why it ended): a line of its own
    // above the status text, and the tooltip's first line. While Pause is ticked both say "Paused" instead.
    void SetConnectionStatus(const QString& text);
    QString ConnectionStatusText() const;

    // Mirrors the Pause check box; read by the worker threads.
    std::atomic<int>& PausedFlag() { return m_paused; }
    QCheckBox* PauseBox() const { return m_pause; }
    QPushButton* ExitButton() const { return m_exit; }

    void ShowAbout();
    // Another copy was started and ended, having asked this one to show itself: a note says this is the one that
    // runs (it does not wait for an answer).
    void TellAlreadyRunning();
    void StartTimer();
    // The window's end, which ends the program. The window is not run with exec(): hiding it into the tray
    // would end a modal loop.
    void End(int result = 0);

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void SetStatusText(const QString& text);
    void ShowConnectionLine();

    QLabel* m_where = nullptr;
    QString m_whereText;
    QString m_statusText;
    QLabel* m_status = nullptr;
    QCheckBox* m_pause = nullptr;
    QPushButton* m_exit = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    QString m_toolTip;
    int m_trayFrame = 0;
    int m_animationCounter = 0;
    std::atomic<int> m_paused{0};
    int m_timerId = 0;
    void timerEvent(QTimerEvent* e) override;
};
