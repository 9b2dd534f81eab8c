#pragma once
// Whether the program that holds the station's TCP port is another station, found out without holding up the main
// thread. The process listening on the port is looked up first (portowner::ListeningProgram, by the caller): a
// station program means yes, any other program no. When no process can be seen (another user's), the discovery
// port on loopback is asked, twice a second apart, since a station that is itself still starting answers once its
// event loop runs; a station's reply means yes, silence no. The answer comes through a callback on the thread that
// started the check, always after Start has returned.
//
// Main thread only (the thread with the Qt event loop that created the object).

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class PortHolderCheck : public QObject {
public:
    using Answered = std::function<void(bool anotherStation)>;
    static constexpr int kTries = 2;
    static constexpr int kTryMs = 1000;

    PortHolderCheck() = default;
    // A check still waiting is dropped without an answer.
    ~PortHolderCheck() override;

    // holderProgram: the program file listening on the port, empty when none can be seen. askDiscovery: false when
    // this station's own responder holds the discovery port, so that no other station can answer there.
    void Start(const std::string& holderProgram, bool askDiscovery, int discoveryPort, Answered answered,
               int tryMs = kTryMs);
    bool Waiting() const { return bool(m_answered); }

    // A station program: its file name starts with "OrvaneStation".
    static bool IsStationProgram(const std::string& path);

private:
    void Ask();
    void Read();
    void Finish(bool anotherStation);
    void CloseSocket();

    Answered m_answered;
    int m_fd = -1;
    int m_port = 0;
    int m_triesLeft = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_tryTimer;
};
