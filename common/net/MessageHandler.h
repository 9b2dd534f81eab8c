#pragma once
// MessageHandler: what a MessageConnection tells the protocol on top of it. The connection reads, cuts the stream
// into messages and hands each whole one to its handler; the handler decides what a message means and may send
// on the connection it was given. All calls come on the connection's owning thread (MessageConnection.h has the
// thread rules).

#include <cstdint>

class MessageRecord;
struct MessageHeader;

class MessageHandler {
public:
    virtual ~MessageHandler() = default;

    // Once per connect attempt when it completes: 0 on success, else the errno value. The connected flag is set
    // from the error after this returns.
    virtual void OnConnectionResult(int error) = 0;
    // A receive pass: OnReceiveBegin after the read, then the messages, then OnReceiveEnd. Begin and end come for
    // every pass, also one whose read failed (the connection is then closed and no message comes).
    virtual void OnReceiveBegin() {}
    virtual void OnReceiveEnd() {}
    // Asked before each message is taken out of the stream: false leaves it, and all behind it, buffered for a
    // later pass.
    virtual bool ReadyForMessage() { return true; }
    // Asked once for each message as soon as its header is in, when it is the next message this handler will be
    // given (every message before it has been handled), before its payload is read: false ends the connection as a
    // framing violation (OnStreamBroken), with no more of that message buffered. Called with the connection's
    // receive lock held: it may only look at the handler's own state, never send or call the connection.
    virtual bool AcceptsHeader(const MessageHeader& header) {
        (void)header;
        return true;
    }
    // One whole message; the record and its payload are valid during the call only. False takes no further
    // message in this receive pass (the handler closed the connection, or it wants nothing more from this peer).
    virtual bool OnMessage(const MessageRecord& message) = 0;
    // The peer's bytes broke the framing during a receive pass and the connection closed itself; no
    // OnConnectionClosed follows for it.
    virtual void OnStreamBroken() = 0;
    // The peer closed the connection or it failed. The connection has stopped sending and dropped its pending
    // bytes already; its buffers are reset after this returns.
    virtual void OnConnectionClosed(int error) = 0;
};
