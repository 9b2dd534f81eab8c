#pragma once
// StreamSocket: a non-blocking IPv4 TCP socket whose events arrive as notifications on the thread that created it
// (OnReceive, OnSend, OnConnect, OnClose, OnAccept). It adds a connected flag, connect by name, a connection-result
// notification for the layers above, and an orderly close that always ends the sending direction first.
//
// Results follow the system's rule: 1 for success and 0 for failure, with the reason in errno; Send and Receive
// return the byte count, 0 when the peer has closed (Receive), or -1 with errno (EWOULDBLOCK when the socket cannot
// take or give anything now). Notification error codes are errno values, 0 for none.
//
// Threads: everything but Send, SendPair, Close, Connected and the option calls belongs to the owning thread (the
// creator). Send and SendPair may be called from any thread; Close from another thread ends the sending direction at
// once and leaves the release of the handle to the owning thread. Destroy a socket on its owning thread.

#include "common/net/SocketEvents.h"
#include "common/net/SocketHandle.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class StreamSocket : private SocketEventTarget {
public:
    StreamSocket();
    virtual ~StreamSocket();
    StreamSocket(const StreamSocket&) = delete;
    StreamSocket& operator=(const StreamSocket&) = delete;

    // A fresh socket bound to `port` (0: any) on `address` (null or empty: every local address). A socket that is
    // still open is closed first. Fails with ENOSYS when no event loop is installed.
    int Create(unsigned port = 0, const char* address = nullptr);
    int Listen(int backlog = 5);
    // A dotted IPv4 address is used directly, anything else is resolved to its first IPv4 address. Returns 0 with
    // EWOULDBLOCK while the connect runs; its outcome arrives as OnConnect. A name that cannot be resolved fails at
    // once with EINVAL and no notification follows.
    int Connect(const char* host, unsigned port);
    // Takes the next pending connection of this listening socket into `into` (which becomes connected and owned
    // by the calling thread). 0 when there is none or it cannot be set up.
    int Accept(StreamSocket& into);
    // Takes over an already connected stream socket handle (made non-blocking here), as if it had been accepted.
    int Attach(SocketHandle handle);

    // Connected flag 0, sending direction shut down, socket closed; no notification is raised.
    virtual void Close();
    virtual int Receive(void* buffer, int size, int flags = 0);
    virtual int Send(const void* bytes, int count, int flags = 0);
    // Sends `first` and then `second` in one system call; the byte count taken from both, else as Send.
    virtual int SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount);

    virtual void OnReceive(int error);
    virtual void OnSend(int error);
    virtual void OnConnect(int error);
    // The peer closed the connection or it failed: shut down sending, Close, connected flag 0.
    virtual void OnClose(int error);
    virtual void OnAccept(int error);
    // Raised by OnConnect: connected flag = 1 when error is 0, else 0.
    virtual void OnConnectionResult(int error);

    int Connected() const { return m_connected.load(); }
    void SetConnected(int connected) { m_connected.store(connected); }
    // A handle is held and no Close has been asked for.
    bool IsOpen() const { return m_handle.load() >= 0 && !m_detached.load(); }
    SocketHandle Handle() const { return m_handle.load(); }

    int GetPeerName(std::string& address, unsigned& port) const;
    int GetSockName(std::string& address, unsigned& port) const;
    int SetOption(int level, int name, int value);
    void ShutdownSending();

protected:
    bool OnOwnerThread() const;
    // Runs `call` on the owning thread later, unless the socket is destroyed or re-created before.
    void PostToOwner(std::function<void()> call);
    // Asks for one OnSend once the socket can take bytes again; any thread.
    void RequestWriteNotification();
    // True for the first caller after each Create or Accept: lets one failure be reported once.
    bool ClaimCloseNotification() { return m_closeClaimed.exchange(1) == 0; }

private:
    void OnSocketReadable() override;
    void OnSocketWritable() override;
    bool EnsureEventSource();
    void AdoptHandle(SocketHandle handle);
    int AdoptAccepted(SocketHandle handle);
    void ReleaseHandle();
    // Takes the handle from every sender and closes it, sending direction first.
    void CloseHandle();
    // The handle, or -1 with errno ENOTCONN when there is none.
    SocketHandle ConnectedHandle() const;

    SocketEventSourcePtr m_events;
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0); // lets a notification see that it destroyed us
    std::atomic<std::thread::id> m_owner{};
    mutable std::mutex m_handleLock; // keeps the handle from being closed under a sender on another thread
    std::atomic<SocketHandle> m_handle{kNoSocket};
    std::atomic<unsigned> m_generation{0};
    std::atomic<int> m_connected{0};
    std::atomic<int> m_detached{0};
    std::atomic<int> m_closeClaimed{0};
    std::atomic<int> m_writeArmPosted{0};
    int m_connecting = 0;
    int m_listening = 0;
};
