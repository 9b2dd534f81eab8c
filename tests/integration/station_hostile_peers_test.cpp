// The built OrvaneStation under legal but hostile traffic from peers on other hosts (loopback source addresses
// 127.0.0.x stand for them): frames that would take gigabytes, squatters on every place, password guessing, a
// planted costly password hash, audio blocks that inflate to megabytes, discovery floods, and a huge splash
// picture. Each attack is a test of its own against a station of its own and prints its figure; throughout, an
// honest presenter must be served and the station's memory must stay inside its budget. CTest runs each attack as
// a test of its own (one at a time: they measure the station's memory and time).

#include "common/codec/BlockState.h"
#include "common/net/DiscoveryDatagram.h"
#include "common/net/WireProtocol.h"
#include "station/DiscoveryRateLimit.h"
#include "station/GuessBackoff.h"
#include "station/GuessBudget.h"
#include "station/GuessRecord.h"
#include "station/StationSettings.h"
#include "tests/support/FrameBuilder.h"
#include "tests/support/HostilePeers.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testframes::FrameBuilder;
using testsupport::PollFor;
using testsupport::WirePeer;
using Clock = std::chrono::steady_clock;

// The test stores this password for the station and the honest presenter sends it, so both sides
// must go on sharing the constant.
constexpr const char* kPassword = "door";
// In kB, the unit the RssKb() figures are compared in: 512 * 1024 kB is 512 MiB. One hostile
// stream must stay below it; the case with three streams allows four times as much, 2 GiB.
constexpr long kChannelBudgetKb = 512 * 1024;

double SecondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

using testsupport::RssSampler;

std::vector<uint8_t> AllSolid(int w, int h, bool key, uint16_t colour) {
    return testsupport::AllSolidFrame(w, h, key, colour);
}

// An honest presenter on 127.0.0.1 with small frames: admitted when it gets the station information (after its
// password when one is set), then streaming frames that are acknowledged.
class Honest {
public:
    explicit Honest(const char* source = nullptr) : m_source(source) {}
    bool TryOnce(int port, bool password) {
        if (!m_peer.Connect(port, m_source))
            return false;
        if (password && !m_peer.SendPassword(kPassword))
            return false;
        return m_peer.Handshake(1500);
    }
    bool Stream(int frames) {
        for (int i = 0; i < frames; ++i) {
            const int before = m_peer.Acknowledgements();
            const bool key = m_sent == 0;
            if (!m_peer.Send(key ? wire::kKeyFrame : wire::kDeltaFrame, AllSolid(320, 240, key, uint16_t(m_sent))))
                return false;
            ++m_sent;
            if (!PollFor([&] { return m_peer.Acknowledgements() > before || m_peer.Closed(); }, 5000) ||
                m_peer.Closed())
                return false;
        }
        return true;
    }
    // Seconds until admitted, trying every 0.5 s; -1 when not admitted within limitSeconds.
    double TimeToAdmission(int port, bool password, double limitSeconds, int* tries = nullptr) {
        const auto start = Clock::now();
        int n = 0;
        while (SecondsSince(start) < limitSeconds) {
            ++n;
            if (TryOnce(port, password) && Stream(1)) {
                if (tries)
                    *tries = n;
                return SecondsSince(start);
            }
            m_sent = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        if (tries)
            *tries = n;
        return -1;
    }
    WirePeer& Peer() { return m_peer; }

private:
    WirePeer m_peer;
    int m_sent = 0;
    const char* m_source = nullptr;
};

// Peers that keep a place each from their own address: they reconnect whenever the station drops them, until
// stopped.
class Squatters {
public:
    // script runs on a connected peer until it returns (the connection is gone) or stop is set.
    using Script = std::function<void(WirePeer&, const std::atomic<bool>& stop)>;
    Squatters(int port, int count, Script script) {
        for (int i = 0; i < count; ++i) {
            m_threads.emplace_back([this, port, i, script] {
                const std::string source = "127.0.0." + std::to_string(2 + i);
                while (!m_stop) {
                    WirePeer peer;
                    if (peer.Connect(port, source.c_str())) {
                        ++m_connects;
                        script(peer, m_stop);
                    }
                    // A short pause keeps a refused connection from turning into a busy loop, yet
                    // is short enough to take a freed place again almost at once.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
        }
    }
    // The flag has to be set before joining, as the threads loop until they see it. A script that
    // ignores stop would hold up the destructor until it returns by itself.
    ~Squatters() {
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }
    int Connects() const { return m_connects; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connects{0};
    std::vector<std::thread> m_threads;
};

// Waits up to ms for the station to drop peer, polling; true when it did (or stop was set).
bool HeldUntilDropped(WirePeer& peer, const std::atomic<bool>& stop, int ms) {
    // The comma expression reads first and then asks Closed(), so every poll judges the connection
    // after taking in what has arrived.
    return PollFor([&] { return stop.load() || (peer.Read(), peer.Closed()); }, ms);
}

// A discovery socket on 127.0.0.1 of its own, as a presenter's sheet has.
class Sheet {
public:
    explicit Sheet(int port) : m_fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(uint16_t(port));
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Sheet() { close(m_fd); }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;
    // Asks once; true with *reply when the station answered within timeoutMs.
    bool Ask(int timeoutMs, discovery::DiscoveryReply* reply = nullptr) {
        const uint8_t q = discovery::kQueryTag;
        if (sendto(m_fd, &q, 1, 0, reinterpret_cast<const sockaddr*>(&m_to), sizeof m_to) != 1)
            return false;
        uint8_t buf[512];
        ssize_t got = -1;
        PollFor([&] { return (got = recv(m_fd, buf, sizeof buf, 0)) == ssize_t(discovery::kReplySize); }, timeoutMs, 1);
        discovery::DiscoveryReply parsed;
        if (got != ssize_t(discovery::kReplySize) || !discovery::ParseReply(buf, size_t(got), &parsed))
            return false;
        if (reply)
            *reply = parsed;
        return true;
    }

private:
    int m_fd;
    sockaddr_in m_to{};
};

// The busy field of the station's discovery reply, -1 without a reply.
int AskBusy(int discoveryPort) {
    Sheet sheet(discoveryPort);
    discovery::DiscoveryReply reply;
    return sheet.Ask(1000, &reply) ? reply.busy : -1;
}

// Bytes waiting in the receive queue of this network's UDP socket on `port`, and the datagrams it dropped
// because the queue was full (/proc/net/udp); false when there is no such socket.
bool UdpSocketQueue(int port, long& queuedBytes, long& drops) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line); // the heading
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode, refs, pointer;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode >>
            refs >> pointer >> drops;
        if (local.size() < 5 || local.compare(local.size() - 5, 5, wanted) != 0)
            continue;
        queuedBytes = std::stol(queues.substr(queues.find(':') + 1), nullptr, 16);
        return true;
    }
    return false;
}

// What a case gets to work with. It only refers to the display and the station, which live in the
// test body; startKb is the station's memory right after it started, before the case sends
// anything.
struct Env {
    testsupport::XvfbServer& x;
    testsupport::StationProcess& station;
    long startKb;
    int Port() const { return station.Port(); }
};

// The figure is printed whatever the outcome; sound is the case's verdict and decides whether the
// test passes.
struct Result {
    std::string figure;
    bool sound;
};

// The attack text is more than a label: ORVANE_HOSTILE_CASE is matched against it, and the test
// plants the costly password hash in the case whose text contains "1 GiB". Rewording it can
// therefore change what is set up.
struct Case {
    const char* attack;
    bool password;
    std::function<Result(Env&)> run;
    // Set up the program folder (for the splash case); empty for the build's own.
    std::function<std::string(const std::string& dir)> programFolder = {};
    // Needs well over a gigabyte: run only when ORVANE_HOSTILE_HEAVY=1 (a measurement, not for CI machines).
    bool heavy = false;
};

// CPU seconds (user and system) a process has used so far, from /proc/PID/stat.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name in this file stands in parentheses and may itself hold spaces or a ')', so
    // counting fields is only reliable after the last one.
    const size_t end = text.rfind(')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string skip;
    // The text after ") " begins with field 3, the process state. Skipping fields 3 to 13 leaves
    // the stream at 14 and 15, the user and system time in clock ticks; at 100 ticks a second, 250
    // ticks give 2.5 s.
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

// One shared buffer, so Format() may only be called from one thread at a time; the cases call it
// from the thread that runs them, not from their helpers. Text beyond 511 characters is cut off.
char g_text[512];
template <class... A> std::string Format(const char* f, A... a) {
    std::snprintf(g_text, sizeof g_text, f, a...);
    return g_text;
}

// Measures what one hostile stream costs the station. The verdict needs three things together: the
// station closed that stream, the honest presenter is still served afterwards, and memory grew by
// less than one channel budget.
Result FrameMemory(Env& env, std::vector<uint8_t> key, std::function<std::vector<uint8_t>(int)> delta, int deltas) {
    Honest honest;
    if (!honest.TryOnce(env.Port(), false) || !honest.Stream(2))
        return {"the honest presenter was not served before the attack", false};
    // Taken after the honest presenter's first frames, so the memory its own channel needs is not
    // charged to the hostile stream.
    const long before = env.station.RssKb();
    RssSampler rss(env.station);
    WirePeer attacker;
    bool sent = attacker.Connect(env.Port(), "127.0.0.2") && attacker.Handshake();
    sent = sent && attacker.Send(wire::kKeyFrame, key);
    int deltasSent = 0;
    for (int i = 0; sent && i < deltas && !attacker.Closed(); ++i) {
        // Spacing the deltas lets the station work on each one and gives the loop a chance to
        // notice the close before sending more.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (attacker.Send(wire::kDeltaFrame, delta(i)))
            ++deltasSent;
        attacker.Read();
    }
    const bool closed = attacker.ClosedByStation(3000);
    // The honest presenter streams before the peak is read, so growth during its frames counts as
    // well.
    const bool served = honest.Stream(3);
    const long growth = rss.Peak() - before;
    // The amount sent is reckoned with the size of delta(0) for every delta, so the deltas of one
    // case should be equally large.
    return {Format("%.1f KB sent (key + %d deltas), peak VmRSS growth %+.0f MiB, attacker closed: %s, honest "
                   "served: %s",
                   (double(key.size()) + deltasSent * double(delta(0).size())) / 1e3, deltasSent, growth / 1024.0,
                   closed ? "yes" : "no", served ? "yes" : "no"),
            served && closed && growth < kChannelBudgetKb};
}

// Three attackers at once from three addresses beside the honest presenter, each with a stream that fills its
// decoder budget.
Result AttackersOnEveryOtherPlace(Env& env) {
    Honest honest;
    if (!honest.TryOnce(env.Port(), false) || !honest.Stream(2))
        return {"the honest presenter was not served before the attack", false};
    const long before = env.station.RssKb();
    RssSampler rss(env.station);
    std::vector<std::thread> attackers;
    std::atomic<int> closed{0};
    for (int i = 0; i < 3; ++i) {
        attackers.emplace_back([&, i] {
            WirePeer p;
            const std::string source = "127.0.0." + std::to_string(2 + i);
            if (!p.Connect(env.Port(), source.c_str()) || !p.Handshake())
                return;
            p.Send(wire::kKeyFrame, AllSolid(7680, 4320, true, 1));
            for (int d = 0; d < 6 && !p.Closed(); ++d) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                p.Send(wire::kDeltaFrame, AllSolid(7680, 4320, false, uint16_t(2 + d)));
                p.Read();
            }
            // Adds 1 if the station closed this peer within 5 s and 0 if not. The threads share
            // the counter, hence the atomic.
            closed += p.ClosedByStation(5000);
        });
    }
    for (std::thread& t : attackers)
        t.join();
    const bool served = honest.Stream(3);
    const long growth = rss.Peak() - before;
    // The number of closed peers is only reported. The verdict rests on the honest presenter being
    // served and on growth below 4 * 512 MiB = 2 GiB.
    return {Format("three attacking channels beside the honest one, peak VmRSS growth %+.0f MiB, attackers closed: "
                   "%d of 3, honest served: %s",
                   growth / 1024.0, closed.load(), served ? "yes" : "no"),
            served && growth < 4 * kChannelBudgetKb};
}

Result AdmissionAgainstSquatters(Env& env, bool password, Squatters::Script script) {
    Squatters squatters(env.Port(), 4, script);
    // They connect and hold what they can; without access they hold no place, as the station's discovery
    // replies say (busy from four presenters up).
    PollFor([&] { return squatters.Connects() >= 4; }, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const int busy = AskBusy(env.station.DiscoveryPort());
    Honest honest;
    int tries = 0;
    const double seconds = honest.TimeToAdmission(env.Port(), password, 30, &tries);
    const bool streams = seconds >= 0 && honest.Stream(5);
    return {Format("station busy while they hold on: %d; honest presenter admitted after %.2f s (%d tries every "
                   "0.5 s; squatters connected %d times), then streams: %s",
                   busy, seconds, tries, squatters.Connects(), streams ? "yes" : "no"),
            busy == 0 && seconds >= 0 && seconds <= 2 && streams};
}

// 64 addresses flood the discovery port for 3 s while a presenter's sheet, open for a second already, asks twice
// a second. The flood goes in rounds, one query from each address, the next round once the station has read the
// last (its socket's queue is empty), so no query is lost before the station sees it and every count is exact:
// the sheet is answered every time, out of the share kept for light askers, and all replies together stay
// within the overall bucket (its burst and its rate over the time the flood took).
Result DiscoveryFlood(Env& env) {
    const int port = env.station.DiscoveryPort();
    long queued = 0, drops = 0;
    if (!UdpSocketQueue(port, queued, drops))
        return {"the station's discovery socket is not in /proc/net/udp", false};
    const long dropsBefore = drops;
    Sheet sheet(port);
    int sheetAsked = 0, sheetAnswered = 0;
    Clock::time_point firstAnswer{};
    for (int i = 0; i < 3; ++i) {
        ++sheetAsked;
        sheetAnswered += sheet.Ask(2000);
        if (i == 0)
            firstAnswer = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the sheet's own pace
    }
    // The station saw the sheet first before its first answer came: from a second after that on, the sheet is a
    // light asker for it.
    const auto established = firstAnswer + std::chrono::milliseconds(DiscoveryRateLimit::kEstablishedMs);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<int> flood = testsupport::LoopbackUdpSenders(64, 0x7f000100u); // 127.0.1.i
    const uint8_t q = discovery::kQueryTag;
    long queries = 0, replies = 0;
    auto drain = [&] {
        uint8_t buf[512];
        for (int fd : flood)
            while (recv(fd, buf, sizeof buf, 0) == ssize_t(discovery::kReplySize))
                ++replies;
    };
    bool kept = true; // the station read every round within a second
    const auto start = Clock::now();
    auto nextSheet = std::max(start + std::chrono::milliseconds(500), established);
    while (SecondsSince(start) < 3 && kept) {
        for (int fd : flood)
            queries += sendto(fd, &q, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
        kept = PollFor([&] { return UdpSocketQueue(port, queued, drops) && queued == 0; }, 1000, 1);
        drain();
        if (Clock::now() >= nextSheet) {
            ++sheetAsked;
            sheetAnswered += sheet.Ask(2000);
            nextSheet += std::chrono::milliseconds(500);
        }
    }
    // The station answers in the order it reads: once the sheet's last answer is here, so are all the flood's.
    ++sheetAsked;
    sheetAnswered += sheet.Ask(2000);
    const double seconds = SecondsSince(start);
    drain();
    for (int fd : flood)
        close(fd);
    UdpSocketQueue(port, queued, drops);
    // Bucket arithmetic on the station's milliseconds: the overall bucket is full when the flood starts (the
    // sheet's few replies were refilled long before), so the flood takes its burst less the reserve, and the
    // station can answer no more than the burst and the rate over the time the flood took.
    const long sheetDuringFlood = sheetAnswered - 3;
    const long most = DiscoveryRateLimit::kOverallBurst + long(DiscoveryRateLimit::kOverallPerSecond * seconds) + 2;
    const long least = DiscoveryRateLimit::kOverallBurst - DiscoveryRateLimit::kEstablishedReserve - 2;
    return Result{Format("%.0f queries a second in rounds of 64, %ld replies to the flood in %.2f s (at most %ld, "
                         "at least %ld), %ld dropped by the kernel; the sheet asked %d times, answered %d",
                         queries / seconds, replies, seconds, most, least, drops - dropsBefore, sheetAsked,
                         sheetAnswered),
                  kept && drops == dropsBefore && sheetAnswered == sheetAsked && replies + sheetDuringFlood <= most &&
                      replies >= least};
}

// An honest presenter on 127.0.0.1 while an attack runs: seconds to its first admission (trying every 0.5 s, -1
// when not within 10 s), then the rate at which its frames are acknowledged against the same presenter's rate
// before the attack (baselineFps).
struct HonestUnderAttack {
    double seconds = -1;
    double fps = 0;
};
HonestUnderAttack HonestPresenterUnderAttack(Env& env, bool password, const char* source = nullptr) {
    HonestUnderAttack r;
    Honest honest(source);
    r.seconds = honest.TimeToAdmission(env.Port(), password, 10);
    if (r.seconds < 0)
        return r;
    const auto start = Clock::now();
    if (honest.Stream(20))
        r.fps = 20 / SecondsSince(start);
    return r;
}

double BaselineFps(Env& env, bool password) {
    Honest honest;
    if (!honest.TryOnce(env.Port(), password) || !honest.Stream(1))
        return 0;
    const auto start = Clock::now();
    return honest.Stream(20) ? 20 / SecondsSince(start) : 0;
}

// The figure and the verdict of an admission attack: the honest presenter admitted within 2 s, and served at
// least at half the rate it had before the attack.
// The honest presenter here sends its next frame as soon as the last is acknowledged, so its rate is the station's
// answer rate (100 to 300 a second on an idle machine) and halves whenever the machine is busy with other tests.
// It is served at full rate while it gets at least half of what it got before the attack, or at least as many
// acknowledgements as a presenter at its highest rate (60 frames a second) needs.
constexpr double kFullPresenterRate = 60;

Result AdmissionFigure(const char* what, const HonestUnderAttack& h, double baselineFps, const std::string& more) {
    return {Format("%s: honest presenter admitted after %.2f s, then %.0f frames/s acknowledged (%.0f before the "
                   "attack)%s",
                   what, h.seconds, h.fps, baselineFps, more.c_str()),
            h.seconds >= 0 && h.seconds <= 2 && h.fps >= std::min(baselineFps / 2, kFullPresenterRate)};
}

// Messages that announce 8 MiB each in about 8 KB, from a peer without the password: a type no station handles,
// a key frame and a keep-alive, compressed, again and again on every connection until it is closed.
Result CompressedBeforeAccess(Env& env) {
    const double baseline = BaselineFps(env, true);
    const std::vector<uint8_t> packed = testframes::Deflate(std::vector<uint8_t>(8u << 20, 0));
    std::vector<uint8_t> burst;
    for (uint16_t type : {uint16_t(99), uint16_t(wire::kKeyFrame), uint16_t(wire::kKeepAlive)}) {
        const std::vector<uint8_t> h = WirePeer::Header(type, uint32_t(packed.size()), 1, 8u << 20);
        burst.insert(burst.end(), h.begin(), h.end());
        burst.insert(burst.end(), packed.begin(), packed.end());
    }
    std::atomic<long> sent{0};
    const double cpuBefore = CpuSeconds(env.station.Pid());
    const auto start = Clock::now();
    HonestUnderAttack h;
    {
        Squatters attacker(env.Port(), 1, [&](WirePeer& p, const std::atomic<bool>& stop) {
            while (!stop && p.SendBytes(burst)) {
                sent += long(burst.size());
                p.Read();
                if (p.Closed())
                    return;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        h = HonestPresenterUnderAttack(env, true);
    }
    const double cpu = (CpuSeconds(env.station.Pid()) - cpuBefore) / SecondsSince(start) * 100;
    return AdmissionFigure("compressed messages announcing 8 MiB before the password", h, baseline,
                           Format(", %.1f MB sent by the attacker, station CPU %.0f %%", sent.load() / 1e6, cpu));
}

// `count` addresses without the password hold a connection each (silent, reconnecting as soon as they are
// dropped), as many as the old turn order could not note.
Result SilentAddresses(Env& env, int count) {
    const double baseline = BaselineFps(env, true);
    Squatters squatters(env.Port(), count,
                        [](WirePeer& p, const std::atomic<bool>& stop) { HeldUntilDropped(p, stop, 60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const HonestUnderAttack h = HonestPresenterUnderAttack(env, true);
    return AdmissionFigure(Format("%d silent addresses", count).c_str(), h, baseline,
                           Format(" (their connections: %d)", squatters.Connects()));
}

// Four connections from one address that has used up its free guesses: each sends a wrong password and waits in
// its backoff, reconnecting when dropped.
Result GuessersInTheirBackoff(Env& env) {
    const double baseline = BaselineFps(env, true);
    for (int i = 0; i < GuessBackoff::kFreeFailures; ++i) {
        WirePeer p;
        if (p.Connect(env.Port(), "127.0.0.9") && p.SendPassword("guess"))
            PollFor([&] { return p.Rejections() > 0 || p.Closed(); }, 3000);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> waiting{0};
    std::vector<std::thread> guessers;
    for (int i = 0; i < 4; ++i)
        guessers.emplace_back([&] {
            while (!stop) {
                WirePeer p;
                if (!p.Connect(env.Port(), "127.0.0.9") || !p.SendPassword("guess"))
                    continue;
                ++waiting;
                HeldUntilDropped(p, stop, 60000);
                --waiting;
            }
        });
    PollFor([&] { return waiting.load() == 4; }, 3000);
    const HonestUnderAttack h = HonestPresenterUnderAttack(env, true);
    const int stillWaiting = waiting.load();
    stop = true;
    for (std::thread& t : guessers)
        t.join();
    return AdmissionFigure("four guessing connections from one address in their backoff", h, baseline,
                           Format(" (guessing connections open meanwhile: %d)", stillWaiting));
}

// `count` addresses guess the password, each on one connection at a time: a wrong password, then waiting for the
// answer or the close, then again. Once every address has tried and the crowd of their first tries is past, an
// honest presenter from a clean address is checked with the budget's reserve while the guessers' tries wait for
// tokens that come every few minutes. Nothing past the budget's burst is answered meanwhile.
Result GuessersFromManyAddresses(Env& env, int count) {
    const double baseline = BaselineFps(env, true);
    std::atomic<int> tries{0}, answered{0}, addressesTried{0};
    std::atomic<bool> stop{false};
    HonestUnderAttack h, fresh;
    {
        std::vector<std::thread> guessers;
        for (int i = 0; i < count; ++i)
            guessers.emplace_back([&, i] {
                const std::string source = "127.0.0." + std::to_string(2 + i);
                bool tried = false;
                while (!stop) {
                    WirePeer p;
                    if (p.Connect(env.Port(), source.c_str()) && p.SendPassword("guess")) {
                        ++tries;
                        if (!tried) {
                            tried = true;
                            ++addressesTried;
                        }
                        PollFor([&] { return stop.load() || (p.Read(), p.Closed() || p.Rejections() > 0); }, 60000);
                        if (p.Rejections() > 0)
                            ++answered;
                    }
                    // A guesser gains nothing by reconnecting faster than the pool drops it (and a flood of
                    // connections is an attack of its own).
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                }
            });
        PollFor([&] { return addressesTried.load() >= count; }, 30000);
        const int warm = addressesTried.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(GuessRecord::kCrowdMs + 1000));
        h = HonestPresenterUnderAttack(env, true);
        // A presenter from an address the station has never seen: a lone newcomer.
        fresh = HonestPresenterUnderAttack(env, true, "127.0.0.254");
        stop = true;
        for (std::thread& t : guessers)
            t.join();
        if (warm < count)
            return {Format("only %d of %d guessing addresses sent a try within 30 s", warm, count), false};
    }
    const int answers = answered.load();
    Result r = AdmissionFigure(Format("wrong passwords from %d addresses", count).c_str(), h, baseline,
                               Format("; a presenter from a new address admitted after %.2f s (%d wrong tries "
                                      "sent, %d answered)",
                                      fresh.seconds, tries.load(), answers));
    // With many guessing addresses on a busy machine the station accepts some of them for the first time only now
    // and then (their connections wait in the listen queue), and each such arrival is a newcomer as good as the
    // presenter's: a new address is then not told from them. The returning presenter is held to the 2 s always,
    // the new one against a few addresses; its figure is given for all.
    const bool freshInTime = fresh.seconds >= 0 && fresh.seconds <= 2;
    r.sound = r.sound && (freshInTime || count > 4) && answers <= GuessBudget::kBurst;
    return r;
}

// Without a password: four addresses go through the handshake and then show nothing, reconnecting when dropped.
Result IdleAfterTheProbe(Env& env) {
    const double baseline = BaselineFps(env, false);
    Squatters squatters(env.Port(), 4, [](WirePeer& p, const std::atomic<bool>& stop) {
        if (p.Handshake(2000))
            HeldUntilDropped(p, stop, 60000);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const HonestUnderAttack h = HonestPresenterUnderAttack(env, false);
    return AdmissionFigure("no password, four addresses idle after the probe", h, baseline,
                           Format(" (their connections: %d)", squatters.Connects()));
}

// Without a password, one address streams the history-recall attack on a 4096 x 4096 picture (a 143-byte
// message that makes the decoder write every pixel), keeping its window of 12 frames full, reconnecting when
// dropped; an honest presenter joins a few seconds in. The channel is throttled to its decode allowance and then
// closed; the honest presenter keeps its rate.
Result HistoryRecall(Env& env) {
    const double baseline = BaselineFps(env, false);
    const testsupport::HistoryRecallFrames frames = testsupport::HistoryRecallAttack(4096, 4096);
    std::atomic<int> recalls{0}, acknowledged{0};
    std::atomic<double> firstCloseSeconds{-1};
    const double cpuBefore = CpuSeconds(env.station.Pid());
    const auto start = Clock::now();
    HonestUnderAttack h;
    double attackSeconds = 0;
    {
        Squatters attacker(env.Port(), 1, [&](WirePeer& p, const std::atomic<bool>& stop) {
            if (!p.Handshake(2000) || !p.Send(wire::kKeyFrame, frames.key) || !p.Send(wire::kDeltaFrame, frames.second))
                return;
            int sent = 2;
            while (!stop && !p.Closed()) {
                while (sent - p.Acknowledgements() < 12 && p.Send(wire::kDeltaFrame, frames.recall)) {
                    ++sent;
                    ++recalls;
                }
                PollFor([&] { return stop.load() || (p.Read(), p.Closed()) || sent - p.Acknowledgements() < 12; },
                        1000);
            }
            acknowledged += p.Acknowledgements();
            double unset = -1;
            if (p.Closed())
                firstCloseSeconds.compare_exchange_strong(unset, SecondsSince(start));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        h = HonestPresenterUnderAttack(env, false);
        // Ten seconds of throttling close it; it is decoded now and then meanwhile, which counts the time down at
        // half the rate, so it takes 15 to 20 s on an idle machine.
        PollFor([&] { return firstCloseSeconds.load() >= 0; }, 40000);
        attackSeconds = SecondsSince(start);
    }
    const double cpu = (CpuSeconds(env.station.Pid()) - cpuBefore) / attackSeconds * 100;
    const double closed = firstCloseSeconds.load();
    Result r = AdmissionFigure("history-recall frames of 143 bytes on 4096 x 4096", h, baseline,
                               Format(", station CPU %.0f %% over %.1f s, %d recall frames sent, %d acknowledged, "
                                      "attacker closed after %.1f s",
                                      cpu, attackSeconds, recalls.load(), acknowledged.load(), closed));
    r.sound = r.sound && closed > 0 && closed < 45 && cpu < 50;
    return r;
}

// Under AddressSanitizer the station's memory comes from the sanitizer's allocator, which keeps freed blocks in
// quarantine and never hands them to malloc_trim: only the closes and the honest presenter count there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedAllocator = true;
#else
constexpr bool kSanitizedAllocator = false;
#endif
#else
constexpr bool kSanitizedAllocator = false;
#endif

// `count` addresses without a password each take a 4096 x 4096 picture into their decoder, spend their decode
// budget on history-recall frames and then, ignoring the window, send frames of the largest size until the frame
// queue's bound closes them: each channel holds its two pictures, history, sections and 64 MiB of queued frames
// at once. The station's resident memory is read before, at its peak and 1.5 s after the last close: what the
// channels held goes back to the system.
Result MemoryAfterChannelsAtTheirLimit(Env& env, int count) {
    const long before = env.station.RssKb();
    RssSampler rss(env.station);
    std::vector<std::thread> attackers;
    std::atomic<int> closed{0};
    const testsupport::HistoryRecallFrames frames = testsupport::HistoryRecallAttack(4096, 4096);
    for (int i = 0; i < count; ++i)
        attackers.emplace_back([&, i] {
            WirePeer p;
            const std::string source = "127.0.0." + std::to_string(60 + i);
            if (!p.Connect(env.Port(), source.c_str()) || !p.Handshake() || !p.Send(wire::kKeyFrame, frames.key) ||
                !p.Send(wire::kDeltaFrame, frames.second))
                return;
            for (int n = 0; n < 200 && !p.Closed(); ++n)
                p.Send(wire::kDeltaFrame, frames.recall);
            const std::vector<uint8_t> largest(MessageHeader::kMaxPayloadLength, 0x5a);
            for (int n = 0; n < 200 && !p.Closed(); ++n) {
                p.Send(wire::kDeltaFrame, largest);
                p.Read();
            }
            if (p.ClosedByStation(5000))
                ++closed;
        });
    for (std::thread& t : attackers)
        t.join();
    const long peak = rss.Peak();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const long after = env.station.RssKb();
    Honest honest;
    const bool served = honest.TryOnce(env.Port(), false) && honest.Stream(3);
    return {Format("VmRSS %.0f MiB before, %.0f MiB at the peak, %.0f MiB 1.5 s after the last close (%+.0f MiB "
                   "kept); %d of %d closed at their bounds, honest served after: %s",
                   before / 1024.0, peak / 1024.0, after / 1024.0, (after - before) / 1024.0, closed.load(), count,
                   served ? "yes" : "no"),
            served && closed == count && (kSanitizedAllocator || after - before < 32 * 1024)};
}

// Without a password, `count` addresses go through the handshake and send a key frame of garbage (8 KB that is
// no picture), reconnecting as soon as they are dropped: a frame that does not decode grants no access, so they
// never hold a place, and each one closed goes to the back of the turn order. The honest presenter is admitted
// within its own handshake and served at its rate.
Result GarbageFirstFrames(Env& env, int count) {
    const double baseline = BaselineFps(env, false);
    const double cpuBefore = CpuSeconds(env.station.Pid());
    const auto start = Clock::now();
    std::atomic<int> closedAfterGarbage{0};
    Squatters squatters(env.Port(), count, [&](WirePeer& p, const std::atomic<bool>& stop) {
        std::vector<uint8_t> garbage(8192);
        for (size_t i = 0; i < garbage.size(); ++i)
            garbage[i] = uint8_t(i * 2654435761u >> 13);
        if (!p.Handshake(3000) || !p.Send(wire::kKeyFrame, garbage))
            return;
        if (!HeldUntilDropped(p, stop, 10000) || stop)
            return;
        ++closedAfterGarbage;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int tries = 0;
    HonestUnderAttack h;
    {
        Honest honest;
        h.seconds = honest.TimeToAdmission(env.Port(), false, 10, &tries);
        const auto streamStart = Clock::now();
        if (h.seconds >= 0 && honest.Stream(20))
            h.fps = 20 / SecondsSince(streamStart);
    }
    const double cpu = (CpuSeconds(env.station.Pid()) - cpuBefore) / SecondsSince(start) * 100;
    Result r =
        AdmissionFigure(Format("no password, %d addresses sending garbage key frames", count).c_str(), h, baseline,
                        Format(" (%d tries; their connections: %d, closed after their garbage: %d; station CPU "
                               "%.0f %%)",
                               tries, squatters.Connects(), closedAfterGarbage.load(), cpu));
    r.sound = r.sound && closedAfterGarbage.load() > 0;
    return r;
}

const Case kCases[] = {
    {"8192 x 8192 all-solid key frame and solid deltas", false,
     [](Env& env) {
         return FrameMemory(
             env, AllSolid(8192, 8192, true, 1), [](int i) { return AllSolid(8192, 8192, false, uint16_t(2 + i)); }, 8);
     }},
    {"7680 x 4320 all-solid key frame and solid deltas (closed once its history would pass the budget)", false,
     [](Env& env) {
         return FrameMemory(
             env, AllSolid(7680, 4320, true, 1), [](int i) { return AllSolid(7680, 4320, false, uint16_t(2 + i)); }, 8);
     }},
    {"three channels at once, each a 7680 x 4320 key frame and solid deltas",
     false,
     AttackersOnEveryOtherPlace,
     {},
     true},
    {"memory handed back after one 4096 x 4096 channel at its limit", false,
     [](Env& env) { return MemoryAfterChannelsAtTheirLimit(env, 1); }},
    {"memory handed back after four 4096 x 4096 channels at their limit",
     false,
     [](Env& env) { return MemoryAfterChannelsAtTheirLimit(env, 4); },
     {},
     true},
    {"key frame whose pixel section inflates to 128 MiB", false,
     [](Env& env) {
         const std::vector<uint8_t> bomb = testsupport::InflationBombFrame();
         return FrameMemory(
             env, bomb, [&](int) { return bomb; }, 2);
     }},
    {"no password: four squatters send the probe, then nothing, and reconnect when dropped", false,
     [](Env& env) {
         return AdmissionAgainstSquatters(env, false, [](WirePeer& p, const std::atomic<bool>& stop) {
             if (p.Handshake(2000))
                 HeldUntilDropped(p, stop, 60000);
         });
     }},
    {"password set: four squatters trickle a header byte every 3 s and reconnect after the deadline", true,
     [](Env& env) {
         return AdmissionAgainstSquatters(env, true, [](WirePeer& p, const std::atomic<bool>& stop) {
             const uint8_t header[] = {'S', 'E', 'N', 'T', 1, 0, 0};
             for (size_t i = 0; i < sizeof header && !stop; ++i) {
                 if (!p.SendBytes(&header[i], 1) || HeldUntilDropped(p, stop, 3000))
                     return;
             }
             HeldUntilDropped(p, stop, 60000);
         });
     }},
    {"password guessing from one address for 6 s", true,
     [](Env& env) {
         std::atomic<int> answers{0};
         std::atomic<bool> stop{false};
         const double cpuBefore = CpuSeconds(env.station.Pid());
         std::thread guesser([&] {
             const auto start = Clock::now();
             while (SecondsSince(start) < 6) {
                 WirePeer p;
                 if (!p.Connect(env.Port(), "127.0.0.9") || !p.SendPassword("guess"))
                     continue;
                 if (PollFor([&] { return p.Rejections() > 0 || p.Closed() || SecondsSince(start) >= 6; }, 11000) &&
                     p.Rejections() > 0)
                     ++answers;
             }
             stop = true;
         });
         // The guesser is held back once its free checks are used up.
         PollFor([&] { return answers.load() >= GuessBackoff::kFreeFailures || stop.load(); }, 6000);
         Honest honest;
         const auto start = Clock::now();
         const bool admitted = honest.TryOnce(env.Port(), true) && honest.Stream(3);
         const double seconds = SecondsSince(start);
         guesser.join();
         const double cpu = (CpuSeconds(env.station.Pid()) - cpuBefore) / 6 * 100;
         return Result{Format("%d answers in 6 s of guessing, station CPU %.0f %%; an honest presenter from another "
                              "address admitted meanwhile in %.2f s",
                              answers.load(), cpu, seconds),
                       admitted && seconds < 1.5 && answers <= 10};
     }},
    {"stored hash with argon2id m = 1 GiB, t = 3", true,
     [](Env& env) {
         Honest honest;
         const long before = env.station.RssKb();
         RssSampler rss(env.station);
         const auto start = Clock::now();
         WirePeer& p = honest.Peer();
         const bool answered = p.Connect(env.Port()) && p.SendPassword(kPassword) &&
                               PollFor([&] { return p.Rejections() > 0 || p.Closed(); }, 15000) && p.Rejections() > 0;
         const double seconds = SecondsSince(start);
         return Result{Format("password answered (rejected: %s) in %.2f s, peak VmRSS growth %+.0f MiB",
                              answered ? "yes" : "no", seconds, (rss.Peak() - before) / 1024.0),
                       answered && seconds < 1 && rss.Peak() - before < 64 * 1024};
     }},
    {"audio blocks announcing 8 MiB and inflating to it, on a channel that is not played", false,
     [](Env& env) {
         Honest honest; // the first channel: the one whose sound plays
         if (!honest.TryOnce(env.Port(), false) || !honest.Stream(2))
             return Result{"the honest presenter was not served before the attack", false};
         const long before = env.station.RssKb();
         RssSampler rss(env.station);
         WirePeer attacker;
         const std::vector<uint8_t> packed = testframes::Deflate(std::vector<uint8_t>(8u << 20, 0));
         std::vector<uint8_t> message =
             WirePeer::Header(wire::kAudioBlockLowRate, uint32_t(packed.size()), 1, 8u << 20);
         message.insert(message.end(), packed.begin(), packed.end());
         // A key frame first: the blocks come from a presenter with access and a place.
         bool ok = attacker.Connect(env.Port(), "127.0.0.2") && attacker.Handshake() &&
                   attacker.Send(wire::kKeyFrame, AllSolid(320, 240, true, 1));
         for (int i = 0; ok && i < 48; ++i)
             ok = attacker.SendBytes(message);
         // The station reads a connection's messages in order: its answer to a probe sent after the blocks says
         // it has taken them all.
         ok = ok && attacker.SendProbe() && PollFor([&] { return attacker.StationInformations() >= 2; }, 10000);
         const bool served = honest.Stream(3);
         const long growth = rss.Peak() - before;
         return Result{Format("48 blocks (%.0f KB sent, taken: %s), peak VmRSS growth %+.1f MiB, honest served: %s",
                              48 * message.size() / 1e3, ok ? "yes" : "no", growth / 1024.0, served ? "yes" : "no"),
                       ok && served && growth < 16 * 1024};
     }},
    {"compressed messages of every type before the password", true, CompressedBeforeAccess},
    {"turn order against 4 silent addresses", true, [](Env& env) { return SilentAddresses(env, 4); }},
    {"turn order against 50 silent addresses", true, [](Env& env) { return SilentAddresses(env, 50); }},
    {"turn order against 250 silent addresses", true, [](Env& env) { return SilentAddresses(env, 250); }},
    {"four guessing connections from one address", true, GuessersInTheirBackoff},
    {"wrong passwords from 4 addresses", true, [](Env& env) { return GuessersFromManyAddresses(env, 4); }},
    {"wrong passwords from 50 addresses", true, [](Env& env) { return GuessersFromManyAddresses(env, 50); }},
    {"wrong passwords from 250 addresses", true, [](Env& env) { return GuessersFromManyAddresses(env, 250); }},
    {"no password: four addresses idle after the probe", false, IdleAfterTheProbe},
    {"no password: garbage key frames from 4 addresses", false, [](Env& env) { return GarbageFirstFrames(env, 4); }},
    {"no password: garbage key frames from 50 addresses", false, [](Env& env) { return GarbageFirstFrames(env, 50); }},
    {"no password: garbage key frames from 250 addresses", false,
     [](Env& env) { return GarbageFirstFrames(env, 250); }},
    {"no password: history-recall frames of 143 bytes on a 4096 x 4096 picture", false, HistoryRecall},
    {"discovery query flood from 64 addresses for 3 s, beside a presenter's sheet", false, DiscoveryFlood},
    {"a 1-bit 30000 x 30000 start.orv next to the program", false,
     [](Env& env) {
         Honest honest;
         const bool served = honest.TryOnce(env.Port(), false) && honest.Stream(2);
         return Result{Format("VmRSS %.0f MiB once listening, served: %s", env.startKb / 1024.0, served ? "yes" : "no"),
                       served && env.startKb < 400 * 1024};
     },
     [](const std::string& dir) {
         namespace fs = std::filesystem;
         fs::create_directories(dir);
         fs::copy_file(testsupport::BinPath("OrvaneStation"), dir + "/OrvaneStation",
                       fs::copy_options::overwrite_existing);
         // Header, two palette entries, then 30000 rows of 3752 bytes: a sparse file of 112 MB.
         std::vector<uint8_t> h(62, 0);
         auto put32 = [&](size_t at, uint32_t v) {
             for (int i = 0; i < 4; ++i)
                 h[at + size_t(i)] = uint8_t(v >> (8 * i));
         };
         h[0] = 'B';
         h[1] = 'M';
         put32(10, 62);
         put32(14, 40);
         put32(18, 30000);
         put32(22, 30000);
         h[26] = 1;
         h[28] = 1;
         put32(58, 0xFFFFFF);
         std::ofstream(dir + "/start.orv", std::ios::binary).write(reinterpret_cast<const char*>(h.data()), 62);
         fs::resize_file(dir + "/start.orv", 62 + uint64_t(3752) * 30000);
         return dir;
     }},
};

class StationHostilePeers : public ::testing::Test {
protected:
    void SetUp() override {
        // Loopback source addresses other than 127.0.0.1 stand for other hosts; they need the whole 127/8 routed
        // to lo.
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000005u);
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
        close(fd);
        if (!bound)
            GTEST_SKIP() << "cannot use 127.0.0.5 as a source address here";
    }

    // Runs the one attack whose name contains `name` against a station of its own.
    void Attack(const char* name) {
        const Case* found = nullptr;
        for (const Case& c : kCases)
            if (std::strstr(c.attack, name)) {
                ASSERT_EQ(found, nullptr) << "two attacks named " << name;
                found = &c;
            }
        ASSERT_NE(found, nullptr) << "no attack named " << name;
        const Case& c = *found;
        if (c.heavy && !std::getenv("ORVANE_HOSTILE_HEAVY"))
            GTEST_SKIP() << "needs well over a gigabyte: set ORVANE_HOSTILE_HEAVY=1 to measure it";
        testsupport::XvfbServer x(1024, 768);
        ASSERT_TRUE(x.ok()) << "Xvfb did not start";
        testsupport::TempDir dir;
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        StationSettings::SetNeedPassword(c.password ? 1 : 0);
        StationSettings::StorePassword(kPassword);
        if (std::strstr(c.attack, "1 GiB")) {
            std::string stored = StationSettings::HashPassword(kPassword);
            stored.replace(stored.find("m=8192,t=2"), 10, "m=1048576,t=3");
            StationSettings::WriteString(StationSettings::kPasswordSection, StationSettings::kPasswordValue, stored);
        }
        unsetenv("XDG_CONFIG_HOME");
        const char* binDir = std::getenv("ORVANE_BIN_DIR");
        const std::string savedBinDir = binDir ? binDir : "";
        if (c.programFolder)
            setenv("ORVANE_BIN_DIR", c.programFolder(dir.file("program")).c_str(), 1);
        testsupport::StationProcess station(x.display(), dir.file("config"));
        const bool started = station.Start(30000);
        if (c.programFolder) {
            if (savedBinDir.empty())
                unsetenv("ORVANE_BIN_DIR");
            else
                setenv("ORVANE_BIN_DIR", savedBinDir.c_str(), 1);
        }
        ASSERT_TRUE(started) << "the station did not start: " << station.ErrorOutput();
        Env env{x, station, station.RssKb()};
        const Result r = c.run(env);
        const bool alive = station.Running();
        std::printf("| attack | figure | sound |\n|---|---|---|\n| %s | %s%s | %s |\n", c.attack, r.figure.c_str(),
                    alive ? "" : "; the station DIED", r.sound && alive ? "yes" : "NO");
        std::fflush(stdout);
        EXPECT_TRUE(alive) << "the station died: " << station.ErrorOutput();
        EXPECT_TRUE(r.sound) << r.figure;
    }
};

TEST_F(StationHostilePeers, HugeSolidFramesOf8192Square) {
    Attack("8192 x 8192 all-solid");
}

TEST_F(StationHostilePeers, SolidFramesOf7680x4320PastTheBudget) {
    Attack("7680 x 4320 all-solid");
}

TEST_F(StationHostilePeers, ThreeChannelsOfHugeFramesAtOnce) {
    Attack("three channels at once");
}

TEST_F(StationHostilePeers, MemoryHandedBackAfterOneChannelAtItsLimit) {
    Attack("after one 4096 x 4096 channel");
}

TEST_F(StationHostilePeers, MemoryHandedBackAfterFourChannelsAtTheirLimit) {
    Attack("after four 4096 x 4096 channels");
}

TEST_F(StationHostilePeers, KeyFrameInflatingTo128MiB) {
    Attack("inflates to 128 MiB");
}

TEST_F(StationHostilePeers, SquattersWithoutPassword) {
    Attack("no password: four squatters");
}

TEST_F(StationHostilePeers, SquattersTricklingBeforeThePassword) {
    Attack("password set: four squatters");
}

TEST_F(StationHostilePeers, PasswordGuessing) {
    Attack("password guessing");
}

TEST_F(StationHostilePeers, CostlyStoredPasswordHash) {
    Attack("argon2id m = 1 GiB");
}

TEST_F(StationHostilePeers, AudioBlocksInflatingTo8MiB) {
    Attack("audio blocks announcing 8 MiB");
}

TEST_F(StationHostilePeers, DiscoveryFlood) {
    Attack("discovery query flood");
}

TEST_F(StationHostilePeers, CompressedMessagesBeforeThePassword) {
    Attack("compressed messages of every type");
}

TEST_F(StationHostilePeers, TurnOrderAgainst4Addresses) {
    Attack("against 4 silent");
}

TEST_F(StationHostilePeers, TurnOrderAgainst50Addresses) {
    Attack("against 50 silent");
}

TEST_F(StationHostilePeers, TurnOrderAgainst250Addresses) {
    Attack("against 250 silent");
}

TEST_F(StationHostilePeers, GuessingConnectionsInTheirBackoff) {
    Attack("four guessing connections");
}

TEST_F(StationHostilePeers, WrongPasswordsFrom4Addresses) {
    Attack("wrong passwords from 4 addresses");
}

TEST_F(StationHostilePeers, WrongPasswordsFrom50Addresses) {
    Attack("wrong passwords from 50 addresses");
}

TEST_F(StationHostilePeers, WrongPasswordsFrom250Addresses) {
    Attack("wrong passwords from 250 addresses");
}

TEST_F(StationHostilePeers, IdleAfterTheProbeWithoutPassword) {
    Attack("four addresses idle after the probe");
}

TEST_F(StationHostilePeers, HistoryRecallFramesOverTheDecodeBudget) {
    Attack("history-recall frames");
}

TEST_F(StationHostilePeers, GarbageKeyFramesFrom4Addresses) {
    Attack("garbage key frames from 4 addresses");
}

TEST_F(StationHostilePeers, GarbageKeyFramesFrom50Addresses) {
    Attack("garbage key frames from 50 addresses");
}

TEST_F(StationHostilePeers, GarbageKeyFramesFrom250Addresses) {
    Attack("garbage key frames from 250 addresses");
}

TEST_F(StationHostilePeers, HugeSplashPicture) {
    Attack("start.orv");
}

} // namespace
