#pragma once
// PresenterConnection: the presenter's one connection to a station, a MessageConnection plus the presenter's
// reactions to the connect result and to the three messages a station sends (station information 6, frame
// acknowledgement 10, password rejected 11). It links the network to the main window (through the owner
// interface), to the capture thread (frames go out through it as a FrameSink; acknowledgements post its ticks) and
// to the audio thread (ReadyToSend).
//
// Lifecycle: constructed without a socket; CreateAndConnect; the owner's connection-result handler sends the
// handshake (keep-alive on, MarkConnected, password message when asked for, bandwidth probe); closed by OnClose, by
// Close or by a framing violation (which clears the connected flag without OnClose, so the reconnect state stays).
// A closed connection is connected again only through CreateAndConnect, or replaced by a new object.
//
// Threads: notifications, message handling and the handshake on the creating (main) thread; SendFrame from the
// capture thread and SendMessage from the audio thread, serialised by the message lock.

#include "common/net/MessageConnection.h"
#include "presenter/CScrThread.h"
#include "common/capture/CaptureClock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The main window's side (the presenter's lifecycle), called on the main thread.
class PresenterConnectionOwner {
public:
    virtual ~PresenterConnectionOwner() = default;
    // Once per connect attempt when it completes; error 0 on success, else the errno value. The connected flag is
    // set from the error after this returns.
    virtual void OnConnectionResult(int error) = 0;
    // Message type 6; the payload is valid during the call only.
    virtual void OnStationInformation(const uint8_t* payload, size_t length) = 0;
    // Shows the text (key "badpsw") in a message box with an OK button and returns when it is dismissed.
    virtual void ShowBadPassword(const std::string& text) = 0;
    // The connection was lost (peer close, socket error, password rejected): reconnect state 1 if it was 0.
    virtual void OnConnectionLost() = 0;
    // The presenter state's running flag.
    virtual int CaptureRunning() = 0;
    // Thread control message 1329 with parameter 3 to the capture thread.
    virtual void PostCaptureTick() = 0;
};

class PresenterConnection final : public MessageConnection, public FrameSink {
public:
    explicit PresenterConnection(PresenterConnectionOwner& owner, CaptureClock& clock = SystemCaptureClock());
    ~PresenterConnection() override;

    // Forgets whatever an earlier stream left in the buffers, makes a stream socket on any local port, then
    // Connect(address, port). 1 while the connect runs (the result
    // arrives as the owner's OnConnectionResult), 0 when it failed at once (errno says why; EINVAL for a name
    // that does not resolve, and then no result follows).
    int CreateAndConnect(const std::string& address, unsigned port);
    // SO_KEEPALIVE on (and SO_DEBUG where the system allows it; it has no effect here); TCP_NODELAY on.
    void SetKeepAliveOptions();
    void MarkConnected() { SetConnected(1); }
    // 1 when connected and the last flush left nothing unsent: an audio block may go now.
    int ReadyToSend() const { return Connected() && !SendPending(); }
    // Process clock (ms) of the last frame acknowledgement; 0 = none since the connection was made or closed.
    uint32_t LastAcknowledgementTime() const { return m_lastAcknowledgement.load(); }

    // FrameSink, for the capture thread.
    int IsConnected() const override { return Connected(); }
    int SendFrame(uint16_t type, const uint8_t* bytes, uint32_t length) override {
        return SendMessage(type, bytes, length, false, 0);
    }

    void OnReceive(int error) override;
    void OnClose(int error) override;
    void OnConnectionResult(int error) override;

private:
    // false when the connection was closed while handling it, so no further message is taken.
    bool Handle(const MessageRecord& message);

    PresenterConnectionOwner& m_owner;
    CaptureClock& m_clock;
    std::atomic<uint32_t> m_lastAcknowledgement{0};
    bool m_handling = false; // a message handler is running (it may run a nested event loop)
};
