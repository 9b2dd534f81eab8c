#pragma once
// ByteTransport: the byte stream under a MessageConnection. The connection frames messages; a transport only moves
// bytes, in order, both ways, and says what happens to it. The plain TCP stream is TcpTransport; a transport that
// wraps a stream (an encrypted session, a WebSocket) is one more class with these calls, made by its own listener
// (ConnectionListener.h) or connect path.
//
// Results follow the system's rule, as StreamSocket's do: Receive returns the byte count, 0 when the peer has closed,
// or -1 with errno (EWOULDBLOCK when nothing can be had now). A sender never blocks and never writes partially:
// every byte a send is given belongs to the transport once the call returns, and what the network cannot take yet
// waits, in order, in the transport's pending send buffer. That buffer is bounded; reaching the bound (or any send
// failure) is a fatal error of the transport: it shuts down sending, closes, and tells its owner OnTransportClose
// later, on the owning thread.
//
// OnTransportReceive says bytes can be had; the owner reads until Receive has none, but may stop early (a full
// receive buffer) and count on the event coming again while bytes wait. A transport that holds received bytes of
// its own (decrypted, unwrapped) that no socket readiness stands for any more must raise the event again itself
// (a posted call) while it holds some.
//
// Threads:
//   - The owning thread (the one that created or accepted the transport) runs every event of the owner and the
//     close handling; SetOwner, Receive and DiscardPending belong to it.
//   - Every other call may come from any thread, and does: the presenter sends frames from its capture thread and
//     audio from its audio thread while the owning thread receives, and a sender closes the stream when a send
//     fails. So a transport is entered by sender threads and by the owning thread at the same time, and must make
//     that safe. Close from another thread ends the sending direction at once and leaves the release of the
//     stream to the owning thread.
//   - ONE LOCK OVER BOTH DIRECTIONS: a transport that keeps state shared by both directions (an encrypted session:
//     its record layer, its key updates and alerts; a WebSocket's control frames) serialises every call that
//     touches that state — every receive, every send, the shutdown and the close, and its own flushes and
//     handshake steps — under one session lock. Two directions with locks of their own are allowed only where
//     they share nothing (the plain TCP transport: the kernel keeps its two directions apart, so it has a
//     send-buffer lock and reads without one).
//   - The owner's events and posted calls run outside every lock of the transport, so an owner may send or
//     receive from inside them. The write callback of SendWrittenInPlace runs under the send lock (the session
//     lock, where there is one): it must not call the transport.
//   - Destroy a transport on its owning thread; no event reaches its owner after that.

#include "common/net/PeerIdentity.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

// What a transport tells the object that owns it (the connection). Every call comes on the owning thread, outside
// the transport's locks.
class ByteTransportOwner {
public:
    // Bytes have arrived (error 0), or the transport failed (errno value).
    virtual void OnTransportReceive(int error) = 0;
    // A connect attempt completed: 0, or the errno value. The connected flag is set from it after this returns.
    virtual void OnTransportConnectResult(int error) = 0;
    // The peer closed the stream, or it failed (a send on any thread included): 0 or the errno value.
    virtual void OnTransportClose(int error) = 0;

protected:
    ~ByteTransportOwner() = default;
};

// A callable that writes bytes into room it is given (the end of a pending send buffer), without owning it: the
// caller's lambda stays where it is, and calling it costs one indirect call.
class InPlaceWriter {
public:
    // The callable must outlive the call it is handed to (a lambda written in the call does).
    template <class Write, class = std::enable_if_t<!std::is_same_v<std::decay_t<Write>, InPlaceWriter>>>
    InPlaceWriter(Write&& write) // NOLINT(google-explicit-constructor): made where the lambda is handed over
        : m_context(const_cast<void*>(static_cast<const void*>(std::addressof(write)))),
          m_call([](void* context, uint8_t* at) -> long {
              return (*static_cast<std::remove_reference_t<Write>*>(context))(at);
          }) {}
    // How many bytes were written at `at`, or a negative value to drop them.
    long operator()(uint8_t* at) const { return m_call(m_context, at); }

private:
    void* m_context;
    long (*m_call)(void*, uint8_t*);
};

class ByteTransport {
public:
    virtual ~ByteTransport() = default;

    // Where the events go from now on; null drops them. Owning thread; the connection sets itself when it takes
    // the transport, before the owning thread delivers anything.
    virtual void SetOwner(ByteTransportOwner* owner) = 0;

    // Up to `size` bytes of the stream, as the header says. Owning thread.
    virtual int Receive(void* buffer, int size) = 0;
    // Queues the bytes and sends what the network takes now. Returns how much the pending send buffer shrank (it
    // may count older bytes, or be 0); 0 also for null bytes.
    virtual int Send(const void* bytes, int count) = 0;
    // As Send with `first` and then `second` back to back: nothing another sender writes comes between them. When
    // nothing waits, both are offered to the network as they are and only the rest is copied.
    virtual int SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) = 0;
    // Lets `write` put up to `room` bytes straight into the end of the pending send buffer, then sends as Send
    // does. False, with nothing changed, when the room could not be had or `write` dropped its bytes; true when
    // they were kept (or sent), and also when they would have taken the buffer past its bound (the fatal error).
    virtual bool SendWrittenInPlace(size_t room, InPlaceWriter write) = 0;

    // Ends the sending direction: the peer sees the end of the stream once what is pending has gone.
    virtual void ShutdownSending() = 0;
    // Connected flag 0, sending direction shut down, stream closed; no event is raised.
    virtual void Close() = 0;
    // Shut down sending and Close at once; the owner's OnTransportClose(error) follows later on the owning thread.
    // At most once per connection; ignored once the transport is closed. Any thread.
    virtual void FatalError(int error) = 0;
    // Drops the bytes not yet sent (a connection that is being closed). Owning thread.
    virtual void DiscardPending() = 0;

    virtual int Connected() const = 0;
    virtual void SetConnected(int connected) = 0;
    // A stream is held and no Close has been asked for.
    virtual bool IsOpen() const = 0;
    virtual size_t PendingByteCount() const = 0;
    // 1 while the last send left bytes unsent.
    virtual int SendPending() const = 0;

    // Runs `call` on the owning thread later, unless the transport is destroyed or its stream replaced before.
    virtual void Post(std::function<void()> call) = 0;
    // A socket option of the TCP socket under the transport (every transport here runs over one); 1 on success.
    virtual int SetOption(int level, int name, int value) = 0;
    // Who is at the other end; unknown (address 0) when there is no stream.
    virtual PeerIdentity Peer() const = 0;
};
