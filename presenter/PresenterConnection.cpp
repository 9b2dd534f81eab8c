#include "presenter/PresenterConnection.h"

#include "common/net/WireProtocol.h"

#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

PresenterConnection::PresenterConnection(PresenterConnectionOwner& owner, CaptureClock& clock)
    : m_owner(owner), m_clock(clock) {}

PresenterConnection::~PresenterConnection() = default;

void PresenterConnection::ForgetFrames() {
    m_lastAcknowledgement.store(0);
    m_framesSent.store(0);
    m_framesAcknowledged.store(0);
    m_waitingSince.store(0);
}

int PresenterConnection::SendFrame(uint16_t type, const uint8_t* bytes, uint32_t length) {
    if (!Connected())
        return SendMessage(type, bytes, length, false, 0); // dropped: nothing will be acknowledged
    // Counted before it goes out: on a fast link the acknowledgement can arrive before SendMessage returns, and
    // it must find the frame counted.
    if (m_framesSent.load() == m_framesAcknowledged.load()) {
        const uint32_t now = m_clock.ProcessMs();
        m_waitingSince.store(now ? now : 1);
    }
    m_framesSent.fetch_add(1);
    const int sent = SendMessage(type, bytes, length, false, 0);
    if (!sent)
        m_framesSent.fetch_sub(1);
    return sent;
}

uint32_t PresenterConnection::FramesInFlight() const {
    // Acknowledgements first: they never pass the frames sent, so a count read after them is at least as large,
    // except across ForgetFrames, which starts both over.
    const uint32_t acknowledged = m_framesAcknowledged.load();
    const uint32_t sent = m_framesSent.load();
    return sent > acknowledged ? sent - acknowledged : 0;
}

uint32_t PresenterConnection::WaitingForAcknowledgementSince() const {
    return m_framesSent.load() != m_framesAcknowledged.load() ? m_waitingSince.load() : 0;
}

int PresenterConnection::CreateAndConnect(const std::string& address, unsigned port) {
    ForgetFrames();
    // A connection ended by Close (the acknowledgement watchdog, a framing violation) still holds what the old
    // stream left: part of a message received, part of a frame unsent. Neither belongs to the new stream.
    m_connection.Reset();
    if (!m_connection.Create(0))
        return 0;
    return m_connection.Connect(address.c_str(), port) || errno == EWOULDBLOCK || errno == EINPROGRESS ? 1 : 0;
}

void PresenterConnection::SetKeepAliveOptions() {
    m_connection.SetOption(SOL_SOCKET, SO_DEBUG, 1); // needs privileges on Linux; refused quietly otherwise
    m_connection.SetOption(SOL_SOCKET, SO_KEEPALIVE, 1);
    // Every message goes out as a header and then its payload; without this the payload of a small frame waits
    // for the acknowledgement of the header (Nagle against delayed acknowledgements: 40 ms a frame here).
    m_connection.SetOption(IPPROTO_TCP, TCP_NODELAY, 1);
}

void PresenterConnection::OnConnectionResult(int error) {
    m_owner.OnConnectionResult(error);
}

void PresenterConnection::OnStreamBroken() {
    // Told through the owner's queue, behind the close handling a failed send on another thread may have queued at
    // the same moment (that one is the better reason, and comes first).
    ForgetFrames();
    m_connection.Post([this] { m_owner.OnConnectionBroken(); });
}

bool PresenterConnection::OnMessage(const MessageRecord& message) {
    switch (message.header.type) {
    case wire::kStationInformation:
        m_owner.OnStationInformation(message.Payload(), message.PayloadLength());
        return m_connection.IsOpen();
    case wire::kFrameAcknowledgement: {
        // 0 means "none", so an acknowledgement in the process's first millisecond still counts as one.
        const uint32_t now = m_clock.ProcessMs();
        m_lastAcknowledgement.store(now ? now : 1);
        // Only acknowledgements of frames that were sent count; the wait for the next one starts now.
        uint32_t acknowledged = m_framesAcknowledged.load();
        if (acknowledged != m_framesSent.load())
            m_framesAcknowledged.store(acknowledged + 1);
        m_waitingSince.store(now ? now : 1);
        if (m_owner.CaptureRunning())
            m_owner.PostCaptureTick();
        return true;
    }
    case wire::kPasswordRejected:
        // Nothing more is taken from this station; what the user sees next is the owner's to show.
        m_connection.ShutdownSending();
        m_connection.Close();
        m_connection.DiscardPending();
        ForgetFrames();
        m_owner.OnPasswordRejected();
        return false;
    default: // the keep-alive and anything else: nothing
        return true;
    }
}

void PresenterConnection::OnConnectionClosed(int) {
    ForgetFrames();
    m_owner.OnConnectionLost();
}
