/*
 * Shows the station's notification-area icon and turns a menu choice into a signal. An icon press
 * opens a freshly built menu; the chosen action carries its command id as data, and runCommand()
 * maps that id to a signal the shell connects to. Other menus can take the same items through
 * addItems() and hand their choice to run().
 */
#include "station/StationTray.h"

#include "station/StationIcon.h"

#include <QCursor>
#include <QMenu>
#include <memory>

StationTray::StationTray(QObject* parent) : QObject(parent) {
    m_icon.setIcon(StationIcon());
    m_icon.setToolTip(QStringLiteral("Orvane"));
    connect(&m_icon, &QSystemTrayIcon::activated, this, &StationTray::onActivated);
}

void StationTray::setToolTipText(const QString& text) {
    if (m_icon.toolTip() != text)
        m_icon.setToolTip(text);
}

void StationTray::add() {
    if (!m_icon.isVisible())
        m_icon.show();
}

void StationTray::remove() {
    if (m_icon.isVisible())
        m_icon.hide();
}

QMenu* StationTray::buildMenu() {
    auto* menu = new QMenu;
    addItems(*menu);
    return menu;
}

void StationTray::addItems(QMenu& menu) {
    auto item = [&menu](const char* text, int id) { menu.addAction(QString::fromLatin1(text))->setData(id); };
    item("Setup ...", kSetup);
    item("Make Client ...", kMakeClient);
    menu.addSeparator();
    item("Help (PDF format) ...", kHelp);
    menu.addSeparator();
    item("About", kAbout);
    item("&Exit", kExit);
}

// A new command needs its id here as well as in addItems() and runCommand().
bool StationTray::IsCommand(int id) {
    return id == kSetup || id == kMakeClient || id == kHelp || id == kAbout || id == kExit;
}

void StationTray::run(QAction* chosen) {
    if (chosen)
        runCommand(chosen->data().toInt());
}

void StationTray::runCommand(int id) {
    switch (id) {
    case kSetup:
        emit setupRequested();
        break;
    case kMakeClient:
        emit makeClientRequested();
        break;
    case kHelp:
        emit helpRequested();
        break;
    case kAbout:
        emit aboutRequested();
        break;
    case kExit:
        emit exitRequested();
        break;
    default:
        break;
    }
}

void StationTray::openMenu() {
    if (m_menuOpen)
        return;
    // exec() runs its own event loop, so another press can arrive while the menu is open; the flag
    // drops it.
    m_menuOpen = true;
    // The chosen action belongs to this menu, so the menu has to live until run() has returned.
    std::unique_ptr<QMenu> menu(buildMenu());
    const QPoint cursor = QCursor::pos();
    // With the cursor at x 1900 and a menu 200 wide, the menu is asked to open at x 1700.
    QAction* chosen = menu->exec(cursor - QPoint(menu->sizeHint().width(), 0));
    m_menuOpen = false;
    run(chosen); // after the menu has closed, so a dialog it opens does not run inside the menu's loop
}

void StationTray::onActivated(QSystemTrayIcon::ActivationReason reason) {
    // Qt reports a left press as Trigger and a right press as Context; a double click arrives as its own reason.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
        openMenu();
}
