#pragma once
// A presenter for station tests: it speaks the wire protocol through the project's own MessageConnection on
// loopback, as that connection's handler, and keeps every message the station sends. Header-only, so only tests
// that use it need Qt's loop: create a QCoreApplication and install QtSocketEventLoop before the first socket.

#include "common/net/MessageConnection.h"
#include "common/net/MessageRecord.h"
#include "common/net/TcpTransport.h"
#include "common/net/WireProtocol.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct ReceivedMessage {
    uint16_t type;
    uint32_t value;
    std::vector<uint8_t> payload;
};

// The handler of its own connection: it keeps every message and notes the close.
class ScriptedPresenter final : public MessageHandler {
public:
    // Connects to the station on 127.0.0.1, from `source` (another loopback address stands for another host).
    bool Start(unsigned port, const char* source = nullptr) {
        return m_tcp.Create(0, source) && (m_tcp.Connect("127.0.0.1", port), true);
    }

    void OnConnectionResult(int) override {}
    bool OnMessage(const MessageRecord& m) override {
        received.push_back(
            {m.header.type, m.header.value, std::vector<uint8_t>(m.Payload(), m.Payload() + m.PayloadLength())});
        return true;
    }
    // Bytes from the station that break the framing close the connection quietly: `closed` stays as it is.
    void OnStreamBroken() override {}
    void OnConnectionClosed(int) override { closed = true; }

    int Connected() const { return m_connection.Connected(); }
    void Close() { m_connection.Close(); }
    int SendMessage(uint16_t type, const void* payload, uint32_t n) {
        return m_connection.SendMessage(type, payload, n);
    }
    // Bytes exactly as given, for streams the project's own sender would never write.
    void SendRaw(const void* bytes, size_t n) { m_tcp.Send(bytes, int(n)); }
    void SendPassword(const std::string& text) { wire::SendPasswordMessage(m_connection, text); }
    void SendProbe() { wire::SendBandwidthProbe(m_connection); }
    void SendFrame(uint16_t type, size_t bytes, uint8_t fill = 7) {
        std::vector<uint8_t> frame(bytes, fill);
        SendMessage(type, frame.data(), uint32_t(frame.size()));
    }
    int Count(uint16_t type) const {
        int n = 0;
        for (const ReceivedMessage& r : received)
            n += r.type == type;
        return n;
    }

    std::vector<ReceivedMessage> received;
    bool closed = false;

private:
    std::unique_ptr<TcpTransport> m_made = std::make_unique<TcpTransport>();
    TcpTransport& m_tcp = *m_made;
    MessageConnection m_connection{*this, std::move(m_made)};
};

// Turns the Qt event loop until done() holds; false after timeoutMs.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Turns the event loop for a while so that anything that would arrive has arrived.
inline void Settle(int ms = 150) {
    WaitFor([] { return false; }, ms);
}

} // namespace testsupport
