// Hostile soak: a real OrvaneStation (password set) on an Xvfb screen of its own, honest presenters streaming
// small frames, and every attack on the station at once from other loopback addresses: frames that ask for
// gigabytes, inflation bombs, audio bombs, squatters that hold places and reconnect, tricklers, password guessing,
// frames that cost a whole 4096 x 4096 picture's decode in 143 bytes, squatters streaming frames of garbage, and a
// discovery flood. The last honest presenter leaves and comes back every 30 s, so the attackers always have a free
// place to fight for.
//
//   bench_hostile_soak [ATTACK_SECONDS] [QUIET_SECONDS] [ATTACKERS] [HONEST]      (defaults 600, 30, 8 and 4)
//
// With fewer than four honest presenters (HONEST), the other places are there for the attackers to take; the last
// honest presenter is the one that leaves and comes back.
// Each attacker has an address of its own (127.0.0.10 and up, then 127.1.x.y): ATTACKERS = 250 is the crowd of
// addresses the turn order has to hold against.
//
// Prints, for the quiet phase before, the attack and the quiet phase after: the station's VmRSS at the end of the
// phase and its peak, the honest presenters' acknowledgement times (median, 99th percentile, largest), how often an
// honest presenter was dropped, and how long the last honest presenter took to be admitted again. The quiet phase
// before is the anchor: the ratios in the last column compare with it.

#include "common/net/DiscoveryDatagram.h"
#include "common/net/WireProtocol.h"
#include "station/StationSettings.h"
#include "tests/support/HostilePeers.h"
#include "tests/support/StationProcess.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::PollFor;
using testsupport::WirePeer;
using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "door";

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// What the honest presenters saw in one phase.
struct PhaseFigures {
    std::mutex lock;
    std::vector<double> ackMs;
    std::vector<double> rejoinSeconds;
    int drops = 0;
    void Ack(double ms) {
        std::lock_guard<std::mutex> g(lock);
        ackMs.push_back(ms);
    }
};

std::atomic<PhaseFigures*> g_phase{nullptr};
std::atomic<bool> g_attacking{false};
std::atomic<bool> g_stop{false};

bool Admit(WirePeer& p, int port, const char* source = nullptr) {
    return p.Connect(port, source) && p.SendPassword(kPassword) && p.Handshake(1000);
}

// Streams 320 x 240 frames at about 12 a second, each acknowledged before the next, timing the acknowledgement.
// With rejoinSeconds > 0 it leaves after that long and comes back, timing how long admission takes.
void HonestPresenter(int port, double rejoinSeconds) {
    while (!g_stop) {
        WirePeer p;
        const auto tryStart = Clock::now();
        while (!g_stop && !Admit(p, port))
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (g_stop)
            return;
        if (rejoinSeconds > 0 && g_phase.load()) {
            std::lock_guard<std::mutex> g(g_phase.load()->lock);
            g_phase.load()->rejoinSeconds.push_back(Seconds(Clock::now() - tryStart));
        }
        const auto joined = Clock::now();
        for (int n = 0; !g_stop; ++n) {
            if (rejoinSeconds > 0 && Seconds(Clock::now() - joined) > rejoinSeconds)
                break;
            const int before = p.Acknowledgements();
            const auto sent = Clock::now();
            if (!p.Send(n == 0 ? wire::kKeyFrame : wire::kDeltaFrame,
                        testsupport::AllSolidFrame(320, 240, n == 0, uint16_t(n))) ||
                !PollFor([&] { return p.Acknowledgements() > before || p.Closed(); }, 5000) || p.Closed()) {
                if (PhaseFigures* f = g_phase.load()) {
                    std::lock_guard<std::mutex> g(f->lock);
                    ++f->drops;
                }
                break;
            }
            if (PhaseFigures* f = g_phase.load())
                f->Ack(Seconds(Clock::now() - sent) * 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(80));
        }
    }
}

std::string AttackerAddress(int index) {
    if (index < 200)
        return "127.0.0." + std::to_string(10 + index);
    return "127.1." + std::to_string(index / 200) + "." + std::to_string(1 + index % 200);
}

// The attackers' payloads, made once for all of them.
struct AttackPayloads {
    std::vector<uint8_t> bomb = testsupport::InflationBombFrame();
    std::vector<uint8_t> huge = testsupport::AllSolidFrame(8192, 8192, true, 1);
    std::vector<uint8_t> big = testsupport::AllSolidFrame(7680, 4320, true, 1);
    std::vector<std::vector<uint8_t>> bigDeltas;
    std::vector<uint8_t> audio;
    testsupport::HistoryRecallFrames recall = testsupport::HistoryRecallAttack(4096, 4096);
    AttackPayloads() {
        for (int i = 0; i < 4; ++i)
            bigDeltas.push_back(testsupport::AllSolidFrame(7680, 4320, false, uint16_t(2 + i)));
        const std::vector<uint8_t> packedAudio = testframes::Deflate(std::vector<uint8_t>(8u << 20, 0));
        audio = WirePeer::Header(wire::kAudioBlockLowRate, uint32_t(packedAudio.size()), 1, 8u << 20);
        audio.insert(audio.end(), packedAudio.begin(), packedAudio.end());
    }
};

// One attacker from its own address, cycling through the connection attacks for as long as the attack runs.
void Attacker(int port, int index, const AttackPayloads& payloads, std::atomic<long>& connects) {
    const std::string source = AttackerAddress(index);
    const std::vector<uint8_t>& bomb = payloads.bomb;
    const std::vector<uint8_t>& huge = payloads.huge;
    const std::vector<uint8_t>& big = payloads.big;
    const std::vector<uint8_t>& audio = payloads.audio;
    const testsupport::HistoryRecallFrames& recall = payloads.recall;
    std::vector<uint8_t> garbage(8192);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t((i + size_t(index)) * 2654435761u >> 13);
    for (int round = 0; !g_stop; ++round) {
        if (!g_attacking) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        WirePeer p;
        const int kind = (round + index) % 8;
        if (kind == 0) { // guessing
            if (p.Connect(port, source.c_str()) && p.SendPassword("guess" + std::to_string(round)))
                ++connects, PollFor([&] { return p.Rejections() > 0 || p.Closed() || g_stop; }, 11000);
            continue;
        }
        if (kind == 1) { // trickling an unfinished header until dropped
            if (!p.Connect(port, source.c_str()))
                continue;
            ++connects;
            const uint8_t header[] = {'S', 'E', 'N', 'T', 1, 0, 0};
            for (size_t i = 0; i < sizeof header && !g_stop && !p.Closed(); ++i) {
                p.SendBytes(&header[i], 1);
                PollFor([&] { return (p.Read(), p.Closed()) || g_stop; }, 3000);
            }
            PollFor([&] { return (p.Read(), p.Closed()) || g_stop; }, 15000);
            continue;
        }
        if (!Admit(p, port, source.c_str())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        ++connects;
        switch (kind) {
        case 2: // squatting: admitted, then nothing until displaced
            PollFor([&] { return (p.Read(), p.Closed()) || g_stop; }, 60000);
            break;
        case 3: // frames that ask for gigabytes
            p.Send(wire::kKeyFrame, huge);
            p.Send(wire::kKeyFrame, big);
            for (int i = 0; i < 4 && !p.Closed(); ++i)
                p.Send(wire::kDeltaFrame, payloads.bigDeltas[size_t(i)]);
            p.ClosedByStation(3000);
            break;
        case 4: // the inflation bomb
            p.Send(wire::kKeyFrame, bomb);
            p.ClosedByStation(3000);
            break;
        case 5: { // frames whose decode costs a whole 4096 x 4096 picture, the window kept full, until closed
            int sent = 0;
            if (p.Send(wire::kKeyFrame, recall.key) && p.Send(wire::kDeltaFrame, recall.second))
                sent = 2;
            const auto until = Clock::now() + std::chrono::seconds(30);
            while (sent > 0 && !p.Closed() && !g_stop && g_attacking && Clock::now() < until) {
                while (sent - p.Acknowledgements() < 12 && p.Send(wire::kDeltaFrame, recall.recall))
                    ++sent;
                PollFor([&] { return g_stop.load() || (p.Read(), p.Closed()) || sent - p.Acknowledgements() < 12; },
                        500);
            }
            break;
        }
        case 6: { // frames of garbage, as fast as they are acknowledged, to hold a place by streaming
            int sent = 0;
            const auto until = Clock::now() + std::chrono::seconds(30);
            while (!p.Closed() && !g_stop && g_attacking && Clock::now() < until) {
                while (sent - p.Acknowledgements() < 12 &&
                       p.Send(sent == 0 ? wire::kKeyFrame : wire::kDeltaFrame, garbage))
                    ++sent;
                PollFor([&] { return g_stop.load() || (p.Read(), p.Closed()) || sent - p.Acknowledgements() < 12; },
                        500);
            }
            break;
        }
        default: // audio bombs
            for (int i = 0; i < 40 && !p.Closed(); ++i)
                p.SendBytes(audio);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            break;
        }
    }
}

// Discovery queries from 32 addresses (about 3000 a second in all) while the attack runs.
void DiscoveryFlood(int port, std::atomic<long>& queries) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<int> fds = testsupport::LoopbackUdpSenders(32, 0x7f000200u); // 127.0.2.i
    const uint8_t q = discovery::kQueryTag;
    uint8_t buf[512];
    while (!g_stop) {
        if (g_attacking)
            for (int fd : fds)
                queries += sendto(fd, &q, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 1;
        for (int fd : fds)
            while (recv(fd, buf, sizeof buf, 0) > 0) {
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int fd : fds)
        close(fd);
}

// Processor seconds (user and system) a process has used so far, from /proc/PID/stat.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::atof(field.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char** argv) {
    const int attackSeconds = argc > 1 ? std::atoi(argv[1]) : 600;
    const int quietSeconds = argc > 2 ? std::atoi(argv[2]) : 30;
    const int attackers = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
    const int honest = argc > 4 ? std::clamp(std::atoi(argv[4]), 1, 4) : 4;
    testsupport::XvfbServer x(1024, 768);
    if (!x.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 77;
    }
    testsupport::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    StationSettings::SetNeedPassword(1);
    StationSettings::StorePassword(kPassword);
    unsetenv("XDG_CONFIG_HOME");
    testsupport::StationProcess station(x.display(), dir.file("config"), testsupport::FreeTcpPort(),
                                        testsupport::FreeUdpPort());
    if (!station.Start(30000)) {
        std::fprintf(stderr, "the station did not start\n");
        return 1;
    }
    const long startKb = station.RssKb();
    testsupport::RssSampler rss(station);
    std::atomic<long> connects{0}, queries{0};
    std::vector<std::thread> threads;
    const AttackPayloads payloads;
    for (int i = 0; i < honest; ++i)
        threads.emplace_back(HonestPresenter, station.Port(), i == honest - 1 ? 30.0 : 0.0);
    for (int i = 0; i < attackers; ++i)
        threads.emplace_back(Attacker, station.Port(), i, std::cref(payloads), std::ref(connects));
    threads.emplace_back(DiscoveryFlood, station.DiscoveryPort(), std::ref(queries));

    struct Phase {
        const char* name;
        int seconds;
        bool attack;
        PhaseFigures figures;
        long peakKb = 0, endKb = 0;
    };
    Phase phases[] = {{"before (quiet)", quietSeconds, false, {}},
                      {"during the attacks", attackSeconds, true, {}},
                      {"after (quiet)", quietSeconds, false, {}}};
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the honest presenters take their places
    double attackCpuPercent = 0;
    for (Phase& ph : phases) {
        rss.Reset();
        g_phase = &ph.figures;
        g_attacking = ph.attack;
        const double cpuBefore = CpuSeconds(station.Pid());
        const auto begun = Clock::now();
        const auto end = begun + std::chrono::seconds(ph.seconds);
        while (Clock::now() < end && station.Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        g_attacking = false;
        if (ph.attack)
            attackCpuPercent = (CpuSeconds(station.Pid()) - cpuBefore) / Seconds(Clock::now() - begun) * 100;
        ph.peakKb = rss.Peak();
        ph.endKb = station.RssKb();
    }
    g_phase = nullptr;
    g_stop = true;
    for (std::thread& t : threads)
        t.join();

    std::printf("station VmRSS at start %ld KiB; attack %d s from %d addresses, quiet phases %d s; %ld attacker "
                "connections, %ld discovery queries; station CPU %.0f %% during the attacks; station %s\n\n",
                startKb, attackSeconds, attackers, quietSeconds, connects.load(), queries.load(), attackCpuPercent,
                station.Running() ? "alive at the end" : "DIED");
    std::printf("| phase | VmRSS end MiB | VmRSS peak MiB | acks | ack ms p50 | p99 | max | p99 vs before | honest "
                "drops | the last one admitted again after s (max) |\n|---|---|---|---|---|---|---|---|---|---|\n");
    const double anchorP99 = Percentile(phases[0].figures.ackMs, 0.99);
    for (Phase& ph : phases) {
        const auto& f = ph.figures;
        const double rejoin =
            f.rejoinSeconds.empty() ? -1 : *std::max_element(f.rejoinSeconds.begin(), f.rejoinSeconds.end());
        const double p99 = Percentile(f.ackMs, 0.99);
        std::printf("| %s | %.0f | %.0f | %zu | %.2f | %.2f | %.2f | %.2f | %d | %.1f (%zu rejoins) |\n", ph.name,
                    ph.endKb / 1024.0, ph.peakKb / 1024.0, f.ackMs.size(), Percentile(f.ackMs, 0.5), p99,
                    Percentile(f.ackMs, 1.0), anchorP99 > 0 ? p99 / anchorP99 : 0, f.drops, rejoin,
                    f.rejoinSeconds.size());
    }
    return station.Running() ? 0 : 1;
}
