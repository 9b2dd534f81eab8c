#pragma once
// "Reconnect Projector ...": shown when the connection to the station is lost. "Connect Now" accepts,
// "Stop and exit program now." (and Escape, and the close box) rejects. Under "Connection closed." a second line
// says why; while the dialog is open, `retry` runs every 5 s, and CloseBack() ends it once the station is back.

#include <QDialog>
#include <QTimer>
#include <functional>

class QLabel;

class ReconnectDialog : public QDialog {
public:
    // The result of exec() after CloseBack().
    static constexpr int kBack = 2;
    static constexpr int kRetryPeriodMs = 5000;

    explicit ReconnectDialog(QWidget* parent = nullptr, std::function<void()> retry = {},
                             int retryPeriodMs = kRetryPeriodMs);
    void SetReason(const QString& reason);
    // The first line, "Connection closed." unless told otherwise (a presenter that never reached the station).
    void SetHeading(const QString& heading);
    QString Reason() const;
    void CloseBack() { done(kBack); }

private:
    QLabel* m_heading = nullptr;
    QLabel* m_reason = nullptr;
    QTimer m_retryTimer;
};
