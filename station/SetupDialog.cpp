/*
 * Shows the station's settings as a form and writes them back when OK passes its checks. The
 * constructor builds the widgets and then lets initialise() fill them from StationSettings.
 * confirm() checks the passwords first and the certificate files second; a failed check shows a
 * message and leaves the dialog open with nothing written. Only after both checks does it store
 * the values, update the autostart entry and close. The addresses and the key are not settings:
 * the owner hands them in through their setters, and Make Client gets whatever was set by the time
 * it opens.
 */
#include "station/SetupDialog.h"

#include "common/text/StationMessages.h"

#include "station/DialogParts.h"
#include "station/MakeClientDialog.h"
#include "station/StationAddressText.h"
#include "station/StationIdentity.h"
#include "station/StationMessageBox.h"
#include "station/StationSettings.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdlib>
#include <cstring>

namespace {

// The text is read as Latin-1, so a UTF-8 literal with other characters would come out garbled.
// The label has no parent yet; the layout it is added to gives it one.
QLabel* Note(const char* text, int indent = 0) {
    auto* label = new QLabel(QString::fromLatin1(text));
    label->setWordWrap(true);
    label->setIndent(indent);
    return label;
}

// Where "Start with the system" puts its entry, with the home folder written as "~".
QString AutostartNote() {
    std::string folder = StationSettings::AutostartFolder();
    const char* home = std::getenv("HOME");
    // rfind from position 0 can match only at the start, so this is a prefix test. The added slash
    // keeps a neighbour with a longer name from matching: with HOME=/home/a,
    // "/home/a/.config/autostart" becomes "~/.config/autostart", but "/home/ab/.config/autostart"
    // stays whole. An unset or empty HOME leaves the path as it is.
    if (home && *home && folder.rfind(std::string(home) + "/", 0) == 0)
        folder = "~" + folder.substr(std::strlen(home));
    const QString where = QString::fromStdString(folder);
    return StationSettings::RunsAsRoot()
               ? QStringLiteral("* Writes Orvane.desktop into %1: the station starts when anyone logs in.").arg(where)
               : QStringLiteral("* Writes Orvane.desktop into %1: the station starts when you log in.").arg(where);
}

} // namespace

SetupDialog::SetupDialog(const QString& programFile, const QString& templatePath, QWidget* parent)
    : QDialog(parent), m_programFile(programFile), m_templatePath(templatePath) {
    setWindowTitle(QStringLiteral("Setup"));
    setMinimumWidth(380);

    // The label exists from the start, although hidden, so connectText() can be called before any
    // addresses are given.
    m_connect = ConnectLabel();
    m_connect->setVisible(false); // shown once the station's addresses are given
    QFont bold = m_connect->font();
    bold.setBold(true);
    m_connect->setFont(bold);

    m_startWithSystem = new QCheckBox(QStringLiteral("Start with the system"));
    m_startWithSystem->setObjectName(QStringLiteral("startWithSystem"));
    m_multiScreen = new QCheckBox(QStringLiteral("Show several presenters at once"));
    m_multiScreen->setObjectName(QStringLiteral("multiScreen"));
    m_idleScreen = new QCheckBox(QStringLiteral("Show how to connect while nobody presents"));
    m_idleScreen->setObjectName(QStringLiteral("idleScreen"));
    m_askBeforeShowing = new QCheckBox(QString::fromStdString(StationMessages().lookup("askbeforeshowing")));
    m_askBeforeShowing->setObjectName(QStringLiteral("askBeforeShowing"));

    auto* passwordBox = new QGroupBox(QStringLiteral("Password"));
    m_needPassword = new QCheckBox(QStringLiteral("Presenters need a password"));
    m_needPassword->setObjectName(QStringLiteral("needPassword"));
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("password"));
    m_passwordAgain = new QLineEdit;
    m_passwordAgain->setObjectName(QStringLiteral("passwordAgain"));
    for (QLineEdit* edit : {m_password, m_passwordAgain}) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(int(StationSettings::kPasswordMaxBytes));
    }
    auto* passwordLayout = new QVBoxLayout(passwordBox);
    passwordLayout->addWidget(m_needPassword);
    passwordLayout->addWidget(m_password);
    passwordLayout->addWidget(new QLabel(QStringLiteral("Type it again:")));
    passwordLayout->addWidget(m_passwordAgain);
    // Access beyond the password: the code on the projector (only someone in the room can read it), and refusing
    // the unencrypted plain protocol.
    m_screenCode = new QCheckBox(QStringLiteral("Ask for the code shown on the projector"));
    m_screenCode->setObjectName(QStringLiteral("screenCode"));
    m_secureOnly = new QCheckBox(QStringLiteral("Accept only secure connections"));
    m_secureOnly->setObjectName(QStringLiteral("secureOnly"));
    passwordLayout->addWidget(m_screenCode);
    passwordLayout->addWidget(m_secureOnly);

    m_description = new QLineEdit;
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setMaxLength(int(StationSettings::kDescriptionMaxBytes));

    auto* makeClient = PlainButton(QStringLiteral("Make Client ..."));
    auto* makeClientRow = new QHBoxLayout;
    makeClientRow->addWidget(makeClient);
    makeClientRow->addStretch(1);

    auto* ok = new QPushButton(QStringLiteral("OK"));
    // Enter in one of the text fields presses OK.
    ok->setDefault(true);
    auto* cancel = PlainButton(QStringLiteral("Cancel"));

    // The text is set separately because Note() reads Latin-1, while the folder's path may hold
    // any Unicode character.
    m_autostartNote = Note("", 20);
    m_autostartNote->setObjectName(QStringLiteral("autostartNote"));
    m_autostartNote->setText(AutostartNote());

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_connect);
    m_fingerprint = Note("");
    m_fingerprint->setObjectName(QStringLiteral("fingerprint"));
    // Lets the user select the fingerprint and copy it, to compare it or pass it on.
    m_fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_fingerprint->setVisible(false);
    layout->addWidget(m_fingerprint);
    layout->addWidget(m_startWithSystem);
    layout->addWidget(m_autostartNote);
    layout->addWidget(m_multiScreen);
    layout->addWidget(Note("Up to 4 presenters' screens side by side on the projector, to compare them.", 20));
    layout->addWidget(m_idleScreen);
    layout->addWidget(m_askBeforeShowing);
    layout->addWidget(passwordBox);
    // This call also creates m_certificateFile and m_keyFile, which are null until then.
    layout->addWidget(makeCertificateBox());
    layout->addWidget(Note("Description:"));
    layout->addWidget(m_description);
    layout->addWidget(Note("Create a client program that connects to this station:"));
    layout->addLayout(makeClientRow);
    layout->addWidget(SunkenRule());
    layout->addLayout(ButtonRow({ok, cancel}, ButtonRowPlace::Right));

    // Every change of the check box counts, not only a click: a screen reader toggles it without one.
    connect(m_needPassword, &QCheckBox::toggled, this, &SetupDialog::enablePasswordFields);
    connect(makeClient, &QPushButton::clicked, this, &SetupDialog::openMakeClient);
    connect(ok, &QPushButton::clicked, this, &SetupDialog::confirm);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Has to come last: it writes into every field made above, the two in the certificate box
    // included, and its setChecked calls already fire the connected toggled signal.
    initialise();
}

// The port goes only into the line of text. The addresses are kept without it, because
// openMakeClient() needs them later.
void SetupDialog::setStationAddresses(const std::vector<std::string>& addresses, unsigned port) {
    m_addresses = addresses;
    m_connect->setText(QString::fromStdString(addresstext::ConnectLine(addresses, port)));
    m_connect->setVisible(true);
}

QString SetupDialog::connectText() const {
    return m_connect->text();
}

void SetupDialog::initialise() {
    m_startWithSystem->setChecked(StationSettings::AutostartPresent() != 0);
    m_needPassword->setChecked(StationSettings::NeedPassword() != 0);
    // Read once here. confirm() relies on this value to decide whether empty password fields mean
    // "keep the stored one" or "there is none".
    m_passwordStored = StationSettings::HasStoredPassword();
    if (m_passwordStored) {
        const QString hint = QStringLiteral("(stored; leave empty to keep it)");
        m_password->setPlaceholderText(hint);
        m_passwordAgain->setPlaceholderText(hint);
    }
    m_multiScreen->setChecked(StationSettings::MultiScreen() != 0);
    m_idleScreen->setChecked(StationSettings::IdleScreen() != 0);
    m_screenCode->setChecked(StationSettings::ScreenCode() != 0);
    m_secureOnly->setChecked(StationSettings::SecureOnly() != 0);
    m_askBeforeShowing->setChecked(StationSettings::AskBeforeShowing() != 0);
    m_description->setText(QString::fromStdString(StationSettings::Description()));
    m_certificateFile->setText(QString::fromStdString(StationSettings::CertificateFile()));
    m_keyFile->setText(QString::fromStdString(StationSettings::KeyFile()));
    // Called directly because setChecked emits toggled only when the state changes: a box that
    // starts unticked and stays so would leave both password fields enabled.
    enablePasswordFields();
}

// Disabling a field keeps its text, and confirm() still reads the first one when the box is
// unticked.
void SetupDialog::enablePasswordFields() {
    const bool on = m_needPassword->isChecked();
    m_password->setEnabled(on);
    m_passwordAgain->setEnabled(on);
}

void SetupDialog::confirm() {
    const int needPassword = m_needPassword->isChecked() ? 1 : 0;
    const std::string password = m_password->text().toStdString();
    const std::string passwordAgain = m_passwordAgain->text().toStdString();
    // The two fields are compared only when a password is needed; with the box unticked a
    // difference between them is ignored. Two empty fields count as equal and go on to the next
    // check.
    if (needPassword == 1 && password != passwordAgain) {
        ShowStationMessage(this, "pswsame");
        return;
    }
    // A password is needed but there is none to check against: every presenter would be turned away.
    if (needPassword == 1 && password.empty() && !m_passwordStored) {
        ShowStationMessage(this, "nopassword");
        return;
    }

    // Runs before the first write, so unusable files leave every setting as it was, the password
    // included.
    if (!certificateFilesUsable())
        return;

    // The write results are not reported: a settings file that cannot be written leaves the old values.
    StationSettings::SetNeedPassword(needPassword);
    // The stored password is kept only when there is one and the first field is empty. Stored and
    // "abc" typed: "abc" replaces it. None stored and nothing typed: the empty text is passed on,
    // which can happen only with the box unticked, since the check above returns otherwise.
    if (!(m_passwordStored && password.empty()))
        StationSettings::StorePassword(password); // also when no password is needed, as typed in the first field
    StationSettings::SetDescription(m_description->text().toStdString());
    StationSettings::SetMultiScreen(m_multiScreen->isChecked() ? 1 : 0);
    StationSettings::SetIdleScreen(m_idleScreen->isChecked() ? 1 : 0);
    StationSettings::SetScreenCode(m_screenCode->isChecked() ? 1 : 0);
    StationSettings::SetSecureOnly(m_secureOnly->isChecked() ? 1 : 0);
    // Trimmed the same way as in certificateFilesUsable(), so the paths saved are the ones that
    // were tried.
    StationSettings::SetCertificateFile(m_certificateFile->text().trimmed().toStdString());
    StationSettings::SetKeyFile(m_keyFile->text().trimmed().toStdString());
    StationSettings::SetAskBeforeShowing(m_askBeforeShowing->isChecked() ? 1 : 0);

    // Comes after the settings are written. A failure here shows a message but does not undo them
    // or keep the dialog open.
    updateAutostart();
    accept();
}

void SetupDialog::updateAutostart() {
    // Asked before looking at the check box, so the message appears even when the user wanted no
    // entry.
    if (!StationSettings::AutostartWritable()) {
        ShowStationMessage(this, "connotwritereg");
        return;
    }
    if (!m_startWithSystem->isChecked()) {
        // A failed delete is reported only if the entry is still there afterwards; when there was
        // none to delete, the user has what they asked for.
        if (!StationSettings::DeleteAutostart() && StationSettings::AutostartPresent())
            ShowStationMessage(this, "connotwritereg");
        return;
    }
    // Written at each OK with the box ticked, even when an entry exists, so the entry names the
    // program file this dialog was given.
    if (!StationSettings::WriteAutostart(m_programFile.toStdString()))
        ShowStationMessage(this, "connotwritereg");
}

void SetupDialog::openMakeClient() {
    MakeClientDialog dialog(m_templatePath, m_addresses, this);
    dialog.setStationKey(m_stationKey);
    // Emitted before exec(), which does not return until the dialog is closed. The dialog lives on
    // this function's stack, so a receiver must not keep the pointer.
    emit makeClientOpening(&dialog);
    dialog.exec();
}

void SetupDialog::setStationKey(const std::optional<KeyHash>& key) {
    m_stationKey = key;
    // Without a key the text is emptied as well as hidden, so fingerprintText() does not return an
    // earlier key's fingerprint.
    m_fingerprint->setText(key ? QString::fromStdString(FingerprintLine(KeyFingerprintText(*key))) : QString());
    m_fingerprint->setVisible(key.has_value());
}

QString SetupDialog::fingerprintText() const {
    return m_fingerprint->text();
}

QWidget* SetupDialog::makeCertificateBox() {
    auto* box = new QGroupBox(QStringLiteral("Certificate of your own (PEM files; empty: the station's own key)"));
    auto* grid = new QVBoxLayout(box);
    // Builds one line of label, field and browse button. edit is a reference to the member
    // pointer, so the new field lands in m_certificateFile or m_keyFile.
    auto row = [this, grid](const QString& label, const QString& name, QLineEdit*& edit) {
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(label));
        edit = new QLineEdit;
        edit->setObjectName(name);
        edit->setMaxLength(int(StationSettings::kPathMaxBytes));
        line->addWidget(edit, 1);
        auto* browse = PlainButton(QStringLiteral("..."));
        // A copy of the pointer for the click handler, which runs long after this call has ended.
        QLineEdit* target = edit;
        connect(browse, &QPushButton::clicked, this, [this, target, label] {
            const QString chosen = QFileDialog::getOpenFileName(this, label, target->text());
            // The name is empty when the file dialog is cancelled; the path already in the field
            // then stays.
            if (!chosen.isEmpty())
                target->setText(chosen);
        });
        line->addWidget(browse);
        grid->addLayout(line);
    };
    row(QStringLiteral("Certificate:"), QStringLiteral("certificateFile"), m_certificateFile);
    row(QStringLiteral("Key:"), QStringLiteral("keyFile"), m_keyFile);
    grid->addWidget(Note("Used from the next start of the station; presenters then see its key's fingerprint."));
    return box;
}

// Both fields empty means the station's own key and passes without loading anything. Spaces alone
// count as empty, because the paths are trimmed first.
bool SetupDialog::certificateFilesUsable() {
    const std::string certificate = m_certificateFile->text().trimmed().toStdString();
    const std::string key = m_keyFile->text().trimmed().toStdString();
    if (certificate.empty() && key.empty())
        return true;
    // With just one of the two paths given, a failed result is made up on the spot and no file is
    // opened. With both, the pair is really loaded, so a wrong path shows up now rather than at
    // the next start.
    const StationIdentityResult loaded =
        certificate.empty() || key.empty()
            ? StationIdentityResult{false, false, "name both the certificate file and the key file", {}}
            : LoadOwnStationIdentity(certificate, key);
    if (loaded.ok)
        return true;
    ShowStationMessage(this, "owncertificate", loaded.error);
    return false;
}
