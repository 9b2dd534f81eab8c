#pragma once
// The Setup dialog: where presenters connect (at the top), start with the system, multi-screen, the idle screen,
// the access password and the station's description. OK writes the settings in a fixed order and then the
// autostart entry; Cancel writes nothing.
//
// The stored password is only a salted hash and cannot be shown: when one is stored, both password fields start
// empty with a hint, and leaving them empty keeps it. Typing a new one (twice, equal) replaces it.

#include "common/net/KeyFingerprint.h"

#include <QDialog>
#include <QString>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class SetupDialog : public QDialog {
    Q_OBJECT
public:
    // programFile: what the autostart entry starts; templatePath: the presenter program for Make Client.
    SetupDialog(const QString& programFile, const QString& templatePath, QWidget* parent = nullptr);

    // The station's addresses and port: shown at the top, and listed when Make Client opens from here.
    void setStationAddresses(const std::vector<std::string>& addresses, unsigned port);
    QString connectText() const;
    // The key presenters pin (shown as its fingerprint under the addresses; Make Client writes it into its copies).
    void setStationKey(const std::optional<KeyHash>& key);
    QString fingerprintText() const;

    // The button handlers, public so tests drive exactly what a click does.
    void confirm();
    void openMakeClient();

signals:
    // The Make Client dialog opened from here is about to run (tests answer it).
    void makeClientOpening(QDialog* dialog);

private:
    void initialise();
    void enablePasswordFields();
    void updateAutostart();

    QString m_programFile;
    QString m_templatePath;
    bool m_passwordStored = false;
    std::vector<std::string> m_addresses;
    QLabel* m_connect = nullptr;
    QLabel* m_autostartNote = nullptr;
    QCheckBox* m_idleScreen = nullptr;
    QCheckBox* m_askBeforeShowing = nullptr;
    QCheckBox* m_startWithSystem = nullptr;
    QCheckBox* m_multiScreen = nullptr;
    QCheckBox* m_needPassword = nullptr;
    QCheckBox* m_screenCode = nullptr; // "Ask for the code shown on the projector"
    QCheckBox* m_secureOnly = nullptr; // "Accept only secure connections"
    QLineEdit* m_password = nullptr;
    QLineEdit* m_passwordAgain = nullptr;
    QLineEdit* m_description = nullptr;
    // Encrypted sessions: the fingerprint in use, and the administrator's own certificate and key files.
    std::optional<KeyHash> m_stationKey;
    QLabel* m_fingerprint = nullptr;
    QLineEdit* m_certificateFile = nullptr;
    QLineEdit* m_keyFile = nullptr;
    QWidget* makeCertificateBox();
    bool certificateFilesUsable();
};
