#pragma once
// A presenter for station tests: it speaks the wire protocol through the project's own MessageConnection on
// loopback and keeps every message the station sends. Header-only, so only tests that use it need Qt's loop:
// create a QCoreApplication and install QtSocketEventLoop before the first socket.

#include "common/net/MessageConnection.h"
#include "common/net/MessageRecord.h"
#include "common/net/WireProtocol.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

struct ReceivedMessage {
    uint16_t type;
    uint32_t value;
    std::vector<uint8_t> payload;
};

class ScriptedPresenter : public MessageConnection {
public:
    bool Start(unsigned port) { return Create() && (Connect("127.0.0.1", port), true); }

    void OnReceive(int error) override {
        MessageConnection::OnReceive(error);
        while (const MessageRecord* m = GetNextMessage())
            received.push_back({m->header.type, m->header.value,
                                std::vector<uint8_t>(m->Payload(), m->Payload() + m->PayloadLength())});
    }
    void OnClose(int error) override {
        closed = true;
        MessageConnection::OnClose(error);
    }

    void SendPassword(const std::string& text) { wire::SendPasswordMessage(*this, text); }
    void SendProbe() { wire::SendBandwidthProbe(*this); }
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
inline void Settle(int ms = 150) { WaitFor([] { return false; }, ms); }

} // namespace testsupport
