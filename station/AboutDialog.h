#pragma once
// "About": the splash picture (when "start.orv" loads), the program's name and version, and where presenters
// connect, so the address can be read off the station without a terminal. Modal; OK, Escape or a click on the
// picture closes it.

#include <QDialog>
#include <QString>

class QLabel;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    // picturePath: "start.orv"; connectLine: addresstext::ConnectLine for the station's addresses and port.
    AboutDialog(const QString& picturePath, const QString& connectLine, QWidget* parent = nullptr);

    QString connectText() const;
    // The key fingerprint presenters compare ("Key fingerprint: XXXX-…"), shown under the addresses; an empty one
    // (no encrypted sessions) shows nothing.
    void setFingerprint(const QString& fingerprint);
    QString fingerprintText() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* m_connect = nullptr;
    QLabel* m_fingerprint = nullptr;
};
