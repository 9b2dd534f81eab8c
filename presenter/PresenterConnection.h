#pragma once
// PresenterConnection: the presenter's one connection to a station. It owns a MessageConnection and is its
// handler: the presenter's reactions to the connect result and to the messages a station sends (station
// information 6, frame acknowledgement 10, password rejected 11; and, from a station that answered the hello, its
// hello 20 and its notice 22). It links the network to the main window (through the owner interface), to the
// capture thread (frames go out through it as a FrameSink; acknowledgements post its ticks) and to the audio
// thread (ReadyToSend).
//
// Lifecycle: constructed without a stream; CreateAndConnect; the owner's connection-result handler sends the
// handshake (keep-alive on, BeginHandshake with the hello, password message when asked for, bandwidth probe);
// closed by the peer or a socket failure (a loss), by Close, by a password rejection (no loss: the owner decides)
// or by a framing violation (reported to the owner as a broken connection, whichever layer found it).
// A closed connection is connected again only through CreateAndConnect, or replaced by a new object.
//
// Threads: as MessageConnection.h says. Notifications, message handling and the handshake on the creating (main)
// thread; SendFrame from the capture thread and SendMessage from the audio thread.

#include "common/capture/CaptureClock.h"
#include "common/net/Capabilities.h"
#include "common/net/Cpace.h"
#include "common/net/MessageConnection.h"
#include "common/net/TcpTransport.h"
#include "common/net/TlsTransport.h"
#include "presenter/CScrThread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The main window's side (the presenter's lifecycle), called on the main thread.
class PresenterConnectionOwner {
public:
    virtual ~PresenterConnectionOwner() = default;
    // Once per connect attempt when it completes; error 0 on success, else the errno value. The connected flag is
    // set from the error after this returns.
    virtual void OnConnectionResult(int error) = 0;
    // Message type 6; the payload is valid during the call only.
    virtual void OnStationInformation(const uint8_t* payload, size_t length) = 0;
    // Message type 11: the station refused the password. The connection has been closed already, without a
    // loss (the owner shows the box and what follows).
    virtual void OnPasswordRejected() = 0;
    // The connection was lost (peer close, socket error): reconnect state 1 if it was 0.
    virtual void OnConnectionLost() = 0;
    // The station's bytes broke the framing and the connection was closed: a loss too, reported apart.
    virtual void OnConnectionBroken() = 0;
    // The presenter state's running flag.
    virtual int CaptureRunning() = 0;
    // Posts the tick command (3) to the capture thread.
    virtual void PostCaptureTick() = 0;
    // Message type 22 from a station that answered the hello: why it is about to end the connection. The close
    // follows as a loss; LastStationNotice() keeps the reason until the next connect.
    virtual void OnStationNotice(wire::StationNotice notice) { (void)notice; }
    // The station answered this connection's hello (StationCapabilities() holds what it said).
    virtual void OnStationHello() {}
    // The station refused access with a reason (the access exchange's wrong password or code, or a notice that it
    // asks for what this connection cannot prove). The connection has been closed already, without a loss.
    // `reason` is a station notice code (PakeMessages.h, Capabilities.h). A plain password refusal by default.
    // The probe the access exchange held back went out now.
    virtual void OnHeldProbeSent() {}
    virtual void OnAccessRefused(uint16_t reason) {
        (void)reason;
        OnPasswordRejected();
    }
};

class PresenterConnection final : private MessageHandler, public FrameSink {
public:
    explicit PresenterConnection(PresenterConnectionOwner& owner, CaptureClock& clock = SystemCaptureClock());
    // A connection through TLS: every connect is a TLS handshake with a station whose key `check` accepts
    // (TlsTransport.h); the connection result comes once the handshake is over, a refused key as
    // TlsSession::kRefusedKey.
    PresenterConnection(PresenterConnectionOwner& owner, std::shared_ptr<TlsContext> clientContext,
                        TlsSession::PinCheck check, CaptureClock& clock = SystemCaptureClock());
    ~PresenterConnection() override;

    // Forgets whatever an earlier stream left in the buffers, makes a stream socket on any local port, then
    // Connect(address, port). 1 while the connect runs (the result
    // arrives as the owner's OnConnectionResult), 0 when it failed at once (errno says why; EINVAL for a name
    // that does not resolve, and then no result follows).
    int CreateAndConnect(const std::string& address, unsigned port);
    // SO_KEEPALIVE on (and SO_DEBUG where the system allows it; it has no effect here); TCP_NODELAY on.
    void SetKeepAliveOptions();
    void MarkConnected() { m_connection.SetConnected(1); }
    // 1 when connected and the last flush left nothing unsent: an audio block may go now.
    int ReadyToSend() const { return Connected() && !m_connection.SendPending(); }
    int Connected() const { return m_connection.Connected(); }
    // Ends the connection without close handling (no loss is reported).
    void Close() { m_connection.Close(); }
    // The capability exchange (Capabilities.h). BeginHandshake marks the connection connected and sends this
    // presenter's hello, which must be the first message of every connection: the password message and the probe
    // follow it. A plain station ignores the hello and never answers it.
    void BeginHandshake();
    // The name the hello announces (cut to what may be announced); none by default.
    void SetAnnouncedName(const std::string& name);
    // Whether the hello says this presenter speaks TLS (it does unless told to speak plain only).
    void SetAnnouncesTls(bool on);
    // The connection's stream is a TLS one.
    bool Encrypted() const { return m_tls != nullptr; }
    // True once the station answered this connection's hello: it then takes state messages and may send notices.
    bool StationAnnounced() const { return m_stationAnnounced.load(); }
    // What the station said of itself; version 0, no features and no name until it answered. Main thread.
    const wire::Capabilities& StationCapabilities() const { return m_stationCapabilities; }
    // The codec the frames of this connection are in: SCV2 unless both sides offered another.
    wire::FrameCodec Codec() const;
    // Presenting paused or resumed (the Pause box): told to a station that answered the hello, now or as soon as
    // its answer comes. Main thread.
    void SetPaused(bool paused);
    // The last notice the station sent on this connection; kNone when none. Kept after the connection has closed,
    // until the next CreateAndConnect or BeginHandshake, so the loss that follows can be told apart from a station
    // that stopped.
    wire::StationNotice LastStationNotice() const { return wire::StationNotice(m_stationNotice.load()); }
    bool DisconnectedByOperator() const { return LastStationNotice() == wire::StationNotice::kDisconnectedByOperator; }
    // The operator refused to show this presenter (moderation); the close follows.
    bool RefusedByOperator() const { return LastStationNotice() == wire::kNoticeRefusedByOperator; }
    // The connection itself, for the wire helpers that send on it.
    MessageConnection& Connection() { return m_connection; }
    // A message of the handshake (password, probe) as the lifecycle sends it. Over TLS to a station of the access
    // exchange the password is never sent: it goes into the exchange, and the probe waits until the station has
    // proven that it knows the password value and code (its tag matched). Otherwise as SendMessage.
    void SendHandshake(uint16_t type, const std::vector<uint8_t>& payload);
    // The code shown on the station's projector, for the access exchange of the next connections.
    void SetScreenCode(const std::string& code) { m_screenCode = code; }
    // True once the station proved the access exchange on this connection (always false in plain).
    bool AccessConfirmed() const { return m_accessConfirmed.load(); }
    // As MessageConnection::SendMessage; any thread.
    int SendMessage(uint16_t type, const void* payload, uint32_t n, bool compress = false, uint16_t extra = 0) {
        NoteSent();
        return m_connection.SendMessage(type, payload, n, compress, extra);
    }
    // Process clock (ms) of the last message of any kind from the station (a keep-alive too); 0 before the
    // handshake began. A station of this system sends something every second, so a long silence is a dead link.
    uint32_t LastHeardTime() const { return m_lastHeard.load(); }
    // A keep-alive (type 100) to a station that answered the hello, when nothing went to it for `quietMs`: the
    // station tells a live presenter whose screen stands still from a dead link by that. Only once a frame went
    // out on this connection (before its access, the station takes nothing else). Main thread.
    void KeepAliveIfQuiet(uint32_t quietMs);
    // Process clock (ms) of the last frame acknowledgement; 0 = none since the connection was made or closed.
    uint32_t LastAcknowledgementTime() const { return m_lastAcknowledgement.load(); }
    // Process clock (ms) since which sent frames wait for an acknowledgement: the later of the last
    // acknowledgement and the send that found none waiting. 0 while every frame sent is acknowledged.
    uint32_t WaitingForAcknowledgementSince() const;

    // FrameSink, for the capture thread.
    int IsConnected() const override { return Connected(); }
    int SendFrame(uint16_t type, const uint8_t* bytes, uint32_t length) override;
    uint32_t FramesInFlight() const override;
    bool TakesVideoRegions() const override;
    int SendRegionMessage(uint16_t type, const uint8_t* bytes, uint32_t length) override;
    // Whether the hello offers video regions (the presenter has an encoder for them).
    void SetAnnouncesVideoRegions(bool on);

private:
    PresenterConnection(PresenterConnectionOwner& owner, CaptureClock& clock, std::unique_ptr<ByteTransport> stream);

    // MessageHandler. OnMessage is false when the connection was closed while handling it, so no further message
    // is taken.
    void OnConnectionResult(int error) override;
    bool OnMessage(const MessageRecord& message) override;
    void OnStreamBroken() override;
    void OnConnectionClosed(int error) override;

    PresenterConnectionOwner& m_owner;
    CaptureClock& m_clock;
    void ForgetFrames();
    void ForgetStation();
    void TakeStationHello(const uint8_t* record, size_t length);
    void TakeStationNotice(const uint8_t* payload, size_t length);
    // The access exchange (PakeMessages.h), presenter side.
    bool TakeAccessShare(const uint8_t* payload, size_t length);
    bool TakeAccessConfirmation(const uint8_t* payload, size_t length);
    bool TakeAccessResult(const uint8_t* payload, size_t length);
    void EndRefused(uint16_t reason);
    void EndBroken();
    void ForgetAccess();
    bool AccessExchangeExpected() const;
    void NoteSent() {
        const uint32_t now = m_clock.ProcessMs();
        m_lastSent.store(now ? now : 1);
    }
    void NoteHeard() {
        const uint32_t now = m_clock.ProcessMs();
        m_lastHeard.store(now ? now : 1);
    }

    wire::Capabilities m_capabilities;                  // what the hello says of this presenter
    wire::Capabilities m_stationCapabilities{0, 0, {}}; // what the station's answer said
    bool m_helloSent = false;                           // on this connection
    std::atomic<bool> m_stationAnnounced{false};
    std::atomic<uint16_t> m_stationNotice{0};
    bool m_paused = false;

    std::string m_screenCode;
    std::string m_heldPassword;       // the password the lifecycle gave, kept for the exchange
    std::vector<uint8_t> m_heldProbe; // the probe, held until the station's tag matched
    bool m_probeHeld = false;
    uint8_t m_accessNeeds = 0; // what the station's share asked for
    std::unique_ptr<cpace::Party> m_access;
    std::atomic<bool> m_accessConfirmed{false};

    std::atomic<uint32_t> m_lastAcknowledgement{0};
    std::atomic<uint32_t> m_lastHeard{0}; // any message from the station
    std::atomic<uint32_t> m_lastSent{0};  // any message to it (capture, audio and main thread)
    std::atomic<bool> m_frameSent{false}; // on this connection: the station then takes a keep-alive
    // Frames sent on this connection and acknowledgements for them (never more than were sent), and when the
    // wait for the oldest unacknowledged one began. Written by the capture thread (sent) and the main thread.
    std::atomic<uint32_t> m_framesSent{0};
    std::atomic<uint32_t> m_framesAcknowledged{0};
    std::atomic<uint32_t> m_waitingSince{0};
    // The stream under the connection (which owns it), kept for the connect path: plain TCP or TLS, one of them.
    TcpTransport* m_tcp;
    TlsTransport* m_tls;
    MessageConnection m_connection;
};
