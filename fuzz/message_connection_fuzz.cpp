// Arbitrary byte streams, cut at arbitrary points, through the receive path of a MessageConnection: the bytes go
// into one end of a socket pair and the connection reads them and hands the messages to its handler as it does on
// a read notification.
// (message_stream_fuzz.cpp feeds the framing alone; this one covers the reading around it and the closing.)
// Input layout: byte 0 seeds the cut sizes, the rest is the stream.
//
// Checks: every extracted message has a valid header and exactly its payload; the receive buffer never holds
// more than one incomplete message plus what the last cut delivered; a connection closed by a framing violation
// has nothing buffered and told its handler once; the close handling tells it once.

#include "common/net/MessageConnection.h"
#include "common/net/SocketEvents.h"
#include "common/net/TcpTransport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// No event loop: the target calls OnReceive itself; posted calls run at the end of each input.
class ManualSource final : public SocketEventSource {
public:
    void Watch(int) override {}
    void Unwatch() override {}
    void SetReadInterest(bool) override {}
    void SetWriteInterest(bool) override {}
    void Post(std::function<void()> call) override { posted.push_back(std::move(call)); }
    void Release() override { delete this; }
    std::vector<std::function<void()>> posted;
};

ManualSource* g_lastSource = nullptr;
volatile uint8_t g_sink;

class ManualLoop final : public SocketEventLoop {
public:
    SocketEventSourcePtr CreateSource(SocketEventTarget&) override {
        g_lastSource = new ManualSource;
        return SocketEventSourcePtr(g_lastSource);
    }
};

void Check(bool ok) {
    if (!ok)
        std::abort();
}

// Takes every message the connection hands out and checks it; notes how the stream ended.
class CheckingHandler final : public MessageHandler {
public:
    void OnConnectionResult(int) override {}
    bool OnMessage(const MessageRecord& m) override {
        Check(m.header.IsValid());
        Check(m.PayloadLength() == 0 || m.Payload() != nullptr);
        Check(m.PayloadCapacity() >= m.PayloadLength());
        Check(m.PayloadCapacity() <= MessageHeader::kMaxPayloadLength);
        if (m.PayloadLength() > 0) { // touch both ends of the payload
            g_sink = m.Payload()[0];
            g_sink = m.Payload()[m.PayloadLength() - 1];
        }
        return true;
    }
    void OnStreamBroken() override { ++broken; }
    void OnConnectionClosed(int) override { ++closed; }
    int broken = 0;
    int closed = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ManualLoop loop;
    SocketEventLoop::SetDefault(&loop);
    if (size < 1)
        return 0;
    uint32_t cutState = data[0] * 2654435761u + 1;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    int peer = pair[1];
    {
        CheckingHandler handler;
        auto made = std::make_unique<TcpTransport>();
        TcpTransport& transport = *made;
        MessageConnection connection(handler, std::move(made));
        Check(transport.Attach(pair[0]) == 1);
        ManualSource* source = g_lastSource;
        size_t offset = 0;
        while (offset < length && connection.Connected()) {
            cutState = cutState * 1103515245u + 12345u;
            size_t cut = 1 + (cutState >> 8) % 5000;
            if (cut > length - offset)
                cut = length - offset;
            const ssize_t written = ::send(peer, stream + offset, cut, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (written <= 0)
                break;
            offset += static_cast<size_t>(written);
            connection.OnReceive(0);
            Check(connection.ReceiveBufferedCount() <
                  MessageHeader::kSize + MessageHeader::kMaxPayloadLength + static_cast<size_t>(written));
            // A connection that closed itself did so over the framing, and said so once.
            Check(handler.broken == (connection.Connected() ? 0 : 1));
            if (!connection.Connected())
                Check(connection.ReceiveBufferedCount() == 0);
        }
        // The end of the stream: the peer's orderly close is the socket's OnClose.
        if (data[0] & 1) {
            ::close(peer);
            peer = -1;
            connection.OnReceive(0);
            connection.OnClose(0);
            Check(handler.closed == 1);
            Check(connection.ReceiveBufferedCount() == 0);
            Check(connection.Connected() == 0);
        }
        for (auto& call : source->posted)
            call();
    }
    if (peer >= 0)
        ::close(peer);
    return 0;
}
