#pragma once
// ConnectionListener: a listening endpoint that hands every incoming connection, as a ByteTransport of its kind,
// to the callback it was given. The plain TCP one is TcpListener; a listener for another transport makes its own
// transports (over the TCP streams it accepts, say) and hands them out the same way. Owning thread: the listener's
// creator accepts, and runs the callback; the transports it hands out belong to that thread too.

#include "common/net/ByteTransport.h"

#include <functional>
#include <memory>
#include <string>

class ConnectionListener {
public:
    // Takes one accepted connection, connected already. A taker that has no place for it shuts its sending down and
    // closes it (or simply destroys it).
    using Accepted = std::function<void(std::unique_ptr<ByteTransport>)>;

    virtual ~ConnectionListener() = default;

    // Binds to port (0: any) on address (null or empty: every local address) and listens with the backlog. 1 on
    // success, 0 with errno when the port cannot be had.
    virtual int Open(unsigned port, const char* address, int backlog) = 0;
    virtual void Close() = 0;
    // The local address and port listened on; 0 when not listening.
    virtual int GetSockName(std::string& address, unsigned& port) const = 0;
};
