#pragma once
// A presenter-side peer over a plain socket to 127.0.0.1, for tests that drive a station program from outside:
// it sends well-formed messages or any bytes at all, reads without waiting, and counts what the station answers.
// No event loop; header-only. Sends never block for long (a station that stops reading fails the send).

#include "common/net/MessageHeader.h"
#include "common/net/WireProtocol.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class WirePeer {
public:
    WirePeer() = default;
    ~WirePeer() { Close(); }
    WirePeer(const WirePeer&) = delete;
    WirePeer& operator=(const WirePeer&) = delete;

    // source: a loopback address (such as "127.0.0.5") to connect from, standing for another host.
    bool Connect(int port, const char* source = nullptr) {
        Close();
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        timeval limit{5, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
                return false;
        }
        m_closed = false;
        m_in.clear();
        m_acks = m_infos = m_rejections = m_keepAlives = 0;
        return connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    void Close() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    // A hard close: the station sees a reset instead of an orderly end.
    void Abort() {
        if (m_fd < 0)
            return;
        linger hard{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }
    int Fd() const { return m_fd; }

    bool SendBytes(const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t put = send(m_fd, p, n, MSG_NOSIGNAL);
            if (put <= 0)
                return false;
            p += put;
            n -= size_t(put);
        }
        return true;
    }
    bool SendBytes(const std::vector<uint8_t>& bytes) { return SendBytes(bytes.data(), bytes.size()); }
    // As much as the socket takes at once, without waiting: for floods. -1 when the connection is gone.
    ssize_t SendSome(const uint8_t* p, size_t n) {
        const ssize_t put = send(m_fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return put;
    }

    static std::vector<uint8_t> Header(uint16_t type, uint32_t payloadLength, uint8_t compressed, uint32_t value) {
        std::vector<uint8_t> out(MessageHeader::kSize);
        MessageHeader::Make(type, payloadLength, compressed, value, 0).Encode(out.data());
        return out;
    }
    static std::vector<uint8_t> Message(uint16_t type, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> out = Header(type, uint32_t(payload.size()), 0, uint32_t(payload.size()));
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    bool Send(uint16_t type, const std::vector<uint8_t>& payload) { return SendBytes(Message(type, payload)); }

    bool SendProbe() { return Send(wire::kBandwidthProbe, wire::BuildBandwidthProbe()); }
    bool SendPassword(std::string_view text) {
        const auto field = wire::BuildPasswordMessage(text);
        return Send(wire::kPasswordMessage, std::vector<uint8_t>(field.begin(), field.end()));
    }
    // Probe, then waits for the station information.
    bool Handshake(int timeoutMs = 5000) {
        return SendProbe() && PollFor([&] { return Read(), m_infos > 0 || m_closed; }, timeoutMs) && m_infos > 0;
    }
    // The same, and the station information it brought taken apart into *info.
    bool Handshake(wire::StationInformation& info, int timeoutMs = 5000) {
        return Handshake(timeoutMs) && wire::ParseStationInformation(m_info.data(), m_info.size(), info);
    }

    // Reads what has arrived without waiting, takes the messages apart; notes an end of the connection.
    void Read() {
        if (m_fd < 0)
            return;
        uint8_t buf[16384];
        for (;;) {
            const ssize_t got = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                m_closed = true;
                break;
            }
            if (got < 0)
                break;
            m_in.insert(m_in.end(), buf, buf + got);
        }
        size_t at = 0;
        while (m_in.size() - at >= MessageHeader::kSize) {
            const MessageHeader h = MessageHeader::Decode(m_in.data() + at);
            if (m_in.size() - at < MessageHeader::kSize + h.payloadLength)
                break;
            const uint8_t* payload = m_in.data() + at + MessageHeader::kSize;
            switch (h.type) {
            case wire::kStationInformation:
                ++m_infos;
                m_info.assign(payload, payload + h.payloadLength);
                break;
            case wire::kFrameAcknowledgement:
                ++m_acks;
                break;
            case wire::kPasswordRejected:
                ++m_rejections;
                break;
            case wire::kKeepAlive:
                ++m_keepAlives;
                break;
            default:
                break;
            }
            at += MessageHeader::kSize + h.payloadLength;
        }
        m_in.erase(m_in.begin(), m_in.begin() + long(at));
    }

    // True once the station has ended the connection (read to the end or reset).
    bool ClosedByStation(int timeoutMs) {
        return PollFor([&] { return Read(), m_closed; }, timeoutMs);
    }
    int Acknowledgements() { return Read(), m_acks; }
    int StationInformations() { return Read(), m_infos; }
    int Rejections() { return Read(), m_rejections; }
    const std::vector<uint8_t>& Information() const { return m_info; }
    bool Closed() const { return m_closed; }

private:
    int m_fd = -1;
    bool m_closed = false;
    std::vector<uint8_t> m_in;
    std::vector<uint8_t> m_info;
    int m_acks = 0, m_infos = 0, m_rejections = 0, m_keepAlives = 0;
};

} // namespace testsupport
