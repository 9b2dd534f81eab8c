#pragma once
// BufferedSocket: a StreamSocket whose Send never blocks and never writes partially. Every byte the operating
// system does not take at once waits, in order, in the pending send buffer, and goes out when the socket becomes
// writable again. Senders on any thread; flushes never overlap (the send-buffer lock is held across each one, and
// the socket is non-blocking, so the lock is never held while waiting on the network).
//
// The pending send buffer is bounded: a peer that stops reading would otherwise make it grow without end.
// Reaching the bound is a fatal socket error of the connection (ENOBUFS).

#include "common/net/ByteQueue.h"
#include "common/net/StreamSocket.h"

#include <atomic>
#include <cstddef>
#include <mutex>

class BufferedSocket : public StreamSocket {
public:
    static constexpr size_t kPendingReserve = 512000;
    static constexpr size_t kPendingLimit = size_t{64} << 20;

    BufferedSocket();

    // Appends the bytes to the pending send buffer and flushes. Returns how much the flush shrank the buffer (it may
    // count older bytes, or be 0); 0 also for null bytes. Once it returns, the bytes belong to the connection.
    int Send(const void* bytes, int count, int flags = 0) override;
    void OnSend(int error) override;

    // Shut down sending and Close at once; OnClose(error) follows later on the owning thread, outside every lock
    // of the connection. Raised at most once per connection; ignored once the socket is closed.
    virtual void FatalSocketError(int error);

    // Offers the whole pending send buffer to the socket once. 1, or 0 after a fatal error.
    int Flush();
    size_t PendingByteCount() const;
    // 1 while the last flush left bytes unsent.
    int SendPending() const { return m_sendPending.load(); }
    // Drops the bytes not yet transmitted (a connection that is being closed) and storage grown past the reserve.
    void DiscardPending();

protected:
    // Lock order: a subclass's message lock before this one.
    mutable std::mutex m_sendBufferLock;

private:
    int FlushCounting(size_t& removed);

    ByteQueue m_pending;
    std::atomic<int> m_sendPending{0};
};
