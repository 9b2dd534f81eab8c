#pragma once
// BufferedSocket: a StreamSocket whose Send never blocks and never writes partially. Every byte the operating
// system does not take at once waits, in order, in the pending send buffer, and goes out when the socket becomes
// writable again. Senders on any thread; flushes never overlap (the send-buffer lock is held across each one, and
// the socket is non-blocking, so the lock is never held while waiting on the network).
//
// The socket is not subclassed: what it has to tell goes to the BufferedSocketOwner it is given, on the owning
// thread (the TcpTransport that holds it, which hands it on to the connection).
//
// The pending send buffer is bounded: a peer that stops reading would otherwise make it grow without end.
// Reaching the bound is a fatal socket error of the connection (ENOBUFS).

#include "common/net/ByteQueue.h"
#include "common/net/StreamSocket.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

// What a BufferedSocket tells the object that owns it. Every call comes on the owning thread, outside the
// send-buffer lock.
class BufferedSocketOwner {
public:
    // Bytes have arrived (error 0), or the socket failed (errno value).
    virtual void OnSocketReceive(int error) = 0;
    // A connect attempt completed: 0, or the errno value. The connected flag is set from it after this returns.
    virtual void OnSocketConnectResult(int error) = 0;
    // The peer closed the connection, or it failed (a send on any thread included): 0 or the errno value.
    virtual void OnSocketClose(int error) = 0;

protected:
    ~BufferedSocketOwner() = default;
};

class BufferedSocket final : public StreamSocket {
public:
    static constexpr size_t kPendingReserve = 512000;
    static constexpr size_t kPendingLimit = size_t{64} << 20;

    explicit BufferedSocket(BufferedSocketOwner& owner);

    // Appends the bytes to the pending send buffer and flushes. Returns how much the flush shrank the buffer (it may
    // count older bytes, or be 0); 0 also for null bytes. Once it returns, the bytes belong to the connection.
    int Send(const void* bytes, int count, int flags = 0) override;
    // As Send with `first` and then `second` back to back: nothing another sender writes comes between them. When
    // nothing waits, both are offered to the socket as they are, in one system call, and only the rest is kept.
    int SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) override;
    // Lets `write` put up to `room` bytes straight into the end of the pending send buffer, then flushes as Send
    // does. `write` is given the room and returns how many bytes it wrote, or a negative value to drop them; it
    // runs under the send-buffer lock, so it must not send. False, with nothing changed, when the room could not
    // be had or `write` dropped its bytes; true when they were kept (or sent), and also when they would have taken
    // the buffer past its bound (the fatal error, as in Send).
    template <class Write> bool SendWrittenInPlace(size_t room, Write&& write);

    // Shut down sending and Close at once; the owner's OnSocketClose(error) follows later on the owning thread,
    // outside every lock. Raised at most once per connection; ignored once the socket is closed.
    void FatalSocketError(int error);

    // Offers the whole pending send buffer to the socket once. 1, or 0 after a fatal error.
    int Flush();
    size_t PendingByteCount() const;
    // 1 while the last flush left bytes unsent.
    int SendPending() const { return m_sendPending.load(); }
    // Drops the bytes not yet transmitted (a connection that is being closed) and storage grown past the reserve.
    void DiscardPending();

    // Runs `call` on the owning thread later, unless the socket is destroyed or re-created before.
    void Post(std::function<void()> call) { PostToOwner(std::move(call)); }

    void OnReceive(int error) override { m_owner.OnSocketReceive(error); }
    void OnSend(int error) override;
    void OnClose(int error) override { m_owner.OnSocketClose(error); }
    void OnConnectionResult(int error) override;

private:
    int FlushCounting(size_t& removed);

    BufferedSocketOwner& m_owner;
    mutable std::mutex m_sendBufferLock;
    ByteQueue m_pending;
    std::atomic<int> m_sendPending{0};
};

template <class Write> bool BufferedSocket::SendWrittenInPlace(size_t room, Write&& write) {
    bool overBound;
    {
        std::lock_guard<std::mutex> lock(m_sendBufferLock);
        uint8_t* at = m_pending.PrepareAppend(room);
        if (!at)
            return false;
        const auto written = write(at);
        if (written < 0)
            return false;
        overBound = m_pending.size() + static_cast<size_t>(written) > kPendingLimit;
        if (!overBound)
            m_pending.Commit(static_cast<size_t>(written));
    }
    if (overBound)
        FatalSocketError(ENOBUFS);
    else
        Flush();
    return true;
}
