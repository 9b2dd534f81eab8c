/*
 * Runs a Chromium and steers it over its DevTools WebSocket. Start launches it, reads the port it
 * chose from a file in the profile, asks that port over HTTP for the page's socket address and
 * connects; the calls that act on the page need that socket. Call numbers each request and pumps
 * Qt's event loop until the answer with the same number is queued in m_answers. Evaluate runs
 * JavaScript through Call, and waiting, clicking and reading text are built on Evaluate.
 */
#include "tests/support/browser/DevToolsBrowser.h"

#include "tests/support/QtTestApp.h"
#include "tests/support/TestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <unistd.h>

namespace testsupport {

namespace {

// The page targets Chromium lists on its DevTools port: an HTTP GET on loopback, answered with a JSON array.
QJsonArray ListTargets(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    // Chromium names the page's socket after the Host it was asked by.
    socket.write("GET /json/list HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                 "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    // The request asks for the connection to be closed, so its end marks the end of the answer.
    // Bytes may still be buffered when waiting fails, hence the second condition.
    while (socket.waitForReadyRead(5000) || socket.bytesAvailable() > 0) {
        answer += socket.readAll();
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0)
            break;
    }
    // The JSON starts after the blank line, 4 bytes on. An answer without one, or with a body that
    // does not parse, gives an empty array, and the caller asks again.
    const qsizetype body = answer.indexOf("\r\n\r\n");
    return body < 0 ? QJsonArray() : QJsonDocument::fromJson(answer.mid(body + 4)).array();
}

} // namespace

bool DevToolsBrowser::Available() {
    // The shell searches PATH without starting the browser.
    return RunCommand("command -v chromium >/dev/null 2>&1") == 0;
}

DevToolsBrowser::DevToolsBrowser() = default;

DevToolsBrowser::~DevToolsBrowser() {
    // The socket goes first and without a closing handshake, so nothing waits for a browser that
    // is about to be ended.
    if (m_socket)
        m_socket->abort();
    m_process.stop();
}

bool DevToolsBrowser::Start(const std::string& display, const std::vector<std::string>& extraFlags) {
    std::vector<std::string> argv = {
        "chromium",
        "--user-data-dir=" + m_profile.file("profile"),
        "--remote-debugging-port=0",
        "--remote-allow-origins=*",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--disable-default-apps",
        "--disable-features=Translate,MediaRouter,OptimizationHints,DialMediaRouteProvider",
        "--ignore-certificate-errors",
        "--auto-select-desktop-capture-source=Entire screen",
        "--password-store=basic",
        "--window-position=0,0",
        "--window-size=900,650",
    };
    if (geteuid() == 0)
        argv.push_back("--no-sandbox"); // Chromium's sandbox does not run as root
    // A flag that picks a tab instead replaces the whole screen.
    for (const std::string& flag : extraFlags)
        if (flag.rfind("--auto-select-tab-capture-source-by-title=", 0) == 0)
            std::erase(argv, std::string("--auto-select-desktop-capture-source=Entire screen"));
    if (!m_ignoreCertificateErrors)
        std::erase(argv, std::string("--ignore-certificate-errors"));
    argv.insert(argv.end(), extraFlags.begin(), extraFlags.end());
    // Comes after all the flags as the address to open, which gives the browser a page for
    // DevTools to list.
    argv.push_back("about:blank");
    std::vector<std::string> env = {"DISPLAY=" + display};
    if (!m_home.empty())
        env.push_back("HOME=" + m_home);
    m_process = ChildProcess(argv, env, m_profile.file("chromium.log"));

    // With a debugging port of 0 Chromium picks one itself and writes it to this file in its
    // profile.
    const std::string portFile = m_profile.file("profile/DevToolsActivePort");
    int port = 0;
    // The poll also ends when Chromium exits, so a failed start does not take the full 30 seconds;
    // the port check afterwards tells the two endings apart.
    if (!PollFor(
            [&] {
                // The port is on the first line and atoi stops at the line's end. While the file
                // is missing the text is empty and gives 0.
                port = std::atoi(ReadFileText(portFile).c_str());
                return port > 0 || !m_process.running();
            },
            30000) ||
        port <= 0) {
        m_error = "Chromium gave no DevTools port: " + Log();
        return false;
    }
    QString target;
    PollFor(
        [&] {
            // The page may not be listed at first, so the list is fetched anew each time. With
            // several pages, the last one listed is taken.
            for (const QJsonValue& t : ListTargets(port))
                if (t[QStringLiteral("type")].toString() == QStringLiteral("page"))
                    target = t[QStringLiteral("webSocketDebuggerUrl")].toString();
            return !target.isEmpty();
        },
        15000, 200);
    // The host in this address follows the Host header sent by ListTargets, so a loopback address
    // is expected and anything else is refused.
    if (target.isEmpty() || !QUrl(target).host().startsWith(QStringLiteral("127."))) {
        m_error = "Chromium shows no page";
        return false;
    }
    m_socket = std::make_unique<QWebSocket>();
    // Only queues the message; this runs while the event loop is pumped, and Call sorts out what
    // belongs to it.
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, [this](const QString& text) {
        m_answers.push_back(QJsonDocument::fromJson(text.toUtf8()).object());
    });
    m_socket->open(QUrl(target));
    if (!PumpUntil([&] { return m_socket->state() == QAbstractSocket::ConnectedState; }, 10000)) {
        m_error =
            "the DevTools socket does not open: " + m_socket->errorString().toStdString() + " " + target.toStdString();
        return false;
    }
    Call(QStringLiteral("Page.enable"), {});
    Call(QStringLiteral("Runtime.enable"), {});
    return true;
}

QJsonObject DevToolsBrowser::Call(const QString& method, const QJsonObject& params, int timeoutMs) {
    // A fresh number for each call means an answer arriving after its call timed out is not taken
    // for that of a later one.
    const int id = ++m_nextId;
    const QJsonObject call{
        {QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("params"), params}};
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact)));
    QJsonObject answer;
    PumpUntil(
        [&] {
            for (auto at = m_answers.begin(); at != m_answers.end(); ++at)
                if ((*at)[QStringLiteral("id")].toInt() == id) {
                    // Copied before the erase, which invalidates the iterator.
                    answer = *at;
                    m_answers.erase(at);
                    return true;
                }
            // Events are not looked at: drop them so they do not pile up.
            m_answers.erase(std::remove_if(m_answers.begin(), m_answers.end(),
                                           [](const QJsonObject& a) { return !a.contains(QStringLiteral("id")); }),
                            m_answers.end());
            return false;
        },
        timeoutMs);
    // A timeout or a protocol error leaves no result member, so the caller gets an empty object.
    return answer[QStringLiteral("result")].toObject();
}

bool DevToolsBrowser::Open(const std::string& url, int timeoutMs) {
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.host().startsWith(QStringLiteral("127.")))
        return false; // tests open loopback pages only
    Call(QStringLiteral("Page.navigate"), {{QStringLiteral("url"), QString::fromStdString(url)}});
    return WaitFor("document.readyState === 'complete' && location.href.startsWith('" +
                       parsed.adjusted(QUrl::RemovePath).toString().toStdString() + "')",
                   timeoutMs);
}

QJsonValue DevToolsBrowser::Evaluate(const std::string& expression, bool userGesture) {
    // returnByValue brings the value itself as JSON instead of a handle to an object in the page,
    // and awaitPromise waits for a promise's outcome.
    const QJsonObject result =
        Call(QStringLiteral("Runtime.evaluate"), {{QStringLiteral("expression"), QString::fromStdString(expression)},
                                                  {QStringLiteral("returnByValue"), true},
                                                  {QStringLiteral("awaitPromise"), true},
                                                  {QStringLiteral("userGesture"), userGesture}});
    // A script that throws yields Undefined, as does a call without an answer; callers then read
    // it as false or as an empty string.
    if (result.contains(QStringLiteral("exceptionDetails")))
        return QJsonValue(QJsonValue::Undefined);
    return result[QStringLiteral("result")].toObject()[QStringLiteral("value")];
}

bool DevToolsBrowser::WaitFor(const std::string& expression, int timeoutMs) {
    return PumpUntil(
        [&] {
            // The double negation makes a real boolean in the page, because toBool() gives false
            // for a string or an object even where JavaScript counts it as true.
            const QJsonValue value = Evaluate("!!(" + expression + ")");
            if (value.toBool())
                return true;
            // A short pause that keeps events flowing between two questions to the page.
            PumpFor(20);
            return false;
        },
        timeoutMs);
}

void DevToolsBrowser::Click(const std::string& id) {
    // Marked as a user gesture, since browsers allow some actions, such as asking to capture the
    // screen, only after one. An unknown id throws in the page and the click is silently lost.
    Evaluate("document.getElementById('" + id + "').click()", true);
}

std::string DevToolsBrowser::Text(const std::string& id) {
    // An unknown id gives an empty string, the same as an element without text.
    return Evaluate("document.getElementById('" + id + "').textContent").toString().toStdString();
}

std::string DevToolsBrowser::Log() const {
    // Start sends the browser's standard error to this file, so it can be read while the browser
    // runs and after it has ended.
    return ReadFileText(m_profile.file("chromium.log"));
}

} // namespace testsupport
