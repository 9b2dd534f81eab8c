// The admission pool: connections wait there until they pass their access check, at most four from one address
// and 32 in all, and never count against the places. A full pool makes room for a newcomer: first the oldest of
// the newcomer's own address when that has its share, else a connection that has shown nothing yet, of the
// address with the most waiting, the oldest. Peers come from loopback source addresses 127.0.0.x, standing for
// hosts.

#include "common/net/WireProtocol.h"
#include "station/ChannelList.h"
#include "station/StationChannel.h"
#include "station/StationSettings.h"
#include "tests/support/StationChannelFixture.h"
#include "tests/support/WirePeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::Settle;
using testsupport::WaitFor;
using testsupport::WirePeer;

class StationAdmissionPoolTest : public testsupport::StationChannelFixture {
protected:
    void SetUp() override {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7f000005u);
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
        close(fd);
        if (!bound)
            GTEST_SKIP() << "cannot use 127.0.0.5 as a source address here";
        testsupport::StationChannelFixture::SetUp();
        StationSettings::SetNeedPassword(0);
        StationSettings::SetMultiScreen(1);
    }
};

TEST_F(StationAdmissionPoolTest, AFullPoolMakesRoomForEveryNewcomer) {
    struct Peer {
        int host;       // 127.0.0.host
        bool probes;    // passes the probe (on this open station: on its way to access)
        bool stillOpen; // after all have connected
    };
    struct Case {
        const char* name;
        std::vector<Peer> peers;
        size_t pending;
    };
    auto silent = [](int host, bool open) { return Peer{host, false, open}; };
    std::vector<Case> cases;
    cases.push_back({"four from one address fit", {}, 4});
    for (int i = 0; i < 4; ++i)
        cases.back().peers.push_back(silent(2, true));
    cases.push_back({"a fifth from one address pushes out that address's oldest", {}, 4});
    cases.back().peers.push_back(silent(2, false));
    for (int i = 0; i < 4; ++i)
        cases.back().peers.push_back(silent(2, true));
    cases.push_back({"33 addresses: the oldest silent one makes room", {}, ChannelList::kPoolSize});
    cases.back().peers.push_back(silent(2, false));
    for (int i = 1; i < 33; ++i)
        cases.back().peers.push_back(silent(2 + i, true));
    cases.push_back({"the largest share of an address goes first", {}, ChannelList::kPoolSize});
    for (int i = 0; i < 29; ++i)
        cases.back().peers.push_back(silent(10 + i, true));
    cases.back().peers.push_back(silent(2, false));
    cases.back().peers.push_back(silent(2, true));
    cases.back().peers.push_back(silent(2, true));
    cases.back().peers.push_back(silent(3, true));
    cases.push_back({"one that passed the probe outlasts 40 silent newcomers", {}, ChannelList::kPoolSize});
    cases.back().peers.push_back(Peer{2, true, true});
    for (int i = 0; i < 40; ++i)
        cases.back().peers.push_back(silent(10 + i, i >= 40 - int(ChannelList::kPoolSize) + 1));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<WirePeer>> peers;
        for (const Peer& p : c.peers) {
            peers.push_back(std::make_unique<WirePeer>());
            const std::string source = "127.0.0." + std::to_string(p.host);
            const size_t before = m_channels->TakenConnections();
            ASSERT_TRUE(peers.back()->Connect(int(m_port), source.c_str()));
            ASSERT_TRUE(WaitFor([&] { return m_channels->TakenConnections() > before; }));
            if (p.probes) {
                WirePeer& w = *peers.back();
                ASSERT_TRUE(w.SendProbe());
                ASSERT_TRUE(WaitFor([&] { return (w.Read(), w.StationInformations() == 1); }));
            }
        }
        Settle(50);
        EXPECT_EQ(m_channels->Count(), 0) << "nobody in the pool holds a place";
        m_channels->Purge();
        EXPECT_EQ(m_channels->Pending(), c.pending);
        for (size_t i = 0; i < peers.size(); ++i) {
            peers[i]->Read();
            EXPECT_EQ(!peers[i]->Closed(), c.peers[i].stillOpen) << "peer " << i;
        }
        peers.clear();
        ASSERT_TRUE(WaitFor([&] {
            m_channels->Purge();
            return m_channels->Pending() == 0;
        }));
    }
}

TEST_F(StationAdmissionPoolTest, APoolFullOfSilentConnectionsNeverDelaysAPresenter) {
    // Every place free, the pool full of silent connections from many addresses: a presenter goes through its
    // handshake and its first key frame is acknowledged at once, and the places hold only it.
    std::vector<std::unique_ptr<WirePeer>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<WirePeer>());
        const std::string source = "127.0.0." + std::to_string(10 + i);
        ASSERT_TRUE(silent.back()->Connect(int(m_port), source.c_str()));
        ASSERT_TRUE(WaitFor([&] { return m_channels->TakenConnections() == size_t(i + 1); }));
    }
    WirePeer presenter;
    ASSERT_TRUE(presenter.Connect(int(m_port), "127.0.0.2"));
    ASSERT_TRUE(presenter.SendProbe());
    ASSERT_TRUE(WaitFor([&] { return (presenter.Read(), presenter.StationInformations() == 1); }));
    ASSERT_TRUE(presenter.Send(wire::kKeyFrame, std::vector<uint8_t>(16, 0)));
    ASSERT_TRUE(WaitFor([&] { return (presenter.Read(), presenter.Acknowledgements() == 1); }));
    EXPECT_EQ(m_channels->Count(), 1);
    EXPECT_LE(m_channels->Pending(), ChannelList::kPoolSize);
}

} // namespace
