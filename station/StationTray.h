#pragma once
// The station's notification-area icon "Orvane" and its menu. A left or right button press on the icon opens the
// menu at the cursor; nothing else on the icon (moves, releases, double clicks) opens anything. The menu is built
// afresh for each opening and destroyed when it closes.

#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QMenu;

class StationTray : public QObject {
    Q_OBJECT
public:
    explicit StationTray(QObject* parent = nullptr);

    // Adding an icon that is already there, or deleting one that is not, changes nothing.
    void add();
    void remove();
    bool isShown() const { return m_icon.isVisible(); }
    // "Orvane" until the shell knows where presenters connect, then the text it gives.
    void setToolTipText(const QString& text);
    QString toolTipText() const { return m_icon.toolTip(); }
    QSystemTrayIcon& icon() { return m_icon; }

    // Command ids of the tray menu's items.
    enum Command { kSetup = 32772, kMakeClient = 32777, kHelp = 57670, kAbout = 32773, kExit = 32771 };

    // The menu as it opens: "Setup ...", "Make Client ...", separator, "Help (PDF format) ...", separator, "About",
    // "&Exit"; each action carries its command id as data. The caller owns it.
    QMenu* buildMenu();
    // Appends the same items to another menu (the projection's and the idle screen's), so every menu of the
    // station offers them with the same texts and ids.
    void addItems(QMenu& menu);
    static bool IsCommand(int id);
    // Emits the signal of the chosen item (none for null).
    void run(QAction* chosen);
    // Emits the signal of the command; an id that is not one of the menu's does nothing.
    void runCommand(int id);
    // Opens the menu at the cursor, right-aligned to it, and returns when it has closed.
    void openMenu();

signals:
    void setupRequested();
    void makeClientRequested();
    void helpRequested();
    void aboutRequested();
    void exitRequested();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);

    QSystemTrayIcon m_icon;
    bool m_menuOpen = false;
};
