/*
 * Carries plain bytes over TLS by moving records between a TlsSession, which never touches a
 * socket, and the TcpTransport that does. Socket readiness arrives as the stream's events: while
 * m_handshaking is set they step the handshake, afterwards they are passed to the owner, whose
 * Receive pulls records in and decrypts them. What the session writes, whether handshake, data or
 * alert, leaves through FlushLocked under m_session. Owner events are raised with that lock
 * released, because the mutex is not recursive and the owner's handler may call straight back in.
 */
#include "common/net/TlsTransport.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// An interrupted read counts as an empty socket: the handshake loop stops without failing and goes
// on at the next receive event.
bool IsWouldBlock(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

} // namespace

TlsTransport::TlsTransport(std::shared_ptr<TlsContext> context, std::unique_ptr<TcpTransport> tcp)
    : m_context(std::move(context)), m_tcp(std::move(tcp)) {
    // From here the stream's events come to this object's private handlers, which decide what the
    // outer owner hears.
    m_tcp->SetOwner(this);
}

TlsTransport::TlsTransport(std::shared_ptr<TlsContext> clientContext, TlsSession::PinCheck check)
    : TlsTransport(std::move(clientContext), std::make_unique<TcpTransport>()) {
    // Kept as a member and copied into each session, because every Connect makes a new one.
    m_check = std::move(check);
}

TlsTransport::~TlsTransport() {
    m_tcp->SetOwner(nullptr);
}

std::unique_ptr<TlsTransport> TlsTransport::Server(std::shared_ptr<TlsContext> context,
                                                   std::unique_ptr<TcpTransport> tcp) {
    if (!context || !context->IsServer() || !tcp)
        return nullptr;
    // Tried before the transport takes the stream over. On a null return the accepted stream is
    // destroyed with the parameter, so the caller cannot try again with it.
    auto session = std::make_unique<TlsSession>(context, TlsSession::Role::kServer);
    if (!session->Valid())
        return nullptr;
    std::unique_ptr<TlsTransport> made(new TlsTransport(std::move(context), std::move(tcp)));
    made->m_tls = std::move(session);
    made->m_handshaking = true;
    // The client's hello waits in the socket already; its readiness starts the handshake.
    return made;
}

int TlsTransport::Connect(const char* host, unsigned port) {
    // A session serves one handshake, so each attempt gets its own. It replaces the former one
    // only once it is valid; until then the earlier state stays as it was.
    auto session = std::make_unique<TlsSession>(m_context, TlsSession::Role::kClient, m_check);
    if (!session->Valid()) {
        errno = EINVAL;
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_session);
        m_tls = std::move(session);
        m_handshaking = true;
        m_ended = false;
        m_endError = 0;
        m_closeNotifySent = false;
    }
    m_connected.store(0);
    // EndAttempt leaves this flag true; without the reset, a close after a second, successful
    // attempt would never be told.
    m_closeTold.store(false);
    m_receivePosted.store(false);
    if (!m_tcp->Create())
        return 0;
    return m_tcp->Connect(host, port);
}

bool TlsTransport::PeerKeyHash(KeyHash& hash) const {
    std::lock_guard<std::mutex> lock(m_session);
    return m_tls && m_tls->PeerKeyHash(hash);
}

bool TlsTransport::Established() const {
    std::lock_guard<std::mutex> lock(m_session);
    return m_tls && m_tls->Established();
}

bool TlsTransport::ExportKeyingMaterial(std::string_view label, uint8_t* out, size_t count) const {
    std::lock_guard<std::mutex> lock(m_session);
    return m_tls && m_tls->ExportKeyingMaterial(label, out, count);
}

std::string TlsTransport::NegotiatedProtocol() const {
    std::lock_guard<std::mutex> lock(m_session);
    return m_tls ? m_tls->NegotiatedProtocol() : std::string();
}

// --- the TCP stream's events (owning thread) --------------------------------------------------------------------

void TlsTransport::OnTransportConnectResult(int error) {
    if (error != 0) {
        m_tcp->Close();
        if (m_owner)
            m_owner->OnTransportConnectResult(error);
        return;
    }
    bool failed;
    {
        std::lock_guard<std::mutex> lock(m_session);
        // Nothing has been fed yet, so the normal answer is kMore with the hello waiting to be
        // flushed; the server's reply comes in through OnTransportReceive.
        failed = !m_tls || m_tls->Handshake() == TlsSession::Step::kFailed;
        FlushLocked(); // the client's hello
    }
    if (failed)
        EndAttempt(TlsSession::kProtocolError);
}

void TlsTransport::OnTransportReceive(int error) {
    if (error != 0) {
        FatalError(error);
        return;
    }
    bool handshaking;
    {
        std::lock_guard<std::mutex> lock(m_session);
        // Copied so the lock is free again before HandshakeStep or the owner's Receive takes it.
        handshaking = m_handshaking;
    }
    if (handshaking)
        HandshakeStep();
    else
        DeliverReceive();
}

void TlsTransport::OnTransportClose(int error) {
    bool handshaking;
    {
        std::lock_guard<std::mutex> lock(m_session);
        handshaking = m_handshaking;
        m_handshaking = false;
    }
    if (handshaking) {
        // A clean end of the stream has error 0, which as a connect result would mean success, so
        // it becomes ECONNRESET here.
        EndAttempt(error ? error : ECONNRESET);
        return;
    }
    TellClose(error);
}

// --- the handshake ---------------------------------------------------------------------------------------------

void TlsTransport::HandshakeStep() {
    int failure = 0;
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(m_session);
        if (!m_handshaking || !m_tls)
            return;
        // Reads until the socket is empty, the handshake ends or something fails. Each chunk is
        // fed and stepped at once, so a message split over several reads just gives kMore until
        // its last part arrives.
        for (;;) {
            const int got = m_tcp->Receive(m_readChunk, int(sizeof m_readChunk));
            if (got < 0 && IsWouldBlock(errno))
                break;
            if (got <= 0) {
                failure = got == 0 ? ECONNRESET : errno;
                break;
            }
            m_tls->Feed(m_readChunk, size_t(got));
            const TlsSession::Step step = m_tls->Handshake();
            if (step == TlsSession::Step::kFailed) {
                failure = m_tls->Error();
                break;
            }
            if (step == TlsSession::Step::kDone) {
                done = true;
                break; // what the stream brings next is the connection's
            }
        }
        // Runs on every way out of the loop: the peer may need the session's answer before it
        // sends more, and on success the last handshake bytes must be queued ahead of any
        // application record.
        FlushLocked();
        if (done) {
            m_handshaking = false;
            m_connected.store(1);
        }
    }
    if (failure) {
        EndAttempt(failure);
        return;
    }
    if (!done)
        return;
    // Records that came with the last handshake bytes wait in the session, where no readiness shows them.
    PostReceiveWhileInputHeld();
    // Last: the owner may hand this transport on, or destroy it.
    if (m_owner)
        m_owner->OnTransportConnectResult(0);
}

void TlsTransport::EndAttempt(int error) {
    {
        std::lock_guard<std::mutex> lock(m_session);
        m_handshaking = false;
        m_ended = true;
        // Later Receive calls report this value whatever the cause was; the exact error goes only
        // to the owner's connect result.
        m_endError = TlsSession::kProtocolError;
        FlushLocked(); // the alert, if the session wrote one
    }
    m_connected.store(0);
    m_closeTold.store(true); // a failed attempt is reported as its result, never as a close
    m_tcp->ShutdownSending();
    m_tcp->Close();
    if (m_owner)
        m_owner->OnTransportConnectResult(error);
}

// --- receiving -------------------------------------------------------------------------------------------------

void TlsTransport::DeliverReceive() {
    if (m_owner)
        m_owner->OnTransportReceive(0);
    // One socket read can bring three records while the owner's Receive takes only the first. The
    // socket then looks empty, so the session itself is asked whether more is held.
    PostReceiveWhileInputHeld();
}

void TlsTransport::PostReceiveWhileInputHeld() {
    bool held;
    {
        std::lock_guard<std::mutex> lock(m_session);
        held = m_tls && !m_ended && !m_handshaking && m_tls->HoldsInput();
    }
    // The exchange keeps at most one posted call waiting, however many events find input held.
    if (!held || m_receivePosted.exchange(true))
        return;
    m_tcp->Post([this] {
        // Cleared before delivering, not after: DeliverReceive ends by asking again, and with the
        // flag still set that request would be dropped while input remains.
        m_receivePosted.store(false);
        DeliverReceive();
    });
}

int TlsTransport::Receive(void* buffer, int size) {
    // -1 means no close to report, since 0 is itself a close, the clean one after close_notify.
    int closeWith = -1;
    int result;
    {
        std::lock_guard<std::mutex> lock(m_session);
        if (!m_tls || m_handshaking) {
            // During the handshake the caller sees an empty socket, not an error.
            errno = m_tls ? EWOULDBLOCK : ENOTCONN;
            return -1;
        }
        if (m_ended) {
            if (m_endError == 0)
                return 0;
            errno = m_endError;
            return -1;
        }
        // A negative size would become a huge count in the conversion to size_t below.
        if (size <= 0)
            return 0;
        for (;;) {
            // Input already held is decrypted before the socket is read. An incomplete record
            // gives kNeedMore, another chunk is fed and the read repeated; the first plain bytes
            // end the loop, so the result may be well below size.
            const long read = m_tls->Read(static_cast<uint8_t*>(buffer), size_t(size));
            if (read > 0) {
                result = int(read);
                break;
            }
            if (read == TlsSession::kNeedMore) {
                const int got = m_tcp->Receive(m_readChunk, int(sizeof m_readChunk));
                if (got > 0) {
                    m_tls->Feed(m_readChunk, size_t(got));
                    continue;
                }
                // Nothing now (-1, EWOULDBLOCK), or the stream's end or failure, which its own event reports.
                result = got;
                break;
            }
            m_ended = true;
            if (read == TlsSession::kPeerClosed) {
                m_endError = 0;
                result = 0;
            } else {
                m_endError = TlsSession::kProtocolError;
                errno = m_endError;
                result = -1;
            }
            closeWith = m_endError;
            break;
        }
        // The flush may reach the socket and change errno, which the caller reads when the result
        // is -1.
        const int saved = errno;
        FlushLocked(); // what reading made the session answer (an alert, a key update)
        errno = saved;
    }
    if (closeWith >= 0)
        PostClose(closeWith);
    return result;
}

// --- sending (any thread) --------------------------------------------------------------------------------------

bool TlsTransport::WritableLocked() const {
    return m_tls && m_tls->Established() && !m_closeNotifySent && m_tcp->IsOpen();
}

int TlsTransport::FlushLocked() {
    const size_t waiting = m_tls ? m_tls->OutgoingCount() : 0;
    if (waiting == 0)
        return 0;
    if (!m_tcp->IsOpen()) {
        // The records have nowhere to go, so they are dropped instead of piling up in the session.
        m_tls->DropOutgoing();
        return 0;
    }
    const size_t before = m_tcp->PendingByteCount();
    const bool kept =
        m_tcp->SendWrittenInPlace(waiting, [&](uint8_t* at) -> long { return long(m_tls->TakeOutgoing(at, waiting)); });
    if (!kept) {
        // No room for the records: the stream cannot go on in order.
        m_tcp->FatalError(ENOBUFS);
        return 0;
    }
    const size_t after = m_tcp->PendingByteCount();
    // Counts encrypted bytes that left the pending buffer, not plain ones: with 100 pending
    // before, 500 added and 250 left after, the result is 350. The comparison keeps the unsigned
    // subtraction from wrapping.
    return int(std::min<size_t>(before + waiting > after ? before + waiting - after : 0, INT_MAX));
}

int TlsTransport::Send(const void* bytes, int count) {
    if (!bytes || count < 0)
        return 0;
    return SendPair(bytes, size_t(count), nullptr, 0);
}

int TlsTransport::SendPair(const void* first, size_t firstCount, const void* second, size_t secondCount) {
    std::lock_guard<std::mutex> lock(m_session);
    if (!WritableLocked())
        return 0;
    bool written = true;
    if (firstCount > 0 && firstCount < kRecordPlainBytes && secondCount > 0) {
        // A short first part (a message header) shares its record with the start of the second.
        const size_t joined = std::min(secondCount, kRecordPlainBytes - firstCount);
        m_scratch.resize(firstCount + joined);
        std::memcpy(m_scratch.data(), first, firstCount);
        std::memcpy(m_scratch.data() + firstCount, second, joined);
        written = m_tls->Write(m_scratch.data(), m_scratch.size()) &&
                  m_tls->Write(static_cast<const uint8_t*>(second) + joined, secondCount - joined);
    } else {
        written = m_tls->Write(first, firstCount) && m_tls->Write(second, secondCount);
    }
    if (!written) {
        // Goes to the stream directly, because this class's own FatalError would lock m_session a
        // second time.
        m_tcp->FatalError(TlsSession::kProtocolError);
        return 0;
    }
    return FlushLocked();
}

bool TlsTransport::SendWrittenInPlace(size_t room, InPlaceWriter write) {
    std::lock_guard<std::mutex> lock(m_session);
    if (!WritableLocked())
        return false;
    if (room > m_scratch.size())
        m_scratch.resize(room);
    // The writer runs under the session lock, so it must not call this transport. A negative
    // result abandons the message with nothing encrypted or queued.
    const long written = write(m_scratch.data());
    if (written < 0)
        return false;
    if (!m_tls->Write(m_scratch.data(), std::min(size_t(written), room))) {
        m_tcp->FatalError(TlsSession::kProtocolError);
        return true;
    }
    FlushLocked();
    return true;
}

// --- ending ----------------------------------------------------------------------------------------------------

void TlsTransport::SendCloseNotifyLocked() {
    if (!m_tls || m_closeNotifySent)
        return;
    // Set even when no notify can go out, so ShutdownSending followed by Close sends at most one
    // and WritableLocked refuses any later send.
    m_closeNotifySent = true;
    if (m_tls->Established() && m_tcp->IsOpen()) {
        m_tls->Shutdown();
        FlushLocked();
    }
}

void TlsTransport::ShutdownSending() {
    std::lock_guard<std::mutex> lock(m_session);
    // The close_notify has to be queued before the stream's sending side is shut.
    SendCloseNotifyLocked();
    m_tcp->ShutdownSending();
}

void TlsTransport::Close() {
    m_connected.store(0);
    std::lock_guard<std::mutex> lock(m_session);
    SendCloseNotifyLocked();
    m_tcp->Close();
}

void TlsTransport::FatalError(int error) {
    m_connected.store(0);
    std::lock_guard<std::mutex> lock(m_session);
    m_closeNotifySent = true; // a failed stream takes nothing more
    m_tcp->FatalError(error);
}

void TlsTransport::DiscardPending() {
    std::lock_guard<std::mutex> lock(m_session);
    m_tcp->DiscardPending();
}

void TlsTransport::PostClose(int error) {
    m_tcp->Post([this, error] { TellClose(error); });
}

void TlsTransport::TellClose(int error) {
    // A close can be found twice, by the session reading close_notify and by the stream ending;
    // the first to get here decides the error the owner hears.
    if (m_closeTold.exchange(true))
        return;
    m_connected.store(0);
    if (m_owner) {
        m_owner->OnTransportClose(error);
        return;
    }
    // With no owner to react, the transport closes itself; otherwise closing is left to the owner.
    ShutdownSending();
    Close();
}
