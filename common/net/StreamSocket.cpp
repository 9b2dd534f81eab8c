/*
 * Opens, connects, accepts and closes a non-blocking TCP handle and turns the event loop's
 * readiness calls into OnReceive, OnSend, OnConnect, OnClose and OnAccept. Create, Accept and
 * Attach all end in AdoptHandle, which starts a new generation and watches the handle;
 * ReleaseHandle undoes that. Readiness comes in through OnSocketReadable and OnSocketWritable,
 * which work out what happened and call the matching notification. Other threads reach the handle
 * under m_handleLock, and work they need done on the owning thread is posted with the generation
 * it belongs to, so a call left over from an earlier handle does nothing.
 */
#include "common/net/StreamSocket.h"

#include "common/net/SocketSystem.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

bool ResolveIPv4(const char* host, unsigned port, sockaddr_in& addr) {
    if (!host || !*host)
        return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host, &addr.sin_addr) == 1)
        return true;
    return socketsystem::ResolveIPv4(host, addr.sin_addr);
}

// An interrupted call counts as "try again": the handle is still good, so it must not lead to
// OnClose.
bool IsWouldBlock(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

} // namespace

StreamSocket::StreamSocket() = default;

StreamSocket::~StreamSocket() {
    // The source goes first, so no notification or posted call can reach a half-destroyed socket.
    if (m_events) {
        m_events->Unwatch();
        m_events.reset();
    }
    CloseHandle();
}

void StreamSocket::CloseHandle() {
    SocketHandle fd;
    {
        std::lock_guard<std::mutex> lock(m_handleLock);
        // Taking the handle out under the lock waits for a Send in progress on another thread and
        // makes later ones find -1. Closing without this could let a sender write to a descriptor
        // number the system has already given to something else.
        fd = m_handle.exchange(-1);
    }
    if (fd >= 0) {
        socketsystem::ShutdownSending(fd);
        socketsystem::CloseSocket(fd);
    }
}

bool StreamSocket::OnOwnerThread() const {
    return m_owner.load() == std::this_thread::get_id();
}

bool StreamSocket::EnsureEventSource() {
    // The source is kept across Create calls, so the owning thread is settled by the first success
    // and does not change when another thread calls later.
    if (m_events)
        return true;
    SocketEventLoop* loop = SocketEventLoop::Default();
    if (loop)
        m_events = loop->CreateSource(*this);
    if (!m_events) {
        errno = ENOSYS;
        return false;
    }
    m_owner.store(std::this_thread::get_id());
    return true;
}

void StreamSocket::AdoptHandle(SocketHandle handle) {
    {
        std::lock_guard<std::mutex> lock(m_handleLock);
        m_handle.store(handle);
    }
    // Posted calls compare this number with the one they were made under. A call posted at
    // generation 3 is dropped once a new handle has made it 4.
    ++m_generation;
    m_detached.store(0);
    m_closeClaimed.store(0);
    // A posted arming call dropped for its old generation never clears this flag itself; left at 1
    // it would block later write requests from other threads.
    m_writeArmPosted.store(0);
    m_connecting = 0;
    m_listening = 0;
    // Watching comes last, so that a notification finds the flags of the new handle and not those
    // of the previous one.
    m_events->Watch(handle);
}

void StreamSocket::ReleaseHandle() {
    // The loop must stop watching before the descriptor is closed, since its number can be reused
    // at once.
    if (m_events)
        m_events->Unwatch();
    CloseHandle();
    m_connecting = 0;
    m_listening = 0;
    m_detached.store(0);
    m_connected.store(0);
}

int StreamSocket::Create(unsigned port, const char* address) {
    if (!EnsureEventSource())
        return 0;
    if (m_handle.load() >= 0)
        ReleaseHandle();
    m_connected.store(0);
    const SocketHandle fd = socketsystem::OpenStream();
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address && *address && inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        socketsystem::CloseSocket(fd);
        errno = EINVAL;
        return 0;
    }
    if (port != 0 || (address && *address)) {
        // A restarted station must be able to listen again while old connections linger in TIME_WAIT.
        socketsystem::AllowRebind(fd);
        if (!socketsystem::Bind(fd, addr)) {
            // Closing may overwrite errno, and the caller needs the reason the bind failed.
            const int e = errno;
            socketsystem::CloseSocket(fd);
            errno = e;
            return 0;
        }
    }
    AdoptHandle(fd);
    return 1;
}

int StreamSocket::Listen(int backlog) {
    const SocketHandle fd = m_handle.load();
    if (fd < 0) {
        errno = ENOTSOCK;
        return 0;
    }
    if (!socketsystem::Listen(fd, backlog))
        return 0;
    m_listening = 1;
    m_events->SetReadInterest(true);
    return 1;
}

int StreamSocket::Connect(const char* host, unsigned port) {
    if (m_handle.load() < 0) {
        errno = ENOTSOCK;
        return 0;
    }
    sockaddr_in addr;
    if (!ResolveIPv4(host, port, addr)) {
        errno = EINVAL;
        return 0;
    }
    // Set before the connect starts, so that the first writability is taken as its outcome and not
    // as a plain OnSend.
    m_connecting = 1;
    const int started = socketsystem::StartConnect(m_handle.load(), addr);
    if (started == 0) {
        // Finished at once; the outcome is still reported through the first writability.
        RequestWriteNotification();
        return 1;
    }
    const int e = errno;
    if (started > 0) {
        RequestWriteNotification();
    } else {
        // Refused before it started: report it the same way as a connect that fails later.
        PostToOwner([this, e] {
            if (!m_connecting)
                return;
            m_connecting = 0;
            OnConnect(e);
        });
    }
    errno = EWOULDBLOCK;
    return 0;
}

int StreamSocket::Accept(StreamSocket& into) {
    const SocketHandle fd = m_handle.load();
    if (fd < 0 || !m_listening) {
        errno = EINVAL;
        return 0;
    }
    const SocketHandle accepted = socketsystem::AcceptConnection(fd);
    if (accepted < 0)
        return 0;
    // Until adoption succeeds nobody else owns the accepted handle, so a failure has to close it
    // here.
    if (!into.AdoptAccepted(accepted)) {
        socketsystem::CloseSocket(accepted);
        return 0;
    }
    return 1;
}

// On failure the handle is not closed and stays the caller's; on success this socket owns it.
int StreamSocket::Attach(SocketHandle handle) {
    if (handle < 0) {
        errno = EBADF;
        return 0;
    }
    if (!socketsystem::SetNonBlocking(handle))
        return 0;
    return AdoptAccepted(handle);
}

int StreamSocket::AdoptAccepted(SocketHandle handle) {
    if (!EnsureEventSource())
        return 0;
    if (m_handle.load() >= 0)
        ReleaseHandle();
    AdoptHandle(handle);
    m_events->SetReadInterest(true);
    m_connected.store(1);
    return 1;
}

void StreamSocket::Close() {
    m_connected.store(0);
    if (!m_events || OnOwnerThread()) {
        ReleaseHandle();
        return;
    }
    // The owning thread's notifiers still watch the handle, so only the owning thread may release it; the peer
    // sees the end of the stream now.
    ShutdownSending();
    // From now on IsOpen is false and readiness is ignored, although the handle is still held
    // until the owning thread runs the posted call.
    m_detached.store(1);
    const unsigned generation = m_generation.load();
    m_events->Post([this, generation] {
        // If the owning thread has already put a new handle in place, releasing now would close
        // the wrong connection.
        if (m_generation.load() == generation)
            ReleaseHandle();
    });
}

SocketHandle StreamSocket::ConnectedHandle() const {
    const SocketHandle fd = m_handle.load();
    if (fd < 0)
        errno = ENOTCONN;
    return fd;
}

// Takes no lock: the handle is released on the owning thread, which is also the one that reads.
int StreamSocket::Receive(void* buffer, int size, int flags) {
    const SocketHandle fd = ConnectedHandle();
    if (fd < 0)
        return -1;
    if (size <= 0)
        return 0;
    return static_cast<int>(socketsystem::Receive(fd, buffer, static_cast<size_t>(size), flags));
}

int StreamSocket::Send(const void* bytes, int count, int flags) {
    // Held across the system call, not just while the handle is read, because CloseHandle must not
    // close it in between.
    std::lock_guard<std::mutex> lock(m_handleLock);
    const SocketHandle fd = ConnectedHandle();
    if (fd < 0)
        return -1;
    if (count <= 0)
        return 0;
    return static_cast<int>(socketsystem::Send(fd, bytes, static_cast<size_t>(count), flags));
}

int StreamSocket::SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) {
    std::lock_guard<std::mutex> lock(m_handleLock);
    const SocketHandle fd = ConnectedHandle();
    if (fd < 0)
        return -1;
    constexpr size_t kMost = INT_MAX;
    // Subtracting instead of adding keeps the check from wrapping around. With firstCount
    // 2147483647 and secondCount 1 the room left is 0, so the call fails with EMSGSIZE; the total
    // must fit the int result.
    if (firstCount > kMost || secondCount > kMost - firstCount) {
        errno = EMSGSIZE;
        return -1;
    }
    if (firstCount + secondCount == 0)
        return 0;
    return static_cast<int>(socketsystem::SendTwo(fd, first, firstCount, second, secondCount));
}

// Takes m_handleLock, which is not recursive, so it must not be called with that lock held.
void StreamSocket::ShutdownSending() {
    std::lock_guard<std::mutex> lock(m_handleLock);
    const SocketHandle fd = m_handle.load();
    if (fd >= 0)
        socketsystem::ShutdownSending(fd);
}

void StreamSocket::OnReceive(int) {}

void StreamSocket::OnSend(int) {}

// The connected flag is set through OnConnectionResult, so an override that does not call this
// base version must see to the flag itself.
void StreamSocket::OnConnect(int error) {
    OnConnectionResult(error);
}

void StreamSocket::OnClose(int) {
    ShutdownSending();
    Close();
    m_connected.store(0);
}

void StreamSocket::OnAccept(int) {}

void StreamSocket::OnConnectionResult(int error) {
    m_connected.store(error == 0 ? 1 : 0);
}

int StreamSocket::GetPeerName(std::string& address, unsigned& port) const {
    const SocketHandle fd = m_handle.load();
    return fd >= 0 && socketsystem::AddressOf(fd, true, address, port) ? 1 : 0;
}

int StreamSocket::GetSockName(std::string& address, unsigned& port) const {
    const SocketHandle fd = m_handle.load();
    return fd >= 0 && socketsystem::AddressOf(fd, false, address, port) ? 1 : 0;
}

int StreamSocket::SetOption(int level, int name, int value) {
    std::lock_guard<std::mutex> lock(m_handleLock);
    const SocketHandle fd = m_handle.load();
    if (fd < 0) {
        errno = ENOTSOCK;
        return 0;
    }
    return socketsystem::SetIntOption(fd, level, name, value) ? 1 : 0;
}

void StreamSocket::PostToOwner(std::function<void()> call) {
    if (!m_events)
        return;
    const unsigned generation = m_generation.load();
    m_events->Post([this, generation, call = std::move(call)] {
        if (m_generation.load() == generation)
            call();
    });
}

void StreamSocket::RequestWriteNotification() {
    if (!m_events || !IsOpen())
        return;
    if (OnOwnerThread()) {
        m_events->SetWriteInterest(true);
        return;
    }
    // Many senders may ask before the owning thread gets to run; the first one posts and the rest
    // rely on that call.
    if (m_writeArmPosted.exchange(1))
        return;
    PostToOwner([this] {
        // Cleared before arming, so a request made from here on posts again instead of being lost.
        m_writeArmPosted.store(0);
        if (IsOpen())
            m_events->SetWriteInterest(true);
    });
}

void StreamSocket::OnSocketReadable() {
    const SocketHandle fd = m_handle.load();
    if (fd < 0 || m_detached.load())
        return;
    if (m_listening) {
        OnAccept(0);
        return;
    }
    // Data, the end of the stream or a failure: a one-byte peek tells them apart without consuming anything.
    const long r = socketsystem::PeekByte(fd);
    if (r > 0) {
        OnReceive(0);
        return;
    }
    // A peek of 0 is the peer's orderly end and is reported as error 0; errno has meaning only
    // after a negative result.
    const int e = r == 0 ? 0 : errno;
    if (r < 0 && IsWouldBlock(e))
        return;
    // An ended stream stays readable, so interest goes off before the handler runs. OnClose comes
    // last because an override may destroy this object.
    m_events->SetReadInterest(false);
    OnClose(e);
}

void StreamSocket::OnSocketWritable() {
    const SocketHandle fd = m_handle.load();
    if (fd < 0 || m_detached.load())
        return;
    // One OnSend per request: writability is level-triggered and would otherwise repeat without end.
    m_events->SetWriteInterest(false);
    if (m_connecting) {
        m_connecting = 0;
        // Writability says the connect has finished, not that it succeeded; the socket's pending
        // error tells which.
        const int error = socketsystem::PendingError(fd);
        if (error != 0) {
            OnConnect(error);
            return;
        }
        m_events->SetReadInterest(true);
        // The connect handler may close the socket or even destroy it.
        const std::weak_ptr<int> alive = m_lifetime;
        OnConnect(0);
        if (!alive.expired() && IsOpen())
            OnSend(0);
        return;
    }
    OnSend(0);
}
