#pragma once
// A station's end of one presenter connection, as raw bytes on loopback: a listening socket, one accepted
// presenter, whole messages read from it while the test's Qt event loop runs (the presenter's sockets live there)
// and messages written to it. Tests of the presenter's connection script the station's side with it.

#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/RelaySockets.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

struct StationSideMessage {
    MessageHeader header;
    std::vector<uint8_t> payload;
};

class ScriptedStation {
public:
    using Bytes = std::vector<uint8_t>;

    ScriptedStation() {
        int listening = 0;
        m_listen = ListenOnLoopback(&listening);
        port = unsigned(listening);
    }
    ~ScriptedStation() {
        Drop();
        ::close(m_listen);
    }
    ScriptedStation(const ScriptedStation&) = delete;
    ScriptedStation& operator=(const ScriptedStation&) = delete;

    // Takes the next presenter, forgetting what an earlier one left unread.
    bool Accept() {
        return PumpUntil([&] {
            pollfd p{m_listen, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0)
                return false;
            m_peer = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            m_buffer.clear();
            m_ended = false;
            return m_peer >= 0;
        });
    }

    // The next whole message, pumping the event loop meanwhile; none when the time runs out or the presenter
    // ended the stream.
    std::optional<StationSideMessage> Next(int timeoutMs = 10000) {
        std::optional<StationSideMessage> result;
        PumpUntil(
            [&] {
                Fill();
                if (m_buffer.size() < MessageHeader::kSize)
                    return m_ended;
                StationSideMessage m;
                m.header = MessageHeader::Decode(m_buffer.data());
                const size_t total = MessageHeader::kSize + m.header.payloadLength;
                if (m_buffer.size() < total)
                    return m_ended;
                m.payload.assign(m_buffer.begin() + MessageHeader::kSize, m_buffer.begin() + long(total));
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(total));
                result = std::move(m);
                return true;
            },
            timeoutMs);
        return result;
    }

    // Every message that arrives within the time.
    std::vector<StationSideMessage> Collect(int ms) {
        std::vector<StationSideMessage> all;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            if (auto m = Next(int(std::max<qint64>(1, ms - timer.elapsed()))))
                all.push_back(std::move(*m));
        return all;
    }

    void Send(uint16_t type, const Bytes& payload) {
        Bytes b(MessageHeader::kSize);
        MessageHeader::Make(type, uint32_t(payload.size()), 0, uint32_t(payload.size()), 0).Encode(b.data());
        b.insert(b.end(), payload.begin(), payload.end());
        SendRaw(b);
    }
    void SendRaw(const Bytes& b) { ASSERT_EQ(::send(m_peer, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
    void Acknowledge() { Send(wire::kFrameAcknowledgement, {'O', 'L'}); }
    void SendStationInformation() {
        const auto info = wire::BuildStationInformation({1024, 768, 0});
        Send(wire::kStationInformation, Bytes(info.begin(), info.end()));
    }
    void Drop() {
        if (m_peer >= 0)
            ::close(m_peer);
        m_peer = -1;
    }
    bool Ended() {
        Fill();
        return m_ended;
    }

    unsigned port = 0;

private:
    void Fill() {
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(m_peer, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                m_ended = true;
                return;
            }
            if (n < 0)
                return;
            m_buffer.insert(m_buffer.end(), chunk, chunk + n);
        }
    }

    int m_listen = -1;
    int m_peer = -1;
    Bytes m_buffer;
    bool m_ended = false;
};

} // namespace testsupport
