/*
 * Bytes go straight to the socket while the queue is empty; otherwise they join the queue and a
 * flush offers all of it, which keeps the stream in order. Whatever the socket refuses waits for a
 * writability notification, whose OnSend flushes again. Errors that end the connection are noted
 * under the send-buffer lock but raised after it is released.
 */
#include "common/net/BufferedSocket.h"

#include <cerrno>

BufferedSocket::BufferedSocket() : m_pending(kPendingReserve) {}

int BufferedSocket::Send(const void* bytes, int count, int) {
    if (!bytes || count < 0)
        return 0;
    size_t removed = 0;
    int fatal = 0;
    bool olderBytesWait;
    {
        std::lock_guard<std::mutex> lock(m_sendBufferLock);
        const auto* p = static_cast<const uint8_t*>(bytes);
        size_t n = static_cast<size_t>(count);
        // Bytes sent directly while older ones wait would overtake them, so this decides between
        // the direct offer and append-then-flush.
        olderBytesWait = !m_pending.empty();
        if (!olderBytesWait && n > 0) {
            // Nothing waits ahead of these bytes: offer them to the socket as they are and keep only the rest.
            // The outcome is that of appending and flushing, with one copy less.
            const int taken = StreamSocket::Send(p, count);
            if (taken >= 0) {
                removed = static_cast<size_t>(taken);
                // With count 1000 and 600 taken, p moves on by 600 and the other 400 are queued
                // below.
                p += taken;
                n -= removed;
                m_sendPending.store(n > 0 ? 1 : 0);
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                fatal = errno;
            }
        }
        if (!fatal && n > 0) {
            // Part of the bytes may already have gone out, so dropping the rest would leave a gap
            // in the stream; the connection ends instead.
            if (m_pending.size() + n > kPendingLimit || !m_pending.Append(p, n))
                fatal = ENOBUFS;
            else if (!olderBytesWait)
                RequestWriteNotification();
        }
    }
    // FatalSocketError is virtual and the mutex is not recursive: an override that calls
    // DiscardPending or PendingByteCount under the lock would deadlock.
    if (fatal) {
        FatalSocketError(fatal);
        return 0;
    }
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
        // The cast to int cannot overflow, since Send keeps the queue within kPendingLimit, 64
        // MiB.
        const int taken = StreamSocket::Send(m_pending.data(), static_cast<int>(offered));
        if (taken < 0) {
            const int e = errno;
            if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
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

void BufferedSocket::FatalSocketError(int error) {
    // IsOpen comes first, so a call on a closed socket does not use up the claim.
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
    m_pending.ClearAndShrink(kPendingReserve);
    m_sendPending.store(0);
}
