// Throughput of MessageConnection on loopback: 700 kB messages sent as fast as the receiver drains them, with the
// threads laid out as in the programs (see BM_MessageConnection). The anchor, measured in the same run, is a plain
// blocking TCP socket pair moving the same bytes: a writer thread writing whole messages and a reader reading
// 64 KiB (and, as a second reference, 4096 bytes) at a time.
//
// BM_MessageConnectionSend takes the receiving side out of the measurement: a blocking reader as fast as the
// anchor's drains a connection that its own thread feeds, so what it shows is the cost of the send path.
//
// BM_MessageConnection runs twice: over plain TCP (0) and over a TLS 1.3 session (1), the station's side handed
// out by the first-byte listener as the station's would be; the TLS run's ratio to the plain one is its "vs_plain".
// BM_Handshake times one connect on loopback until both sides are connected, plain TCP and TLS, and reports the
// median of its samples.
//
// Each benchmark reports MB/s; the connection's runs also report their ratio to the 64 KiB anchor.

#include "bench/Statistics.h"
#include "common/net/FirstByteListener.h"
#include "common/net/MessageConnection.h"
#include "common/net/TcpListener.h"
#include "common/net/TcpTransport.h"
#include "common/net/TlsContext.h"
#include "common/net/TlsTransport.h"
#include "platform/qtnet/QtSocketEvents.h"
#include "station/StationIdentity.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kMessageSize = 700000;
constexpr int kMessagesPerIteration = 40;
constexpr long kWindow = 3;
constexpr double kBytesPerIteration = double(kMessagesPerIteration) * (kMessageSize + MessageHeader::kSize);

// Rates of the 64 KiB anchor's repetitions so far; the connection's runs compare with their median.
std::vector<double> g_anchorRates;
// Rates of the plain connection's repetitions so far; the TLS runs compare with their median.
std::vector<double> g_plainRates;

// A station identity made for this run in a folder of its own, which goes again once the identity is read.
const StationIdentity& Identity() {
    static const StationIdentity identity = [] {
        char folder[] = "/tmp/orvane-bench-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        const StationIdentityResult made = LoadOrMakeStationIdentity(folder);
        for (const char* name : {StationIdentity::kKeyFileName, StationIdentity::kCertificateFileName})
            ::unlink((std::string(folder) + "/" + name).c_str());
        ::rmdir(folder);
        if (!made.ok)
            std::abort();
        return made.identity;
    }();
    return identity;
}

// One client context for every connection, as a program keeps one: making one costs OpenSSL more than a handshake.
std::shared_ptr<TlsContext> ClientContext() {
    static const std::shared_ptr<TlsContext> context = TlsContext::Client();
    return context;
}

std::shared_ptr<TlsContext> ServerContext() {
    static const std::shared_ptr<TlsContext> context = TlsContext::Server(Identity().keyPem, Identity().certificatePem);
    return context;
}

class RunClock {
public:
    RunClock() : m_start(std::chrono::steady_clock::now()) {}
    double BytesPerSecond(double bytes) const {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        return s > 0 ? bytes / s : 0;
    }

private:
    std::chrono::steady_clock::time_point m_start;
};

// The bytes a run moved, and its rate in MB/s.
void ReportRate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytesPerIteration));
    state.counters["MB/s"] =
        benchmark::Counter(kBytesPerIteration / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// A connection's run: its rate, and its ratio to the median of the 64 KiB anchor's runs so far.
void ReportConnectionRun(benchmark::State& state, const RunClock& clock) {
    const double rate = clock.BytesPerSecond(kBytesPerIteration * double(state.iterations()));
    state.counters["vs_anchor"] = g_anchorRates.empty() ? 0 : rate / Median(g_anchorRates);
    ReportRate(state);
}

// Turns this thread's event loop until done() holds or ten seconds have passed. processEvents returns at once when
// nothing is queued, so the wait is bounded by time, not by turns.
bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// ---- anchor: blocking socket pair ----

void LoopbackPair(int& writer, int& reader) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(writer, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    reader = ::accept(listener, nullptr, nullptr);
    ::close(listener);
}

void BM_BlockingSocketPair(benchmark::State& state) {
    const size_t readSize = static_cast<size_t>(state.range(0));
    int writer = -1, reader = -1;
    LoopbackPair(writer, reader);
    std::vector<uint8_t> message(kMessageSize + MessageHeader::kSize, 0x5A);
    std::vector<uint8_t> in(readSize);
    RunClock clock;
    for (auto _ : state) {
        std::thread sender([&] {
            for (int i = 0; i < kMessagesPerIteration; ++i) {
                size_t done = 0;
                while (done < message.size()) {
                    const ssize_t n = ::send(writer, message.data() + done, message.size() - done, MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    done += static_cast<size_t>(n);
                }
            }
        });
        size_t received = 0;
        while (received < static_cast<size_t>(kBytesPerIteration)) {
            const ssize_t n = ::recv(reader, in.data(), in.size(), 0);
            if (n <= 0)
                break;
            received += static_cast<size_t>(n);
        }
        sender.join();
    }
    const double rate = clock.BytesPerSecond(kBytesPerIteration * double(state.iterations()));
    if (readSize == 65536)
        g_anchorRates.push_back(rate);
    ::close(writer);
    ::close(reader);
    ReportRate(state);
}

// ---- the connection ----

// Takes every message as a station's channel does, and counts it.
class DrainingHandler : public MessageHandler {
public:
    void OnConnectionResult(int) override {}
    bool OnMessage(const MessageRecord& m) override {
        benchmark::DoNotOptimize(m.Payload());
        messages.fetch_add(1);
        return true;
    }
    void OnStreamBroken() override {}
    void OnConnectionClosed(int) override {}
    std::atomic<long> messages{0};
};

// The accepted side of a loopback connection, made as the station makes its channels: a listener hands out the
// transport (a TcpListener's, or the first-byte listener's TLS one) and a connection is built on it.
class AcceptedConnection {
public:
    explicit AcceptedConnection(MessageHandler& handler, bool tls = false) {
        ConnectionListener::Accepted take = [this, &handler](std::unique_ptr<ByteTransport> t) {
            connection = std::make_unique<MessageConnection>(handler, std::move(t));
        };
        if (tls)
            listener = std::make_unique<FirstByteListener>(std::move(take), ServerContext());
        else
            listener = std::make_unique<TcpListener>(std::move(take));
    }
    // The loopback port listened on, 0 when it could not listen.
    unsigned Open() {
        std::string address;
        unsigned port = 0;
        return listener->Open(0, "127.0.0.1", 5) && listener->GetSockName(address, port) ? port : 0;
    }
    bool Connected() const { return connection && connection->Connected(); }

    std::unique_ptr<ConnectionListener> listener;
    std::unique_ptr<MessageConnection> connection;
};

// A connection on the calling thread, connecting to the loopback port: plain TCP, or TLS with the identity's pin.
std::unique_ptr<MessageConnection> Connecting(MessageHandler& handler, unsigned port, bool tls = false) {
    if (tls) {
        const KeyHash pin = Identity().keyHash;
        auto session = std::make_unique<TlsTransport>(ClientContext(), [pin](const KeyHash& k) { return k == pin; });
        TlsTransport& stream = *session;
        auto connection = std::make_unique<MessageConnection>(handler, std::move(session));
        stream.Connect("127.0.0.1", port);
        return connection;
    }
    auto tcp = std::make_unique<TcpTransport>();
    TcpTransport& stream = *tcp;
    auto connection = std::make_unique<MessageConnection>(handler, std::move(tcp));
    if (stream.Create())
        stream.Connect("127.0.0.1", port);
    return connection;
}

void BM_MessageConnection(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    // The sending side lives as in the presenter: its socket belongs to a thread of its own with an event loop (the
    // presenter's main thread, which flushes on writability), and a third thread produces the messages (the capture
    // thread). The receiving side belongs to this thread, as the station's channels belong to its main thread.
    QThread senderOwner;
    senderOwner.start();
    QObject senderContext;
    senderContext.moveToThread(&senderOwner);
    auto onSenderOwner = [&](const std::function<void()>& call) {
        QMetaObject::invokeMethod(&senderContext, call, Qt::BlockingQueuedConnection);
    };

    DrainingHandler drain;
    AcceptedConnection receiver(drain, tls);
    // The station sends nothing back here; the sender's handler only has to be there.
    DrainingHandler senderSide;
    std::unique_ptr<MessageConnection> sender;
    if (const unsigned port = receiver.Open()) {
        onSenderOwner([&] { sender = Connecting(senderSide, port, tls); });
        PumpUntil([&] { return sender->Connected() && receiver.Connected(); });
    }
    if (!sender || !sender->Connected() || !receiver.Connected()) {
        state.SkipWithError("no loopback connection");
    } else {
        const std::vector<uint8_t> frame(kMessageSize, 0x5A);
        RunClock clock;
        for (auto _ : state) {
            const long target = drain.messages + kMessagesPerIteration;
            std::thread producer([&, first = target - kMessagesPerIteration] {
                for (long i = 0; i < kMessagesPerIteration; ++i) {
                    // As fast as the receiver drains, with a window of messages in flight like the presenter's
                    // acknowledgement window; sleeping rather than spinning leaves the cores to the two sides.
                    while (first + i - drain.messages.load() >= kWindow)
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
                    sender->SendMessage(3, frame.data(), kMessageSize);
                }
            });
            while (drain.messages < target && sender->Connected())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            producer.join();
            if (drain.messages < target) {
                state.SkipWithError("connection lost");
                break;
            }
        }
        const double rate = clock.BytesPerSecond(kBytesPerIteration * double(state.iterations()));
        if (!tls)
            g_plainRates.push_back(rate);
        else
            state.counters["vs_plain"] = g_plainRates.empty() ? 0 : rate / Median(g_plainRates);
        ReportConnectionRun(state, clock);
    }
    onSenderOwner([&] { sender.reset(); });
    senderOwner.quit();
    senderOwner.wait();
}

// The sending side alone: a connection on this thread sends the messages, flushing on writability as the
// presenter's main thread does, with two messages' worth of bytes pending at most; a blocking reader thread on
// the other end reads 64 KiB at a time, so the receiving side costs what it costs the anchor.
void BM_MessageConnectionSend(benchmark::State& state) {
    DrainingHandler idle;
    AcceptedConnection accepted(idle);
    int reader = -1;
    if (const unsigned port = accepted.Open()) {
        reader = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(reader, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        PumpUntil([&] { return accepted.Connected(); });
    }
    if (!accepted.Connected()) {
        state.SkipWithError("no loopback connection");
    } else {
        MessageConnection& sender = *accepted.connection;
        const std::vector<uint8_t> frame(kMessageSize, 0x5A);
        constexpr size_t kMostPending = 2 * (kMessageSize + MessageHeader::kSize);
        std::atomic<size_t> received{0};
        std::thread drain([&] {
            std::vector<uint8_t> in(65536);
            for (;;) {
                const ssize_t n = ::recv(reader, in.data(), in.size(), 0);
                if (n <= 0)
                    return;
                received.fetch_add(static_cast<size_t>(n));
            }
        });
        RunClock clock;
        size_t expected = 0;
        for (auto _ : state) {
            for (int i = 0; i < kMessagesPerIteration && sender.Connected(); ++i) {
                while (sender.PendingByteCount() > kMostPending && sender.Connected())
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                sender.SendMessage(3, frame.data(), kMessageSize);
            }
            expected += static_cast<size_t>(kBytesPerIteration);
            while (received.load() < expected && sender.Connected())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (received.load() < expected) {
                state.SkipWithError("connection lost");
                break;
            }
        }
        ReportConnectionRun(state, clock);
        ::shutdown(reader, SHUT_RDWR);
        drain.join();
    }
    if (reader >= 0)
        ::close(reader);
}

// One connect on loopback, from the call until both ends are connected (plain TCP: 0; TLS with the pin check: 1).
// Both ends run on this thread, so the time is the work of both plus the loop's turns.
void BM_Handshake(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    ServerContext(); // the identity and the contexts are made before the clock runs
    ClientContext();
    DrainingHandler serverSide, clientSide;
    std::vector<double> samples;
    for (auto _ : state) {
        AcceptedConnection receiver(serverSide, tls);
        const unsigned port = receiver.Open();
        const auto start = std::chrono::steady_clock::now();
        std::unique_ptr<MessageConnection> client = Connecting(clientSide, port, tls);
        // A plain connection is handed out at its connect; a TLS one once both ends have finished the handshake.
        if (!port || !PumpUntil([&] { return receiver.Connected() && (client->Connected() || !tls); })) {
            state.SkipWithError("no loopback connection");
            break;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["median_us"] = Median(samples);
}

} // namespace

// A fixed iteration count: every repetition moves the same 280 MB.
BENCHMARK(BM_BlockingSocketPair)
    ->Arg(65536)
    ->Arg(4096)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(7);
BENCHMARK(BM_MessageConnection)
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(7);
BENCHMARK(BM_MessageConnectionSend)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(7);
BENCHMARK(BM_Handshake)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QtSocketEventLoop::Install();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
