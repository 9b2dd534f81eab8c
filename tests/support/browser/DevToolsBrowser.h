#pragma once
// Debian's Chromium for end-to-end tests: started headful on a test's X display with a fresh profile, the flags
// that keep it off the network (no background requests, component updates or sync), certificate errors ignored (a
// station's certificate is self-signed) and the whole screen chosen for getDisplayMedia without asking; driven over
// the DevTools protocol through a QWebSocket on loopback. Runs on the test's Qt loop (EnsureApp first).

#include "tests/support/TestSupport.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class QWebSocket;

namespace testsupport {

class DevToolsBrowser {
public:
    // Whether Chromium is installed here (tests skip without it).
    static bool Available();

    DevToolsBrowser();
    ~DevToolsBrowser();
    DevToolsBrowser(const DevToolsBrowser&) = delete;
    DevToolsBrowser& operator=(const DevToolsBrowser&) = delete;

    // Before Start: Chromium's home folder (where it finds the NSS database of trusted certificates,
    // .pki/nssdb), and whether certificate errors are ignored (by default they are).
    void SetHome(const std::string& home) { m_home = home; }
    void SetIgnoreCertificateErrors(bool ignore) { m_ignoreCertificateErrors = ignore; }

    // Starts Chromium on the display and attaches to its page; false (with the reason in Error()) on failure. With
    // --auto-select-tab-capture-source-by-title=TITLE among the flags the tab of that title is shared (with its
    // sound) instead of the whole screen.
    bool Start(const std::string& display, const std::vector<std::string>& extraFlags = {});
    const std::string& Error() const { return m_error; }
    // Opens a loopback URL and waits until its document has loaded.
    bool Open(const std::string& url, int timeoutMs = 20000);
    // The value of the expression (awaited when it is a promise), as JSON; an undefined value on failure.
    QJsonValue Evaluate(const std::string& expression, bool userGesture = false);
    // Evaluates the expression until it is truthy; false after timeoutMs.
    bool WaitFor(const std::string& expression, int timeoutMs = 20000);
    // A click on the element with this id, as the user's gesture (getDisplayMedia asks for one).
    void Click(const std::string& id);
    std::string Text(const std::string& id);
    // What Chromium wrote on its standard error.
    std::string Log() const;

private:
    QJsonObject Call(const QString& method, const QJsonObject& params, int timeoutMs = 30000);

    TempDir m_profile;
    ChildProcess m_process;
    std::unique_ptr<QWebSocket> m_socket;
    std::vector<QJsonObject> m_answers;
    int m_nextId = 0;
    std::string m_error;
    std::string m_home;
    bool m_ignoreCertificateErrors = true;
};

} // namespace testsupport
