// The built OrvaneStation on a display of the test's own, under hostile input from outside: broken streams,
// connections that never finish a message, malformed SCV2 frames, floods that ignore the acknowledgement window
// and random datagrams to the discovery port. Throughout, an honest presenter streams real encoded frames beside
// the attackers; the station must stay up, keep acknowledging it, and keep its memory bounded.

#include "common/codec/FrameHeader.h"
#include "common/codec/ScreenEncoder.h"
#include "common/image/CTPImage.h"
#include "common/net/DiscoveryDatagram.h"
#include "common/net/WireProtocol.h"
#include "station/StationSettings.h"
#include "tests/support/EncoderPictures.h"
#include "tests/support/FrameBuilder.h"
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
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {

// A 64 x 64 key frame of one colour: a picture, as the first key frame of a station without a password must be.
std::vector<uint8_t> SmallKeyFrame() {
    testframes::FrameBuilder b(64, 64, scv2::kCodingRgb565, true);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            b.solid(c, r, 0x1234);
    return b.build();
}

using testsupport::PollFor;
using testsupport::WirePeer;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

// Frames of a desktop with a small changing patch: one key frame, then deltas.
class FrameSource {
public:
    FrameSource() {
        encodertest::MakePicture(m_picture, kWidth, kHeight, encodertest::Rgb(40, 80, 160));
        encodertest::Desktop(m_picture, 7);
    }
    std::vector<uint8_t> Next() {
        const bool key = m_count == 0;
        encodertest::Fill(m_picture, 100 + (m_count * 16) % 800, 300, 16, 16,
                          encodertest::Rgb(uint8_t(m_count * 40), 200, 30));
        scv2::EncoderParameters p;
        p.codingType = 6;
        p.keyFrame = key ? 1 : 0;
        m_encoder.SetParameters(p);
        CTPImage copy;
        copy.DuplicateFrom(&m_picture);
        scv2::EncodedFrame out;
        if (!m_encoder.Encode(copy, out))
            return {};
        ++m_count;
        return std::vector<uint8_t>(out.bytes.get(), out.bytes.get() + out.length);
    }
    bool NextIsKey() const { return m_count == 0; }

private:
    CTPImage m_picture;
    scv2::ScreenEncoder m_encoder;
    int m_count = 0;
};

// An honest presenter: the handshake, then one frame at a time, each acknowledged before the next.
class HonestPresenter {
public:
    bool Start(int port) { return m_peer.Connect(port) && m_peer.Handshake(); }
    // Sends one frame and waits for its acknowledgement.
    bool Stream(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            const bool key = m_source.NextIsKey();
            const std::vector<uint8_t> frame = m_source.Next();
            const int before = m_peer.Acknowledgements();
            if (frame.empty() || !m_peer.Send(key ? wire::kKeyFrame : wire::kDeltaFrame, frame))
                return false;
            if (!PollFor([&] { return m_peer.Acknowledgements() > before || m_peer.Closed(); }, 5000) ||
                m_peer.Closed())
                return false;
        }
        return true;
    }

private:
    WirePeer m_peer;
    FrameSource m_source;
};

std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out)
        b = uint8_t(rng());
    return out;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
    std::vector<uint8_t> out(compressBound(uLong(raw.size())));
    uLongf n = out.size();
    compress(out.data(), &n, raw.data(), uLong(raw.size()));
    out.resize(n);
    return out;
}

class StationHostileInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_x = new testsupport::XvfbServer(kWidth, kHeight);
        s_dir = new testsupport::TempDir();
        s_station = new testsupport::StationProcess(s_x->display(), s_dir->file("config"));
        if (s_x->ok() && s_station->Start()) {
            s_honest = new HonestPresenter();
            if (!s_honest->Start(s_station->Port()) || !s_honest->Stream(3)) {
                delete s_honest;
                s_honest = nullptr;
            }
            s_startRssKb = s_station->RssKb();
        }
    }
    static void TearDownTestSuite() {
        if (s_station && s_station->Running())
            std::printf("station VmRSS: %ld KiB after the honest presenter's first frames, %ld KiB at the end\n",
                        s_startRssKb, s_station->RssKb());
        delete s_honest;
        delete s_station;
        delete s_dir;
        delete s_x;
        s_honest = nullptr;
        s_station = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(s_x->ok()) << "Xvfb did not start";
        ASSERT_TRUE(s_station->Running()) << "the station did not start or has died";
        ASSERT_NE(s_honest, nullptr) << "the honest presenter was not served";
    }

    // The station is still there and still serves the honest presenter.
    static void ExpectStationServes() {
        ASSERT_TRUE(s_station->Running()) << "the station died";
        EXPECT_TRUE(s_honest->Stream(2)) << "the honest presenter is no longer acknowledged";
    }

    static int Port() { return s_station->Port(); }

    static testsupport::XvfbServer* s_x;
    static testsupport::TempDir* s_dir;
    static testsupport::StationProcess* s_station;
    static HonestPresenter* s_honest;
    static long s_startRssKb;
};

testsupport::XvfbServer* StationHostileInputTest::s_x = nullptr;
testsupport::TempDir* StationHostileInputTest::s_dir = nullptr;
testsupport::StationProcess* StationHostileInputTest::s_station = nullptr;
HonestPresenter* StationHostileInputTest::s_honest = nullptr;
long StationHostileInputTest::s_startRssKb = 0;

TEST_F(StationHostileInputTest, BrokenStreamsAreCutOffAtOnce) {
    std::mt19937 rng(12);
    const std::vector<uint8_t> probe = WirePeer::Message(wire::kBandwidthProbe, wire::BuildBandwidthProbe());
    std::vector<uint8_t> wrongMagic = WirePeer::Message(wire::kKeyFrame, std::vector<uint8_t>(100, 1));
    wrongMagic[3] = 'D';
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"random bytes", RandomBytes(rng, 256 * 1024)},
        {"random bytes after an \"S\"", Concat({'S'}, RandomBytes(rng, 4096))},
        {"wrong magic", wrongMagic},
        {"4 GiB announced", WirePeer::Header(wire::kKeyFrame, 0xFFFFFFFFu, 0, 0xFFFFFFFFu)},
        {"one byte above the payload bound", WirePeer::Header(wire::kDeltaFrame, 799001, 0, 799001)},
        {"garbage right after a whole message", Concat(probe, {'X', 'S', 'E', 'N', 'T'})},
        {"compressed payload announcing 4 GiB",
         Concat(probe, Concat(WirePeer::Header(wire::kKeyFrame, 10, 1, 0xFFFFFFFFu), std::vector<uint8_t>(10, 0)))},
        {"compressed payload that is no zlib stream",
         Concat(probe, Concat(WirePeer::Header(wire::kKeyFrame, 1000, 1, 5000), RandomBytes(rng, 1000)))},
        {"compressed payload larger than announced",
         [&] {
             const std::vector<uint8_t> packed = Deflate(std::vector<uint8_t>(100000, 9));
             return Concat(probe, Concat(WirePeer::Header(wire::kKeyFrame, uint32_t(packed.size()), 1, 1000), packed));
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WirePeer attacker;
        ASSERT_TRUE(attacker.Connect(Port()));
        attacker.SendBytes(c.bytes); // may fail half-way once the station has closed
        EXPECT_TRUE(attacker.ClosedByStation(3000)) << "the station keeps a broken stream open";
        EXPECT_EQ(attacker.Acknowledgements(), 0);
        ExpectStationServes();
    }
}

TEST_F(StationHostileInputTest, UnfinishedMessagesLoseTheirPlaceAndFreeTheSlots) {
    // A truncated header that hangs up at once: its place is freed when it goes.
    {
        WirePeer quitter;
        ASSERT_TRUE(quitter.Connect(Port()));
        quitter.SendBytes(std::vector<uint8_t>{'S', 'E', 'N'});
    }
    // Three connections that stop inside a message: a truncated header, a header whose payload never comes in
    // full, a lone byte. With the honest presenter they take every place.
    std::vector<std::vector<uint8_t>> scripts = {
        std::vector<uint8_t>{'S', 'E', 'N', 'T', 3, 0, 8},
        Concat(WirePeer::Header(wire::kKeyFrame, 799000, 0, 799000), std::vector<uint8_t>(600000, 5)),
        std::vector<uint8_t>{'S'},
    };
    std::vector<std::unique_ptr<WirePeer>> idle;
    for (const auto& script : scripts) {
        idle.push_back(std::make_unique<WirePeer>());
        ASSERT_TRUE(idle.back()->Connect(Port()));
        idle.back()->SendBytes(script);
    }
    {
        // They wait in the admission pool and hold no place: another presenter is served beside them at once.
        HonestPresenter beside;
        ASSERT_TRUE(beside.Start(Port()));
        EXPECT_TRUE(beside.Stream(2));
    }
    ExpectStationServes();

    // Within the authentication deadline (10 s) and a pump or two every one of them is closed.
    for (size_t i = 0; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->ClosedByStation(13000)) << "script " << i << " still holds a place";
    ExpectStationServes();

    // Three new presenters find the places free (the honest one holds the fourth).
    std::vector<std::unique_ptr<HonestPresenter>> newcomers;
    for (int i = 0; i < 3; ++i) {
        newcomers.push_back(std::make_unique<HonestPresenter>());
        ASSERT_TRUE(newcomers.back()->Start(Port())) << i;
        EXPECT_TRUE(newcomers.back()->Stream(2)) << i;
    }
    // A fifth is served its handshake as ever, and turned away when its first key frame asks for a place.
    HonestPresenter fifth;
    ASSERT_TRUE(fifth.Start(Port()));
    EXPECT_FALSE(fifth.Stream(1)) << "a fifth presenter is turned away";
    ExpectStationServes();
}

TEST_F(StationHostileInputTest, MalformedFramesAreSurvived) {
    std::mt19937 rng(99);
    FrameSource source;
    const std::vector<uint8_t> key = source.Next();
    const std::vector<uint8_t> delta = source.Next();
    ASSERT_GT(key.size(), scv2::kFrameHeaderSize);

    auto withHeader = [&](const std::vector<uint8_t>& frame, auto change) {
        std::vector<uint8_t> out = frame;
        scv2::FrameHeader h;
        scv2::ReadFrameHeader(out.data(), out.size(), h);
        change(h);
        scv2::WriteFrameHeader(h, out.data());
        return out;
    };
    struct Sent {
        uint16_t type;
        std::vector<uint8_t> frame;
    };
    std::vector<Sent> frames = {
        {wire::kDeltaFrame, delta},                                             // a delta before any key frame
        {wire::kKeyFrame, std::vector<uint8_t>(key.begin(), key.begin() + 20)}, // a truncated header
        {wire::kKeyFrame, std::vector<uint8_t>(key.begin(), key.begin() + long(key.size() / 2))},
        {wire::kKeyFrame, withHeader(key, [](scv2::FrameHeader& h) { h.magic[3] = '3'; })},
        {wire::kKeyFrame, withHeader(key, [](scv2::FrameHeader& h) { h.version = 20; })},
        {wire::kKeyFrame, withHeader(key, [](scv2::FrameHeader& h) { h.codingType = 9; })},
        {wire::kKeyFrame, withHeader(key, [](scv2::FrameHeader& h) { h.width = h.height = 65535; })},
        {wire::kKeyFrame, withHeader(key, [](scv2::FrameHeader& h) { h.pixelSize = 0xFFFFFFFFu; })},
        {wire::kKeyFrame, withHeader(key, [](scv2::FrameHeader& h) { h.blockMapSize = 0xFFFF; })},
        {wire::kKeyFrame, std::vector<uint8_t>()},
        {wire::kKeyFrame, RandomBytes(rng, 50000)},
    };
    // Real frames with bytes flipped here and there, key and delta.
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> bent = (i % 2) ? delta : key;
        for (int flips = 1 + i % 8; flips > 0; --flips)
            bent[scv2::kFrameHeaderSize + rng() % (bent.size() - scv2::kFrameHeaderSize)] ^= uint8_t(1 + rng() % 255);
        frames.push_back({uint16_t(i % 2 ? wire::kDeltaFrame : wire::kKeyFrame), bent});
    }

    WirePeer attacker;
    ASSERT_TRUE(attacker.Connect(Port()));
    ASSERT_TRUE(attacker.Handshake());
    // Its first key frame gives it access: frames before that are dropped unread, and every later one is
    // acknowledged and reaches the decoder.
    ASSERT_TRUE(attacker.Send(wire::kKeyFrame, key));
    int sent = 1;
    for (const Sent& s : frames) {
        ASSERT_TRUE(attacker.Send(s.type, s.frame));
        ++sent;
        if (sent % 10 == 0)
            ExpectStationServes();
    }
    EXPECT_TRUE(PollFor([&] { return attacker.Acknowledgements() == sent; }, 5000))
        << "frames are acknowledged, whatever they hold";
    // The damaged stream is followed by a good key frame, which the station takes as usual.
    ASSERT_TRUE(attacker.Send(wire::kKeyFrame, key));
    EXPECT_TRUE(PollFor([&] { return attacker.Acknowledgements() == sent + 1; }, 5000));
    EXPECT_FALSE(attacker.Closed());
    ExpectStationServes();
}

TEST_F(StationHostileInputTest, FloodsThatIgnoreTheWindowStayBounded) {
    struct Case {
        const char* name;
        uint16_t type;
        uint32_t bytes;
        bool cut; // the station closes the flooder (a bound is reached) rather than dropping what it sends
        // Frames that fail to decode at once may be decoded as fast as they come (several decode threads), so
        // no bound is reached: then the memory bound below is what holds.
        bool mayKeepUp = false;
    } cases[] = {
        {"empty frames", wire::kDeltaFrame, 0, true},
        {"small frames", wire::kDeltaFrame, 64, true},
        {"frames of 700000 bytes", wire::kDeltaFrame, 700000, true, true},
        {"audio blocks", wire::kAudioBlockLowRate, 260, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WirePeer flooder;
        ASSERT_TRUE(flooder.Connect(Port()));
        ASSERT_TRUE(flooder.Handshake());
        // A key frame first, so the flood comes from a presenter with access and a place.
        ASSERT_TRUE(flooder.Send(wire::kKeyFrame, SmallKeyFrame()));
        // Messages back to back for two seconds, never reading what the station answers.
        std::vector<uint8_t> burst;
        const std::vector<uint8_t> one = WirePeer::Message(c.type, std::vector<uint8_t>(c.bytes, 3));
        while (burst.size() < 256 * 1024)
            burst.insert(burst.end(), one.begin(), one.end());
        std::atomic<bool> flooding{true};
        std::atomic<bool> cut{false};
        std::atomic<uint64_t> total{0};
        std::atomic<long> peakKb{0};
        const auto started = std::chrono::steady_clock::now();
        std::thread flood([&] {
            size_t at = 0;
            const auto end = started + std::chrono::seconds(2);
            while (std::chrono::steady_clock::now() < end) {
                const ssize_t put = flooder.SendSome(burst.data() + at, burst.size() - at);
                if (put < 0) {
                    cut = true;
                    break;
                }
                if (put == 0) {
                    pollfd pfd{flooder.Fd(), POLLOUT, 0};
                    poll(&pfd, 1, 20);
                }
                total += uint64_t(put);
                at = (at + size_t(put)) % burst.size();
                peakKb = std::max(peakKb.load(), s_station->RssKb());
            }
            flooding = false;
        });
        // The honest presenter streams on while the flood runs.
        int honestFrames = 0;
        bool honestOk = true;
        while (flooding && honestOk) {
            honestOk = s_honest->Stream(1);
            honestFrames += honestOk;
        }
        flood.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("%s: %.1f MB in %.2f s, closed by the station: %s, station VmRSS peak %ld KiB (%+ld KiB), "
                    "honest frames acknowledged meanwhile: %d\n",
                    c.name, double(total) / 1e6, seconds, cut ? "yes" : "no", peakKb.load(),
                    peakKb.load() - s_startRssKb, honestFrames);
        EXPECT_TRUE(honestOk) << "the honest presenter lost its station during the flood";
        EXPECT_GE(honestFrames, 1);
        if (c.cut && !c.mayKeepUp) {
            EXPECT_TRUE(cut || flooder.ClosedByStation(3000)) << "a bound should have closed the flooder";
        } else if (c.cut) {
            // Either outcome is sound; only the memory bound is checked.
        } else {
            EXPECT_FALSE(cut);
        }
        EXPECT_LT(peakKb - s_startRssKb, 200 * 1024) << "the flood grew the station by more than 200 MiB";
        flooder.Abort();
        ExpectStationServes();
    }
}

TEST_F(StationHostileInputTest, RandomDatagramsToTheDiscoveryPort) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(s_station->DiscoveryPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::mt19937 rng(5);
    int queries = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<uint8_t> d = RandomBytes(rng, rng() % 1500);
        if (i % 50 == 0 && !d.empty()) {
            d[0] = discovery::kQueryTag; // now and then a query, with any bytes behind it
            ++queries;
        } else if (!d.empty() && d[0] == discovery::kQueryTag) {
            d[0] = 'q';
        }
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (i % 100 == 0)
            usleep(2000); // the kernel's queue is small; let the station read
    }
    // Every reply that comes back is a whole one; one per query at most (datagrams may be lost when the
    // receive queue overflows).
    int replies = 0;
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, 500) <= 0)
            break;
        uint8_t buf[2048];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        ASSERT_EQ(n, ssize_t(discovery::kReplySize));
        EXPECT_EQ(buf[0], discovery::kReplyTag);
        ++replies;
    }
    EXPECT_LE(replies, queries);
    EXPECT_GT(replies, 0);
    // A plain query afterwards is answered.
    const uint8_t q = discovery::kQueryTag;
    sendto(fd, &q, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd pfd{fd, POLLIN, 0};
    ASSERT_GT(poll(&pfd, 1, 3000), 0);
    uint8_t buf[2048];
    EXPECT_EQ(recv(fd, buf, sizeof buf, 0), ssize_t(discovery::kReplySize));
    close(fd);
    ExpectStationServes();
}

} // namespace
