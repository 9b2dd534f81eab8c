// The built OrvanePresenter on an Xvfb screen of its own against stations that fail or misbehave: a scripted
// station on loopback (a thread of this test), a discovery responder, the real OrvaneStation for the password, and
// two network namespaces of the test's own for a name that does not resolve and an address nobody answers. What
// the presenter says is read from its --verbose log ("prompt KEY: TEXT", "reconnect dialog: REASON",
// "status: TEXT"), its windows through xdotool, its screen size through xdpyinfo.

#include "common/net/DiscoveryDatagram.h"
#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "station/StationSettings.h"
#include "tests/support/MessageStream.h"
#include "tests/support/RelaySockets.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::BinPath;
using testsupport::ChildProcess;
using testsupport::PollFor;
using testsupport::ReadFileText;
using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::XvfbServer;

using Bytes = std::vector<uint8_t>;

constexpr int kScreenW = 1024, kScreenH = 768;

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The X screen's size as xdpyinfo reports it.
std::string ScreenSize(const std::string& display) {
    std::string out;
    RunCommand("xdpyinfo -display " + display + " 2>/dev/null | sed -n 's/^ *dimensions: *\\([0-9]*x[0-9]*\\).*/\\1/p'",
               &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The newest window of that title, focused, then a key through XTEST (Qt does not take synthetic keys).
bool PressKey(const std::string& display, const std::string& title, const std::string& keys) {
    return RunCommand("export DISPLAY=" + display + "; w=\"$(xdotool search --onlyvisible --name '^" + title +
                      "$' 2>/dev/null | sort -n | tail -1)\"; [ -n \"$w\" ] && xdotool windowfocus \"$w\" && "
                      "sleep 0.2 && xdotool " +
                      keys) == 0;
}

bool WindowShown(const std::string& display, const std::string& title) {
    return RunCommand("DISPLAY=" + display + " xdotool search --onlyvisible --name '^" + title +
                      "$' >/dev/null 2>&1") == 0;
}

// A station written as a script: it listens on 127.0.0.1 and serves one connection at a time on a thread of its
// own. Honest unless told otherwise: station information for the probe, an acknowledgement for every frame.
class ScriptedStation {
public:
    struct Script {
        int width = kScreenW, height = kScreenH;
        bool closeAtOnce = false; // accept, then close: what a full station does
        int acknowledge = -1;     // frames acknowledged before it falls silent (-1: all)
        int corruptAfter = -1;    // after this many frames one header with a wrong magic
        int moreInformation = 0;  // station information messages after the first
    };

    explicit ScriptedStation(Script script) : m_script(script) {
        m_listen = testsupport::ListenOnLoopback(&port);
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedStation() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    // The station goes away: the connection ends and nothing listens any more.
    void GoAway() { m_gone = true; }

    int port = 0;
    // Connections in the plain protocol (and those a full station closes at once); TLS attempts, closed unanswered.
    std::atomic<int> connections{0}, tlsAttempts{0}, frames{0}, probes{0}, firstConnectionFrames{0};
    // The most frames of one connection that were waiting for an acknowledgement at once.
    std::atomic<int> mostUnacknowledged{0};

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (m_gone || ::poll(&p, 1, 50) <= 0)
                continue;
            const int peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            if (m_script.closeAtOnce)
                ++connections;
            else
                Serve(peer);
            ::close(peer);
        }
    }
    void Send(int peer, uint16_t type, const Bytes& payload) {
        Bytes b = testsupport::WirePeer::Message(type, payload);
        ::send(peer, b.data(), b.size(), MSG_NOSIGNAL);
    }
    void Serve(int peer) {
        Bytes in;
        int framesHere = 0, acknowledgedHere = 0;
        bool counted = false;
        while (!m_stop && !m_gone) {
            if (testsupport::ReadInto(peer, in, 50) < 0)
                return;
            if (!testsupport::StartsAsMessage(in)) {
                ++tlsAttempts;
                return;
            }
            if (!in.empty() && !counted) {
                counted = true;
                ++connections;
            }
            testsupport::TakeWholeMessages(in, [&](const MessageHeader& h, const uint8_t*) {
                if (h.type == wire::kBandwidthProbe) {
                    ++probes;
                    const auto info =
                        wire::BuildStationInformation({uint16_t(m_script.width), uint16_t(m_script.height), 0});
                    for (int i = 0; i <= m_script.moreInformation; ++i)
                        Send(peer, wire::kStationInformation, Bytes(info.begin(), info.end()));
                } else if (h.type == wire::kKeyFrame || h.type == wire::kDeltaFrame) {
                    ++frames;
                    ++framesHere;
                    if (connections == 1)
                        ++firstConnectionFrames;
                    if (framesHere - acknowledgedHere > mostUnacknowledged)
                        mostUnacknowledged = framesHere - acknowledgedHere;
                    if (m_script.acknowledge < 0 || framesHere <= m_script.acknowledge) {
                        Send(peer, wire::kFrameAcknowledgement, {'O', 'L'});
                        ++acknowledgedHere;
                    }
                    if (framesHere == m_script.corruptAfter) {
                        Bytes bad = testsupport::WirePeer::Message(wire::kFrameAcknowledgement, {'O', 'L'});
                        bad[3] = 'X'; // "SENX"
                        ::send(peer, bad.data(), bad.size(), MSG_NOSIGNAL);
                    }
                }
            });
        }
    }

    Script m_script;
    int m_listen = -1;
    std::atomic<bool> m_stop{false}, m_gone{false};
    std::thread m_thread;
};

// Answers discovery queries on 127.0.0.1 with one reply, on a thread of its own.
class DiscoveryResponder {
public:
    DiscoveryResponder(int busy, const std::string& description) {
        discovery::DiscoveryReply r;
        r.width = kScreenW;
        r.height = kScreenH;
        r.busy = busy;
        r.description = description;
        m_reply = discovery::EncodeReply(r);
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                uint8_t buf[64];
                sockaddr_in from{};
                socklen_t fromLen = sizeof from;
                if (::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen) > 0) {
                    ++queries;
                    ::sendto(m_fd, m_reply.data(), m_reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
                }
            }
        });
    }
    ~DiscoveryResponder() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    int port = 0;
    std::atomic<int> queries{0};

private:
    discovery::ReplyBytes m_reply{};
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// One presenter on a screen of its own, its diagnostics in a log file.
class Presenter {
public:
    Presenter() : m_x(kScreenW, kScreenH) {}
    bool ok() const { return m_x.ok(); }
    const std::string display() const { return m_x.display(); }

    // `netnsSetup`, when given, runs the presenter in a network namespace of its own after those commands.
    void Start(const std::vector<std::string>& args, const std::string& netnsSetup = "") {
        std::string cmd = "exec " + BinPath("OrvanePresenter") + " --verbose --fps 4";
        for (const auto& a : args)
            cmd += " '" + a + "'";
        cmd += " 2>" + m_dir.file("presenter.log");
        if (!netnsSetup.empty())
            cmd = netnsSetup + " && " + cmd;
        std::vector<std::string> argv = {"sh", "-c", cmd};
        if (!netnsSetup.empty())
            argv.insert(argv.begin(), {"unshare", "-n"});
        const std::string runtime = m_dir.file("run");
        RunCommand("mkdir -p -m 700 '" + runtime + "'");
        m_process = ChildProcess(argv, {"DISPLAY=" + m_x.display(), "QT_QPA_PLATFORM=xcb", "HOME=" + m_dir.path(),
                                        "XDG_CONFIG_HOME=" + m_dir.file("config"), "XDG_RUNTIME_DIR=" + runtime,
                                        "XDG_STATE_HOME=" + m_dir.file("state")});
    }
    std::string Log() { return ReadFileText(m_dir.file("presenter.log")); }
    // The note of a changed display mode in the presenter's state folder.
    bool ModeNoted() { return ::access(m_dir.file("state/orvane/display-mode").c_str(), F_OK) == 0; }
    bool WaitForLog(const std::string& part, int timeoutMs) {
        return PollFor([&] { return Log().find(part) != std::string::npos; }, timeoutMs);
    }
    bool Press(const std::string& title, const std::string& keys) { return PressKey(m_x.display(), title, keys); }
    bool Shown(const std::string& title) { return WindowShown(m_x.display(), title); }
    std::string Size() { return ScreenSize(m_x.display()); }
    std::string Modes() {
        std::string out;
        RunCommand("xrandr --display " + m_x.display() + " 2>/dev/null", &out);
        return out;
    }
    void Signal(int number) { ::kill(m_process.pid(), number); }
    int WaitForExit(int timeoutMs) { return m_process.wait(timeoutMs); }

private:
    TempDir m_dir;
    XvfbServer m_x;
    ChildProcess m_process;
};

// A TCP port on loopback bound and not listening: connections to it are refused, and nobody else can take it
// while the test runs.
class RefusingPort {
public:
    RefusingPort() : m_fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~RefusingPort() { close(m_fd); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port = -1;

private:
    int m_fd;
};

std::string Where(int port) {
    return "127.0.0.1, port " + std::to_string(port);
}

// Each way a first connection can fail, with the reason the user is given and where it is shown.
TEST(PresenterConnectionFaults, EachFailureSaysWhereAndWhy) {
    const RefusingPort refused;
    ASSERT_GT(refused.port, 0);
    const int refusedPort = refused.port;
    ScriptedStation::Script full;
    full.closeAtOnce = true;
    ScriptedStation fullStation(full);
    DiscoveryResponder busy(1, "Full room");
    ScriptedStation::Script quiet;
    quiet.acknowledge = 3;
    ScriptedStation quietStation(quiet);
    const std::string netns = "ip link set lo up";
    // A link of the namespace's own with a neighbour that never answers: the connect waits until it is given up.
    const std::string deadEnd = netns + " && ip link add v0 type veth peer name v1 && ip addr add 10.99.0.2/24 dev v0 "
                                        "&& ip link set v0 up && ip link set v1 up && "
                                        "ip neigh add 10.99.0.1 lladdr 02:00:00:00:00:01 dev v0";
    const bool haveNetns = RunCommand("unshare -n true 2>/dev/null") == 0 &&
                           RunCommand("unshare -n sh -c '" + deadEnd + "' 2>/dev/null") == 0;

    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string netnsSetup;
        std::string expected; // a log line, or its start
        const char* window;   // shown meanwhile
    } cases[] = {
        {"a refused port",
         {"--server", "127.0.0.1", "--port", std::to_string(refusedPort), "--connect"},
         "",
         "prompt connotcon: Could not connect to the server.\r\nNo station answers at " + Where(refusedPort) + ".",
         nullptr},
        {"a station without a free place",
         {"--server", "127.0.0.1", "--port", std::to_string(fullStation.port), "--discovery-port",
          std::to_string(busy.port), "--connect"},
         "",
         "reconnect dialog: The station at " + Where(fullStation.port) + " has no free place",
         "Reconnect Projector ..."},
        {"a station that stops answering",
         {"--server", "127.0.0.1", "--port", std::to_string(quietStation.port), "--connect"},
         "",
         "reconnect dialog: The station at " + Where(quietStation.port) + " stopped answering.",
         "Reconnect Projector ..."},
        {"a name that does not resolve",
         {"--server", "no-such-host.example", "--connect"},
         netns,
         "prompt connotcon: Could not connect to the server.\r\nThe name no-such-host.example cannot be found.",
         nullptr},
        {"an address nobody answers",
         {"--server", "10.99.0.1", "--connect"},
         deadEnd,
         "prompt connotcon: Could not connect to the server.\r\nThe address 10.99.0.1, port 9779 cannot be reached.",
         nullptr},
    };
    // All at once, each on its own screen: the slowest case (10 s without acknowledgements) sets the time.
    std::vector<std::unique_ptr<Presenter>> presenters;
    for (const auto& c : cases) {
        presenters.push_back(std::make_unique<Presenter>());
        ASSERT_TRUE(presenters.back()->ok());
        if (c.netnsSetup.empty() || haveNetns)
            presenters.back()->Start(c.args, c.netnsSetup);
    }
    for (size_t i = 0; i < presenters.size(); ++i) {
        const Case& c = cases[i];
        Presenter& p = *presenters[i];
        if (!c.netnsSetup.empty() && !haveNetns) {
            std::printf("skipped \"%s\": no network namespace can be made here\n", c.what);
            continue;
        }
        EXPECT_TRUE(p.WaitForLog(c.expected, 25000)) << c.what << "\n" << p.Log();
        if (c.window) {
            EXPECT_TRUE(PollFor([&] { return p.Shown(c.window); }, 5000)) << c.what;
        }
    }
    // The unanswered address said where it was connecting to while it waited, and gave up within the connect time.
    if (haveNetns) {
        const std::string log = presenters[4]->Log();
        EXPECT_NE(std::string::npos, log.find("status: Connecting to 10.99.0.1, port 9779 ...")) << log;
    }
    // The full station was asked why: its discovery port said Busy.
    EXPECT_GE(busy.queries.load(), 1);
    EXPECT_GE(quietStation.frames.load(), 3);
}

// A refused password: its box alone, then the sheet with the password field focused; the right one then streams.
TEST(PresenterConnectionFaults, AWrongPasswordIsTypedAgainAndTheRightOneConnects) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    ASSERT_EQ(1, StationSettings::StorePassword("right"));
    ASSERT_EQ(1, StationSettings::SetNeedPassword(1));
    XvfbServer stationX(kScreenW, kScreenH);
    ASSERT_TRUE(stationX.ok());
    const std::string stationLog = dir.file("station.log");
    ChildProcess station(
        {BinPath("OrvaneStation"), "--port", "0", "--discovery-port", "0"},
        {"DISPLAY=" + stationX.display(), "QT_QPA_PLATFORM=xcb", "XDG_CONFIG_HOME=" + dir.file("config")}, stationLog);
    testsupport::StationPorts ports;
    ASSERT_TRUE(testsupport::WaitForStationPorts(stationLog, ports, 10000, &station)) << ReadFileText(stationLog);
    const int port = ports.tcp, discoveryPort = ports.discovery;

    Presenter p;
    ASSERT_TRUE(p.ok());
    p.Start({"--server", "127.0.0.1", "--port", std::to_string(port), "--discovery-port", std::to_string(discoveryPort),
             "--password", "wrong", "--connect"});
    ASSERT_TRUE(
        p.WaitForLog("prompt badpsw: Wrong password: access denied.\r\nType the station's password again", 20000))
        << p.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // the station's close, and a timer step or two
    EXPECT_EQ(std::string::npos, p.Log().find("reconnect dialog")) << p.Log();
    ASSERT_TRUE(p.Press("Orvane - Client", "key --clearmodifiers Return")); // the box
    ASSERT_TRUE(p.WaitForLog("settings sheet: password field", 5000)) << p.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The field is focused with its text selected: typing replaces it, Return is OK.
    ASSERT_TRUE(p.Press("Orvane - Client", "type --delay 50 right"));
    ASSERT_TRUE(p.Press("Orvane - Client", "key --clearmodifiers Return"));
    EXPECT_TRUE(p.WaitForLog("status: Presenting to 127.0.0.1", 20000)) << p.Log();
    EXPECT_TRUE(p.WaitForLog("FPS=", 20000)) << p.Log();
    EXPECT_EQ(1, Count(p.Log(), "prompt badpsw")) << p.Log();
    EXPECT_EQ(std::string::npos, p.Log().find("reconnect dialog")) << p.Log();
}

// The sheet learns the station's description from its discovery reply; the window then says where it presents.
TEST(PresenterConnectionFaults, TheStatusLineNamesTheStationAndItsAddress) {
    ScriptedStation station({});
    DiscoveryResponder responder(0, "Room 101");
    Presenter p;
    ASSERT_TRUE(p.ok());
    p.Start({"--server", "127.0.0.1", "--port", std::to_string(station.port), "--discovery-port",
             std::to_string(responder.port)});
    ASSERT_TRUE(PollFor([&] { return responder.queries.load() > 0; }, 10000)) << p.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));            // the reply reaches the page
    ASSERT_TRUE(p.Press("Orvane - Client", "key --clearmodifiers Return")); // OK
    EXPECT_TRUE(p.WaitForLog("status: Connecting to " + Where(station.port) + " ...", 10000)) << p.Log();
    EXPECT_TRUE(p.WaitForLog("status: Presenting to Room 101 (127.0.0.1)", 10000)) << p.Log();
}

// What a hostile or broken station tries, all at once on screens of their own.
TEST(PresenterConnectionFaults, AHostileStationDoesNoHarm) {
    struct Case {
        const char* what;
        ScriptedStation::Script script;
        std::string expected;
        bool reconnectPrompt;
    };
    std::vector<Case> cases;
    {
        ScriptedStation::Script tiny;
        tiny.width = tiny.height = 16;
        cases.push_back({"a 16 x 16 projector", tiny, "status: Presenting to 127.0.0.1", false});
        ScriptedStation::Script corrupt;
        corrupt.corruptAfter = 3;
        cases.push_back({"a corrupt header after a few frames", corrupt, " sent data that is not understood.", true});
        ScriptedStation::Script silent;
        silent.acknowledge = 0;
        cases.push_back({"no acknowledgement ever", silent, " stopped answering.", true});
        // Silent after a few: the acknowledgement watchdog restarts the capture every second from 3 s on.
        ScriptedStation::Script fewThenSilent;
        fewThenSilent.acknowledge = 5;
        cases.push_back({"5 acknowledgements, then none", fewThenSilent, " stopped answering.", true});
        ScriptedStation::Script flood;
        flood.moreInformation = 1999;
        cases.push_back({"2000 station informations", flood, "status: Presenting to 127.0.0.1", false});
    }
    std::vector<std::unique_ptr<ScriptedStation>> stations;
    std::vector<std::unique_ptr<Presenter>> presenters;
    for (const auto& c : cases) {
        stations.push_back(std::make_unique<ScriptedStation>(c.script));
        presenters.push_back(std::make_unique<Presenter>());
        ASSERT_TRUE(presenters.back()->ok());
        presenters.back()->Start(
            {"--server", "127.0.0.1", "--port", std::to_string(stations.back()->port), "--connect"});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        Presenter& p = *presenters[i];
        ASSERT_TRUE(p.WaitForLog(c.expected, 25000)) << c.what << "\n" << p.Log();
        if (c.reconnectPrompt) {
            EXPECT_TRUE(p.WaitForLog("reconnect dialog: The station at " + Where(stations[i]->port) + c.expected, 1000))
                << c.what;
            EXPECT_TRUE(PollFor([&] { return p.Shown("Reconnect Projector ..."); }, 5000)) << c.what;
        }
    }
    // Nothing was asked of the user, the screens kept their size, and the flood made one decision.
    for (size_t i = 0; i < cases.size(); ++i) {
        Presenter& p = *presenters[i];
        const std::string log = p.Log();
        EXPECT_EQ(std::string::npos, log.find("prompt askres")) << cases[i].what;
        EXPECT_EQ(std::string::npos, log.find("prompt littleslow")) << cases[i].what;
        EXPECT_EQ(std::to_string(kScreenW) + "x" + std::to_string(kScreenH), p.Size()) << cases[i].what;
    }
    EXPECT_EQ(1, Count(presenters[4]->Log(), "reply time ")) << presenters[4]->Log();
    // The silent station got its window's worth of frames and no more; the one silent after 5 acknowledgements got
    // those 5 and a window more, however often the watchdog restarted the capture meanwhile.
    EXPECT_EQ(12, stations[2]->firstConnectionFrames.load());
    EXPECT_EQ(5 + 12, stations[3]->firstConnectionFrames.load());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_LE(stations[i]->mostUnacknowledged.load(), 12) << cases[i].what;
}

// A smaller resolution the user said Yes to is put back when presenting ends: on SIGTERM, when the user gives up on
// a station that went away, and after SIGKILL (nothing of the presenter runs) at its next start, from the note in
// its state folder.
TEST(PresenterConnectionFaults, AChangedResolutionIsPutBackWhenPresentingEnds) {
    enum class Ending { Signal, GivenUp, Killed };
    const std::string full = std::to_string(kScreenW) + "x" + std::to_string(kScreenH);
    for (const Ending ending : {Ending::Signal, Ending::GivenUp, Ending::Killed}) {
        ScriptedStation::Script smaller;
        smaller.width = 800;
        smaller.height = 600;
        ScriptedStation station(smaller);
        Presenter p;
        ASSERT_TRUE(p.ok());
        ASSERT_EQ(full, p.Size());
        const std::string modes = p.Modes();
        p.Start({"--server", "127.0.0.1", "--port", std::to_string(station.port), "--connect"});
        ASSERT_TRUE(p.WaitForLog("prompt askres", 15000)) << p.Log();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(p.Press("Orvane - Client", "key --clearmodifiers Return")); // Yes is the default
        ASSERT_TRUE(PollFor([&] { return p.Size() == "800x600"; }, 5000)) << p.Log();
        ASSERT_TRUE(p.WaitForLog("status: Presenting to", 5000)) << p.Log();
        EXPECT_TRUE(p.ModeNoted());
        if (ending == Ending::Killed) {
            p.Signal(SIGKILL);
            p.WaitForExit(10000);
            ASSERT_EQ("800x600", p.Size()) << "nothing put it back yet";
            p.Start({}); // the settings sheet, nothing else
            ASSERT_TRUE(PollFor([&] { return p.Size() == full; }, 10000)) << p.Log();
            EXPECT_NE(p.Log().find("put back the display mode an earlier run had changed"), std::string::npos)
                << p.Log();
            // The mode goes back before the presenter sets up its handling of signals: wait for its sheet.
            ASSERT_TRUE(PollFor([&] { return p.Shown("Orvane - Client"); }, 10000)) << p.Log();
            p.Signal(SIGTERM);
        } else if (ending == Ending::Signal) {
            p.Signal(SIGTERM);
        } else {
            station.GoAway();
            ASSERT_TRUE(PollFor([&] { return p.Shown("Reconnect Projector ..."); }, 10000)) << p.Log();
            ASSERT_TRUE(p.Press("Reconnect Projector ...", "key --clearmodifiers Escape"));
            ASSERT_TRUE(p.WaitForLog("prompt closewar", 5000)) << p.Log();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ASSERT_TRUE(p.Press("Orvane - Client", "key --clearmodifiers Return")); // Yes
        }
        EXPECT_EQ(0, p.WaitForExit(10000)) << int(ending) << "\n" << p.Log();
        EXPECT_EQ(full, p.Size()) << int(ending);
        EXPECT_EQ(modes, p.Modes()) << int(ending); // and the mode added for 800 x 600 has gone again
        EXPECT_FALSE(p.ModeNoted()) << int(ending);
    }
}

} // namespace
