// The built OrvanePresenter, on an Xvfb screen of its own, against a station written as a script that speaks only
// the plain protocol: what it reads off the wire must be the hello first, then the password message and the probe
// as ever, then frames, and never a type a plain station does not know of apart from that one hello.

#include "common/net/Capabilities.h"
#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "tests/support/MessageStream.h"
#include "tests/support/RelaySockets.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::BinPath;
using testsupport::ChildProcess;
using testsupport::PollFor;
using testsupport::TempDir;
using testsupport::XvfbServer;

struct Seen {
    MessageHeader header;
    Bytes payload; // kept for the first few messages only
};

// A plain station: station information for the probe, an acknowledgement for every frame, nothing else. It notes
// every message the presenter sends, in order.
class PlainStation {
public:
    PlainStation() {
        m_listen = testsupport::ListenOnLoopback(&port);
        m_thread = std::thread([this] { Run(); });
    }
    ~PlainStation() {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }
    std::vector<Seen> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen;
    }
    int Frames() {
        int n = 0;
        for (const Seen& s : Messages())
            n += s.header.type == wire::kKeyFrame || s.header.type == wire::kDeltaFrame;
        return n;
    }

    int port = 0;

private:
    void Run() {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            Serve(peer);
            ::close(peer);
        }
    }
    void Send(int peer, uint16_t type, const Bytes& payload) {
        const Bytes b = testsupport::WirePeer::Message(type, payload);
        ::send(peer, b.data(), b.size(), MSG_NOSIGNAL);
    }
    void Serve(int peer) {
        Bytes in;
        while (!m_stop) {
            const int got = testsupport::ReadInto(peer, in, 50);
            if (got < 0 || !testsupport::StartsAsMessage(in))
                return;
            testsupport::TakeWholeMessages(in, [&](const MessageHeader& h, const uint8_t* payload) {
                Seen s{h, {}};
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    if (m_seen.size() < 4)
                        s.payload.assign(payload, payload + h.payloadLength);
                    m_seen.push_back(std::move(s));
                }
                if (h.type == wire::kBandwidthProbe) {
                    const auto info = wire::BuildStationInformation({1024, 768, 0});
                    Send(peer, wire::kStationInformation, Bytes(info.begin(), info.end()));
                } else if (h.type == wire::kKeyFrame || h.type == wire::kDeltaFrame) {
                    Send(peer, wire::kFrameAcknowledgement, {'O', 'L'});
                }
            });
        }
    }

    int m_listen = -1;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<Seen> m_seen;
    std::thread m_thread;
};

TEST(PresenterHello, PlainStationReadsTheHelloFirstAndThenThePlainHandshakeAndFrames) {
    for (const char* password : {"", "secret"}) {
        SCOPED_TRACE(*password ? "with a password" : "without a password");
        PlainStation station;
        XvfbServer x(1024, 768);
        ASSERT_TRUE(x.ok());
        TempDir dir;
        std::string cmd = "exec " + BinPath("OrvanePresenter") + " --fps 4 --server 127.0.0.1 --port " +
                          std::to_string(station.port) + " --connect --verbose";
        if (*password)
            cmd += std::string(" --password ") + password;
        const std::string runtime = dir.file("run");
        testsupport::RunCommand("mkdir -p -m 700 '" + runtime + "'");
        ChildProcess presenter({"sh", "-c", cmd + " 2>" + dir.file("presenter.log")},
                               {"DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb", "HOME=" + dir.path(),
                                "XDG_CONFIG_HOME=" + dir.file("config"), "XDG_RUNTIME_DIR=" + runtime});
        ASSERT_TRUE(PollFor([&] { return station.Frames() >= 3; }, 20000))
            << "a plain station gets frames as it always did: " << testsupport::ReadFileText(dir.file("presenter.log"));
        // The station closed the TLS attempt unanswered and was never pinned: plain, and the status line says so.
        EXPECT_TRUE(PollFor(
            [&] {
                return testsupport::ReadFileText(dir.file("presenter.log"))
                           .find("status: Presenting to 127.0.0.1 (not encrypted)") != std::string::npos;
            },
            5000))
            << testsupport::ReadFileText(dir.file("presenter.log"));
        presenter.stop();

        const std::vector<Seen> seen = station.Messages();
        std::vector<uint16_t> expected = {wire::kHello};
        if (*password)
            expected.push_back(wire::kPasswordMessage);
        expected.push_back(wire::kBandwidthProbe);
        // With a password the first answer waited for the station's check: a second probe, once access is granted,
        // times the link.
        if (*password)
            expected.push_back(wire::kBandwidthProbe);
        ASSERT_GE(seen.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(seen[i].header.type, expected[i]) << "message " << i;
        const Seen& hello = seen[0];
        EXPECT_EQ(hello.header.compressed, 0);
        EXPECT_EQ(hello.header.extra, 0);
        EXPECT_EQ(hello.header.value, hello.header.payloadLength);
        wire::Capabilities announced;
        ASSERT_TRUE(wire::ParseCapabilities(hello.payload.data(), hello.payload.size(), &announced));
        EXPECT_EQ(announced.version, wire::kCapabilityVersion);
        EXPECT_TRUE(announced.Has(wire::kFeatureScv2Frames));
        EXPECT_FALSE(announced.Has(wire::kFeatureH264Frames)) << "not spoken yet";
        EXPECT_TRUE(announced.Has(wire::kFeatureTls)) << "it speaks TLS, and tried it first";
        EXPECT_FALSE(announced.name.empty()) << "the user's or the host's name";
        EXPECT_EQ(announced.Has(wire::kFeatureNames), !announced.name.empty());
        if (*password) {
            EXPECT_EQ(wire::ParsePasswordMessage(seen[1].payload.data(), seen[1].payload.size()), password);
        }
        for (size_t i = expected.size(); i < seen.size(); ++i) {
            const uint16_t t = seen[i].header.type;
            EXPECT_TRUE(t == wire::kKeyFrame || t == wire::kDeltaFrame || t == wire::kAudioBlockLowRate ||
                        t == wire::kAudioBlockHighRate || t == wire::kKeepAlive ||
                        t == wire::kBandwidthProbe) // the link is measured again once access is granted
                << "message " << i << " has type " << t;
        }
    }
}

} // namespace
