/*
 * Carries out the lifecycle's window requests with Qt dialogs and turns their outcomes into the
 * lifecycle's own answers. The sheet, the prompts and the reconnect dialog block their caller in a
 * nested event loop, so other calls can arrive while one is open. The reconnect dialog relies on
 * this: m_reconnect lets those calls reach it.
 */
#include "presenter/PresenterUi.h"

#include "common/text/PresenterMessages.h"
#include "presenter/ReconnectDialog.h"

#include <QMessageBox>
#include <QTimer>
#include <cstdio>

using lifecycle::Answer;

lifecycle::SheetResult PresenterUi::ShowSettingsSheet(lifecycle::SheetFocus focus) {
    lifecycle::SheetResult r;
    if (focus == lifecycle::SheetFocus::Password) {
        // A refused password is typed again: the sheet is shown even when it was to be confirmed unseen.
        if (m_verbose)
            std::fprintf(stderr, "OrvanePresenter: settings sheet: password field\n");
        m_confirmNext = false;
        m_sheet.general.FocusPasswordAtNextShowing();
    }
    // The flag works for one showing only. The results below then come from what the sheet already
    // holds.
    if (m_confirmNext) {
        m_confirmNext = false;
        r.ok = true;
    } else {
        // A hidden window is not made the parent; the sheet then stands on its own.
        r.ok = m_sheet.DoModal(m_window.isVisible() ? &m_window : nullptr) == QDialog::Accepted;
    }
    // Filled in after a cancel too, so the caller must look at `ok` first.
    r.serverAddress = m_sheet.general.serverAddress;
    r.needPassword = m_sheet.general.needPassword;
    r.password = m_sheet.general.password;
    r.frameRate = m_sheet.screen.frameRate;
    r.maxCpuLoad = m_sheet.screen.maxCpuLoad;
    r.audioAvailable = m_sheet.audio.available;
    r.transferAudio = m_sheet.audio.transferAudio != 0;
    r.audioSource = m_sheet.audio.choice.ChosenSource();
    r.stationDescription = m_sheet.general.serverDescription;
    return r;
}

Answer PresenterUi::Prompt(const std::string& key, const std::string& text) {
    if (m_verbose)
        std::fprintf(stderr, "OrvanePresenter: prompt %s: %s\n", key.c_str(), text.c_str());
    const QString title = QString::fromStdString(PresenterMessages().lookup("tittle"));
    const QString body = QString::fromStdString(text).replace("\r\n", "\n");
    // Answered No without a box; the text goes to standard error even when not verbose.
    if (key == "identitynoask") {
        std::fprintf(stderr, "OrvanePresenter: %s\n",
                     QString::fromStdString(text).replace("\r\n", " ").toUtf8().constData());
        return Answer::No;
    }
    QWidget* owner = m_window.isVisible() ? &m_window : nullptr;
    // These keys are questions. Anything but the Yes button counts as No, while every other key
    // gets a plain OK box and answers Ok.
    if (key == "littleslow" || key == "askres" || key == "closewar" || key == "identitychanged") {
        const auto icon = key == "closewar" ? QMessageBox::Question : QMessageBox::Warning;
        QMessageBox box(icon, title, body, QMessageBox::Yes | QMessageBox::No, owner);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    QMessageBox box(QMessageBox::Warning, title, body, QMessageBox::Ok, owner);
    box.exec();
    return Answer::Ok;
}

Answer PresenterUi::ShowReconnectDialog(const std::string& reason, const std::function<void()>& retry) {
    if (m_verbose)
        std::fprintf(stderr, "OrvanePresenter: reconnect dialog: %s\n", reason.c_str());
    ReconnectDialog dialog(m_window.isVisible() ? &m_window : nullptr, retry);
    if (!m_reconnectHeading.empty())
        dialog.SetHeading(QString::fromStdString(m_reconnectHeading));
    dialog.SetReason(QString::fromStdString(reason));
    // Set only while exec runs, since the dialog lives on this stack frame. Outside that time
    // updates and closing find null and change no dialog.
    m_reconnect = &dialog;
    const int result = dialog.exec();
    m_reconnect = nullptr;
    // Three outcomes are told apart: kBack gives Yes, an accepted dialog Ok, anything else Cancel.
    if (result == ReconnectDialog::kBack)
        return Answer::Yes;
    return result == QDialog::Accepted ? Answer::Ok : Answer::Cancel;
}

void PresenterUi::UpdateReconnectDialog(const std::string& reason) {
    if (m_verbose)
        std::fprintf(stderr, "OrvanePresenter: reconnect dialog: %s\n", reason.c_str());
    if (m_reconnect)
        m_reconnect->SetReason(QString::fromStdString(reason));
}

void PresenterUi::CloseReconnectDialog() {
    if (m_verbose)
        std::fprintf(stderr, "OrvanePresenter: reconnect dialog closed: the station is back\n");
    if (m_reconnect)
        m_reconnect->CloseBack();
}

void PresenterUi::ShowWindow() {
    // The tray icon goes first, then the window is restored, raised and given the focus.
    m_window.DeleteTrayIcon();
    m_window.showNormal();
    m_window.raise();
    m_window.activateWindow();
}

void PresenterUi::ShowConnectionStatus(const std::string& text) {
    if (m_verbose)
        std::fprintf(stderr, "OrvanePresenter: status: %s\n", text.c_str());
    m_window.SetConnectionStatus(QString::fromStdString(text));
}

// Queued even when called on the window's own thread, so the call runs from the event loop after
// the current handler has returned, not inside it.
void PresenterUi::RunLater(std::function<void()> call) {
    QMetaObject::invokeMethod(
        &m_window, [call = std::move(call)] { call(); }, Qt::QueuedConnection);
}

void PresenterUi::RunAfter(int ms, std::function<void()> call) {
    // The window is the timer's context: if it is destroyed before the time is up, the call is
    // dropped.
    QTimer::singleShot(ms, &m_window, [call = std::move(call)] { call(); });
}
