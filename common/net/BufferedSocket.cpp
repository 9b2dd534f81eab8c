/*
 * Sends bytes on a non-blocking socket and queues, in order, what it does not take. SendPair tries
 * the socket directly when the queue is empty; otherwise it appends and lets FlushCounting offer
 * the queue. While bytes remain, a write notification is requested, and OnSend flushes again when
 * it comes. The queue is used under one lock; a socket error is noted there and passed to
 * FatalSocketError after the lock is released.
 */
#include "common/net/BufferedSocket.h"

#include <cerrno>
#include <cstring>

namespace {

// EINTR counts too: an interrupted send is tried again at the next write notification, not at
// once.
bool IsWouldBlock(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

} // namespace

BufferedSocket::BufferedSocket(BufferedSocketOwner& owner) : m_owner(owner), m_pending(kPendingReserve) {}

int BufferedSocket::Send(const void* bytes, int count, int) {
    if (!bytes || count < 0)
        return 0;
    return SendPair(bytes, static_cast<size_t>(count), nullptr, 0);
}

int BufferedSocket::SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) {
    const size_t total = firstCount + secondCount;
    size_t removed = 0;
    int fatal = 0;
    bool olderBytesWait;
    {
        std::lock_guard<std::mutex> lock(m_sendBufferLock);
        // Queued bytes must leave first, so while any wait, new ones skip the direct attempt and
        // go behind them.
        olderBytesWait = !m_pending.empty();
        size_t taken = 0;
        if (!olderBytesWait && total > 0) {
            // Nothing waits ahead of these bytes: offer them to the socket as they are and keep only the rest.
            // The outcome is that of appending and flushing, without copying what the socket takes.
            const int sent = StreamSocket::SendPair(first, firstCount, second, secondCount);
            if (sent >= 0) {
                taken = static_cast<size_t>(sent);
                removed = taken;
                m_sendPending.store(taken < total ? 1 : 0);
            } else if (!IsWouldBlock(errno)) {
                fatal = errno;
            }
        }
        if (!fatal && taken < total) {
            // The bound is tested before the queue grows; a total of exactly kPendingLimit is
            // still accepted.
            uint8_t* rest =
                m_pending.size() + (total - taken) > kPendingLimit ? nullptr : m_pending.PrepareAppend(total - taken);
            if (!rest) {
                fatal = ENOBUFS;
            } else {
                // What the socket did not take: the end of `first` (if it stopped there), then `second`.
                const size_t fromFirst = taken < firstCount ? firstCount - taken : 0;
                if (fromFirst > 0)
                    std::memcpy(rest, static_cast<const uint8_t*>(first) + taken, fromFirst);
                // With 17 and 100 bytes and 20 taken, nothing of first is left and 3 bytes of
                // second are skipped, so 97 are kept; with 10 taken, 7 and 100 make 107.
                const size_t skipSecond = taken > firstCount ? taken - firstCount : 0;
                if (secondCount > skipSecond)
                    std::memcpy(rest + fromFirst, static_cast<const uint8_t*>(second) + skipSecond,
                                secondCount - skipSecond);
                m_pending.Commit(total - taken);
                if (!olderBytesWait)
                    RequestWriteNotification();
            }
        }
    }
    if (fatal) {
        FatalSocketError(fatal);
        return 0;
    }
    // FlushCounting locks the same non-recursive mutex, so it must run after the block above.
    // Another thread may flush in between, and removed can then be 0.
    if (olderBytesWait)
        FlushCounting(removed);
    return static_cast<int>(removed);
}

int BufferedSocket::Flush() {
    size_t removed = 0;
    return FlushCounting(removed);
}

int BufferedSocket::FlushCounting(size_t& removed) {
    removed = 0;
    int fatal = 0;
    {
        std::lock_guard<std::mutex> lock(m_sendBufferLock);
        if (m_pending.empty()) {
            m_sendPending.store(0);
            return 1;
        }
        const size_t offered = m_pending.size();
        // The cast to int cannot overflow, since appends keep the queue within kPendingLimit (64
        // MiB).
        const int taken = StreamSocket::Send(m_pending.data(), static_cast<int>(offered));
        if (taken < 0) {
            const int e = errno;
            if (IsWouldBlock(e)) {
                // Every byte stays; the next writability flushes again.
                RequestWriteNotification();
                return 1;
            }
            fatal = e;
        } else {
            m_pending.Consume(static_cast<size_t>(taken));
            removed = static_cast<size_t>(taken);
            const bool left = !m_pending.empty();
            m_sendPending.store(left ? 1 : 0);
            if (left)
                RequestWriteNotification();
        }
    }
    if (fatal) {
        FatalSocketError(fatal);
        return 0;
    }
    return 1;
}

void BufferedSocket::OnSend(int error) {
    if (error != 0) {
        FatalSocketError(error);
        return;
    }
    Flush();
    StreamSocket::OnSend(error);
}

void BufferedSocket::OnConnectionResult(int error) {
    m_owner.OnSocketConnectResult(error);
    StreamSocket::OnConnectionResult(error);
}

void BufferedSocket::FatalSocketError(int error) {
    // The open test comes first, so a closed socket never reaches the claim; when two threads fail
    // together, the claim lets one of them go on.
    if (!IsOpen() || !ClaimCloseNotification())
        return;
    ShutdownSending();
    Close();
    // Posted, so the close handling above never runs under a sender's locks or on a sender's thread.
    PostToOwner([this, error] { OnClose(error); });
}

size_t BufferedSocket::PendingByteCount() const {
    std::lock_guard<std::mutex> lock(m_sendBufferLock);
    return m_pending.size();
}

void BufferedSocket::DiscardPending() {
    std::lock_guard<std::mutex> lock(m_sendBufferLock);
    // Taking the lock keeps the storage from being replaced while a flush is reading from it.
    m_pending.ClearAndShrink(kPendingReserve);
    m_sendPending.store(0);
}
