/*
 * Keeps the window, its tray icon and the status texts in step. The texts and the Pause box feed
 * one routine that derives both labels and the tooltip from them. Exit, the close box and Escape
 * do not close the window themselves: they call one hook, and End is what removes the icon and
 * leaves the event loop. The tray icon comes and goes while the window lives, so code that uses it
 * first checks that it exists.
 */
#include "presenter/CMainWindow.h"

#include "common/Version.h"
#include "common/text/PresenterMessages.h"
#include "presenter/PresenterIcons.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

CMainWindow::CMainWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromStdString(PresenterMessages().lookup("tittle")));
    setWindowIcon(presenter_icons::WindowIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    m_where = new QLabel(this);
    m_where->setAlignment(Qt::AlignCenter);
    m_where->setWordWrap(true);
    m_where->hide();
    layout->addWidget(m_where);
    m_status = new QLabel(QString(35, ' '), this);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setMinimumWidth(220);
    layout->addWidget(m_status);
    auto* row = new QHBoxLayout();
    m_pause = new QCheckBox("Pause", this);
    m_exit = new QPushButton("Exit", this);
    // A button in a dialog is an auto-default one unless told otherwise, and Enter would then
    // press Exit.
    m_exit->setAutoDefault(false);
    row->addWidget(m_pause);
    row->addStretch();
    row->addWidget(m_exit);
    layout->addLayout(row);
    connect(m_pause, &QCheckBox::toggled, this, [this](bool on) {
        // Stored before the labels change; the worker threads read this atomic because they must
        // not touch the check box.
        m_paused.store(on ? 1 : 0);
        // The rate before the pause says nothing about the pause, nor about presenting after it: the next line the
        // capture sends is shown.
        if (on)
            m_statusText.clear();
        ShowConnectionLine();
    });
    connect(m_exit, &QPushButton::clicked, this, [this] {
        if (onCloseRequest)
            onCloseRequest();
    });
    m_toolTip = windowTitle();
}

CMainWindow::~CMainWindow() = default;

// The result becomes the return value of the running event loop; with no loop running, the exit
// call does nothing.
void CMainWindow::End(int result) {
    DeleteTrayIcon();
    hide();
    QCoreApplication::exit(result);
}

void CMainWindow::StartTimer() {
    // A second call keeps the timer that runs, so the hook is not called twice a second.
    if (!m_timerId)
        m_timerId = startTimer(1000);
}

void CMainWindow::timerEvent(QTimerEvent* e) {
    if (e->timerId() == m_timerId && onTimer)
        onTimer();
}

void CMainWindow::HideIntoTray() {
    // Without a tray host there would be no way back to Pause and Exit: the window is minimised instead.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        hide();
    else
        showMinimized();
}

// Both ways of HideIntoTray count: hidden with a tray, minimised without one.
bool CMainWindow::HiddenIntoTray() const {
    return !isVisible() || isMinimized();
}

void CMainWindow::AddTrayIcon() {
    // An icon already there is reused, which also keeps its signal from being connected twice.
    if (!m_tray) {
        m_tray = std::make_unique<QSystemTrayIcon>(presenter_icons::TrayFrame(0));
        connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::Context || r == QSystemTrayIcon::DoubleClick) {
                showNormal();
                raise();
                activateWindow();
                // Qt still uses the icon after this signal (a right click goes on to a context menu event for
                // it): it is let go now and destroyed once the click has been handled.
                if (m_tray) {
                    // A double click can report a second activation; with the connection gone it
                    // no longer reaches this handler. After the release m_tray is null, so
                    // HasTrayIcon is false at once and AddTrayIcon can make a new icon before the
                    // old one is destroyed.
                    m_tray->disconnect(this);
                    m_tray.release()->deleteLater();
                }
            }
        });
    }
    m_tray->setToolTip(m_toolTip);
    m_tray->show();
}

void CMainWindow::DeleteTrayIcon() {
    m_tray.reset();
}

bool CMainWindow::HasTrayIcon() const {
    return m_tray != nullptr;
}

void CMainWindow::AdvanceTrayAnimation() {
    // The count goes on without an icon, so a new one starts at frame 0 and joins the cycle at the
    // next step: after a count of 4, the next is 5 % 3 = 2.
    ++m_animationCounter;
    m_trayFrame = m_animationCounter % 3;
    if (m_tray)
        m_tray->setIcon(presenter_icons::TrayFrame(m_trayFrame));
}

void CMainWindow::PostStatusText(const QString& text) {
    // The text is captured by value, so the caller's string may be gone when the update runs. With
    // the window as context, an update still queued when the window is destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [this, text] { SetStatusText(text); }, Qt::QueuedConnection);
}

void CMainWindow::SetStatusText(const QString& text) {
    QString shown = text;
    shown.replace("\r\n", "\n");
    m_statusText = shown;
    ShowConnectionLine();
}

void CMainWindow::SetConnectionStatus(const QString& text) {
    m_whereText = text;
    m_whereText.replace("\r\n", "\n");
    ShowConnectionLine();
}

// Works from the stored texts and the check box, not from what the labels show. The pause wording
// is not written into m_whereText, so the connection line returns when Pause is unticked.
void CMainWindow::ShowConnectionLine() {
    const QString where =
        m_pause->isChecked() ? QString::fromStdString(PresenterMessages().lookup("paused")) : m_whereText;
    m_where->setText(where);
    m_where->setVisible(!where.isEmpty());
    QString status = m_statusText;
    if (m_pause->isChecked())
        status = QString::fromStdString(PresenterMessages().lookup("pausedinfo")).replace("\r\n", "\n");
    if (!status.isEmpty())
        m_status->setText(status);
    QString tip = status.isEmpty() ? windowTitle() : status;
    if (!where.isEmpty())
        tip = where + "\n" + tip;
    // The connection line comes first and the cut takes the end: a line of 40 characters and the
    // line break leave 86 for the status.
    m_toolTip = tip.left(127);
    if (m_tray)
        m_tray->setToolTip(m_toolTip);
}

QString CMainWindow::ConnectionStatusText() const {
    return m_where->text();
}

QString CMainWindow::StatusText() const {
    return m_status->text();
}
QString CMainWindow::TrayToolTip() const {
    return m_toolTip;
}

void CMainWindow::ShowAbout() {
    QMessageBox box(QMessageBox::NoIcon, "About OrvanePresenter", "OrvanePresenter Version " ORVANE_VERSION_STRING,
                    QMessageBox::Ok, this);
    box.setIconPixmap(presenter_icons::WindowIcon().pixmap(32, 32));
    box.exec();
}

void CMainWindow::TellAlreadyRunning() {
    auto* box =
        new QMessageBox(QMessageBox::Information, windowTitle(),
                        QString::fromStdString(PresenterMessages().lookup("alreadyrunning")).replace("\r\n", "\n"),
                        QMessageBox::Ok, this);
    // The box is not modal and outlives this call, so it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("alreadyRunningNote");
    box->show();
}

void CMainWindow::changeEvent(QEvent* e) {
    QDialog::changeEvent(e);
    // The change is handled after Qt has finished delivering this event, hence the queued call:
    // hiding here would change the window's state in the middle of its own state change.
    if (e->type() == QEvent::WindowStateChange && isMinimized() && QSystemTrayIcon::isSystemTrayAvailable()) {
        // Minimising hides the window into the tray (without a tray it stays an ordinary minimised window).
        QMetaObject::invokeMethod(
            this,
            [this] {
                hide();
                // Without the minimised bit a later show brings up a normal window. HiddenIntoTray
                // stays true because the window is no longer visible.
                setWindowState(windowState() & ~Qt::WindowMinimized);
                AddTrayIcon();
            },
            Qt::QueuedConnection);
    }
}

void CMainWindow::closeEvent(QCloseEvent* e) {
    // Ignoring the event keeps the window open while the hook decides what happens.
    e->ignore();
    if (onCloseRequest)
        onCloseRequest();
}

// The base class is not called, since its reject would hide the dialog at once.
void CMainWindow::reject() {
    // Escape is a close request, not an immediate end.
    if (onCloseRequest)
        onCloseRequest();
}

void CMainWindow::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.addAction("&About OrvanePresenter...", this, [this] { ShowAbout(); });
    menu.exec(e->globalPos());
}
