// The station's tray on a Wayland desktop that has a notification area: there the icon goes to the desktop through
// StatusNotifierItem (the D-Bus tray protocol KDE Plasma, GNOME's AppIndicator extension and waybar host), and the
// tray-less window stays away. The desktop's side is a StatusNotifierWatcher of the test's own on the session's
// bus, as no tray host runs headless here. Runs inside tests/support/wayland/wayland-session.
#include "tests/support/QtTestApp.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The watcher a desktop's tray host runs: items register with it, hosts ask it whether one is there.
class StatusNotifierWatcher : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
public:
    explicit StatusNotifierWatcher(QObject* parent) : QDBusAbstractAdaptor(parent) {}
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }
    QStringList m_items;

public slots:
    void RegisterStatusNotifierItem(const QString& service) { m_items << service; }
    void RegisterStatusNotifierHost(const QString&) {}

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();
};

using testsupport::PumpUntil;
using testsupport::ReadFileText;

TEST(StationTrayOnWaylandTest, TheIconGoesToTheDesktopsNotificationArea) {
    int argc = 1;
    char name[] = "e2e_station_tray_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "no session bus inside the test desktop";
    QObject root;
    auto* watcher = new StatusNotifierWatcher(&root);
    ASSERT_TRUE(bus.registerObject("/StatusNotifierWatcher", &root, QDBusConnection::ExportAdaptors));
    ASSERT_TRUE(bus.registerService("org.kde.StatusNotifierWatcher"));

    testsupport::TempDir dir;
    const std::string log = dir.file("station.log");
    testsupport::ChildProcess station(
        {testsupport::BinPath("OrvaneStation"), "--verbose", "--port", "0", "--discovery-port", "0"},
        {"QT_QPA_PLATFORM=wayland", "XDG_CONFIG_HOME=" + dir.file("config"), "XDG_CONFIG_DIRS=" + dir.file("xdg")},
        log);

    ASSERT_TRUE(PumpUntil([&] { return !watcher->m_items.isEmpty(); }, 15000))
        << "the station registered no tray item; its log:\n"
        << ReadFileText(log);
    EXPECT_TRUE(station.running());
    // The item answers on the bus as the station's: its title is the program's name.
    const QString item = watcher->m_items.first(); // the bus name the item took
    QDBusInterface properties(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", bus);
    const QDBusMessage title = properties.call("Get", "org.kde.StatusNotifierItem", "Title");
    ASSERT_EQ(title.type(), QDBusMessage::ReplyMessage) << title.errorMessage().toStdString();
    EXPECT_FALSE(title.arguments().isEmpty());
    // With a notification area there is no tray-less window.
    PumpUntil([] { return false; }, 1000);
    EXPECT_EQ(ReadFileText(log).find("no notification area"), std::string::npos) << ReadFileText(log);
}

} // namespace

#include "station_tray_test.moc"
