// A ScreenCast portal backend (org.freedesktop.impl.portal.ScreenCast, version 4) for tests: the real
// xdg-desktop-portal front end calls it where a desktop's backend would show its picker. It offers monitors, hands
// out the PipeWire node of the test's video source and plays the user who picks one.
//
//   orvane-test-screencast --node-file PATH [--log PATH]
//
// The node comes from --node-file ("NODE WIDTH HEIGHT", as orvane-test-video-source writes it), read at each Start.
// A Start without valid restore data "asks" the user; with the restore data of an earlier Start it asks nothing.
// Each Start writes one line to --log: "start asked" or "start restored", then " response N"; each closed session
// "session closed". A control object at /org/orvane/TestScreenCast lets the test play the desktop's side:
// CloseSessions() ends every session as the desktop's "stop sharing" indicator does (Session.Closed), and
// SetStartResponse(u) makes the following Starts answer 1 (the user cancelled) or 2 (failed) instead of 0.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFile>
#include <QMap>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr const char* kBusName = "org.freedesktop.impl.portal.desktop.orvanetest";
constexpr const char* kRestoreVendor = "orvane-test";
constexpr uint kRestoreVersion = 1;
constexpr uint kSourceMonitor = 1;
constexpr uint kCursorHidden = 1, kCursorEmbedded = 2, kCursorMetadata = 4;

struct IntPair {
    int a = 0, b = 0;
};
struct StreamEntry {
    uint node = 0;
    QVariantMap properties;
};
// Restore data as the front end keeps it for us: vendor, format version, our own value (the output's name).
struct RestoreData {
    QString vendor;
    uint version = 0;
    QDBusVariant data;
};

} // namespace

Q_DECLARE_METATYPE(IntPair)
Q_DECLARE_METATYPE(StreamEntry)
Q_DECLARE_METATYPE(RestoreData)

namespace {

QDBusArgument& operator<<(QDBusArgument& arg, const IntPair& p) {
    arg.beginStructure();
    arg << p.a << p.b;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, IntPair& p) {
    arg.beginStructure();
    arg >> p.a >> p.b;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const StreamEntry& s) {
    arg.beginStructure();
    arg << s.node << s.properties;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, StreamEntry& s) {
    arg.beginStructure();
    arg >> s.node >> s.properties;
    arg.endStructure();
    return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const RestoreData& r) {
    arg.beginStructure();
    arg << r.vendor << r.version << r.data;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, RestoreData& r) {
    arg.beginStructure();
    arg >> r.vendor >> r.version >> r.data;
    arg.endStructure();
    return arg;
}

QString g_logPath;

void Log(const QString& line) {
    std::fprintf(stderr, "orvane-test-screencast: %s\n", qPrintable(line));
    if (g_logPath.isEmpty())
        return;
    QFile f(g_logPath);
    if (f.open(QIODevice::Append | QIODevice::Text))
        QTextStream(&f) << line << "\n";
}

} // namespace

// One screen-cast session; the front end closes it through Close, the desktop through the Closed signal.
class TestSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.Session")
public:
    TestSession(const QString& path, QObject* parent) : QObject(parent), m_path(path) {}
    const QString& path() const { return m_path; }
    bool restorable = false; // SelectSources brought our own restore data
    uint persistMode = 0;    // as the application asked in SelectSources
    bool sourcesSelected = false;

public slots:
    void Close() {
        Log("session closed");
        Unregister();
        deleteLater();
    }

public:
    void EndFromDesktop() {
        // Sent as a message of its own rather than emitted: Qt relays an object's signals later, by the object's
        // path, and the path is gone by then.
        QDBusConnection::sessionBus().send(
            QDBusMessage::createSignal(m_path, "org.freedesktop.impl.portal.Session", "Closed"));
        Log("session closed by the desktop");
        Unregister();
        deleteLater();
    }

private:
    void Unregister() { QDBusConnection::sessionBus().unregisterObject(m_path); }
    QString m_path;
};

class ScreenCastBackend : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.impl.portal.ScreenCast")
    Q_PROPERTY(uint AvailableSourceTypes READ AvailableSourceTypes)
    Q_PROPERTY(uint AvailableCursorModes READ AvailableCursorModes)
    Q_PROPERTY(uint version READ Version)
public:
    explicit ScreenCastBackend(QString nodeFile) : m_nodeFile(std::move(nodeFile)) {}
    uint AvailableSourceTypes() const { return kSourceMonitor; }
    uint AvailableCursorModes() const { return kCursorHidden | kCursorEmbedded | kCursorMetadata; }
    uint Version() const { return 4; }
    uint startResponse = 0;

    void CloseAll() {
        for (TestSession* s : findChildren<TestSession*>())
            s->EndFromDesktop();
    }

public slots:
    uint CreateSession(const QDBusObjectPath& handle, const QDBusObjectPath& sessionHandle, const QString& appId,
                       const QVariantMap& options, QVariantMap& results) {
        Q_UNUSED(handle);
        Q_UNUSED(options);
        auto* session = new TestSession(sessionHandle.path(), this);
        if (!QDBusConnection::sessionBus().registerObject(
                sessionHandle.path(), session, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
            Log("cannot export the session " + sessionHandle.path());
            delete session;
            return 2;
        }
        Log("session created for '" + appId + "'");
        results.clear();
        return 0;
    }

    uint SelectSources(const QDBusObjectPath& handle, const QDBusObjectPath& sessionHandle, const QString& appId,
                       const QVariantMap& options, QVariantMap& results) {
        Q_UNUSED(handle);
        Q_UNUSED(appId);
        results.clear();
        TestSession* session = Find(sessionHandle.path());
        if (!session)
            return 2;
        const uint types = options.value("types", kSourceMonitor).toUInt();
        if ((types & kSourceMonitor) == 0) {
            Log("select sources: no monitor among the types asked for");
            return 2;
        }
        session->persistMode = options.value("persist_mode", 0u).toUInt();
        session->restorable = false;
        if (options.contains("restore_data")) {
            const RestoreData r = qdbus_cast<RestoreData>(options.value("restore_data"));
            session->restorable = r.vendor == kRestoreVendor && r.version == kRestoreVersion &&
                                  r.data.variant().toString() == "HEADLESS-1";
        }
        session->sourcesSelected = true;
        Log(QString("select sources: cursor mode %1, persist mode %2%3")
                .arg(options.value("cursor_mode", 0u).toUInt())
                .arg(session->persistMode)
                .arg(options.contains("restore_data")
                         ? (session->restorable ? ", restore data" : ", stale restore data")
                         : ""));
        return 0;
    }

    uint Start(const QDBusObjectPath& handle, const QDBusObjectPath& sessionHandle, const QString& appId,
               const QString& parentWindow, const QVariantMap& options, QVariantMap& results) {
        Q_UNUSED(handle);
        Q_UNUSED(appId);
        Q_UNUSED(parentWindow);
        Q_UNUSED(options);
        results.clear();
        TestSession* session = Find(sessionHandle.path());
        if (!session || !session->sourcesSelected)
            return 2;
        const QString how = session->restorable ? "start restored" : "start asked";
        if (startResponse != 0) {
            Log(how + QString(" response %1").arg(startResponse));
            return startResponse;
        }
        uint node = 0;
        int width = 0, height = 0;
        if (!ReadNode(node, width, height)) {
            Log(how + " response 2 (no video source node in " + m_nodeFile + ")");
            return 2;
        }
        QVariantMap properties;
        properties["position"] = QVariant::fromValue(IntPair{0, 0});
        properties["size"] = QVariant::fromValue(IntPair{width, height});
        properties["source_type"] = kSourceMonitor;
        results["streams"] = QVariant::fromValue(QList<StreamEntry>{{node, properties}});
        if (session->persistMode != 0) {
            results["persist_mode"] = session->persistMode;
            results["restore_data"] =
                QVariant::fromValue(RestoreData{kRestoreVendor, kRestoreVersion, QDBusVariant(QString("HEADLESS-1"))});
        }
        Log(how + QString(" response 0 node %1 size %2x%3").arg(node).arg(width).arg(height));
        return 0;
    }

private:
    TestSession* Find(const QString& path) {
        for (TestSession* s : findChildren<TestSession*>())
            if (s->path() == path)
                return s;
        return nullptr;
    }
    bool ReadNode(uint& node, int& width, int& height) {
        QFile f(m_nodeFile);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        QTextStream in(&f);
        in >> node >> width >> height;
        return in.status() == QTextStream::Ok && width > 0 && height > 0;
    }

    QString m_nodeFile;
};

// The test's side of the desktop.
class TestControl : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.orvane.TestScreenCast")
public:
    explicit TestControl(ScreenCastBackend* backend) : m_backend(backend) {}
public slots:
    void CloseSessions() { m_backend->CloseAll(); }
    void SetStartResponse(uint response) { m_backend->startResponse = response; }

private:
    ScreenCastBackend* m_backend;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString nodeFile;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--node-file" && i + 1 < args.size())
            nodeFile = args[++i];
        else if (args[i] == "--log" && i + 1 < args.size())
            g_logPath = args[++i];
        else {
            std::fprintf(stderr, "usage: orvane-test-screencast --node-file PATH [--log PATH]\n");
            return 2;
        }
    }
    if (nodeFile.isEmpty()) {
        std::fprintf(stderr, "usage: orvane-test-screencast --node-file PATH [--log PATH]\n");
        return 2;
    }
    qDBusRegisterMetaType<IntPair>();
    qDBusRegisterMetaType<StreamEntry>();
    qDBusRegisterMetaType<QList<StreamEntry>>();
    qDBusRegisterMetaType<RestoreData>();

    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenCastBackend backend(nodeFile);
    TestControl control(&backend);
    if (!bus.registerObject("/org/freedesktop/portal/desktop", &backend,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerObject("/org/orvane/TestScreenCast", &control, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(kBusName)) {
        std::fprintf(stderr, "orvane-test-screencast: cannot take %s on the session bus: %s\n", kBusName,
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    return app.exec();
}

#include "ScreenCastTestBackend.moc"
