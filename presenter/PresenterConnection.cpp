#include "presenter/PresenterConnection.h"

#include "common/net/Capabilities.h"
#include "common/net/PakeMessages.h"
#include "common/net/WireProtocol.h"

#include "common/net/SocketHeaders.h"
#include <sodium.h>

#include <cerrno>
#include <cstdio>

PresenterConnection::PresenterConnection(PresenterConnectionOwner& owner, CaptureClock& clock)
    : PresenterConnection(owner, clock, std::make_unique<TcpTransport>()) {}

PresenterConnection::PresenterConnection(PresenterConnectionOwner& owner, std::shared_ptr<TlsContext> clientContext,
                                         TlsSession::PinCheck check, CaptureClock& clock)
    : PresenterConnection(owner, clock, std::make_unique<TlsTransport>(std::move(clientContext), std::move(check))) {}

PresenterConnection::PresenterConnection(PresenterConnectionOwner& owner, CaptureClock& clock,
                                         std::unique_ptr<ByteTransport> stream)
    : m_owner(owner), m_clock(clock), m_tcp(dynamic_cast<TcpTransport*>(stream.get())),
      m_tls(dynamic_cast<TlsTransport*>(stream.get())), m_connection(*this, std::move(stream)) {
    // This presenter understands the notices of a station that asks its operator before showing a newcomer.
    m_capabilities.features |= wire::kFeatureModeration;
}

PresenterConnection::~PresenterConnection() = default;

void PresenterConnection::ForgetFrames() {
    m_lastAcknowledgement.store(0);
    m_framesSent.store(0);
    m_framesAcknowledged.store(0);
    m_waitingSince.store(0);
}

int PresenterConnection::SendFrame(uint16_t type, const uint8_t* bytes, uint32_t length) {
    // Nothing of the screen before the station has proven the access exchange.
    if (AccessExchangeExpected() && !AccessConfirmed())
        return 0;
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
    else
        m_frameSent.store(true);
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

void PresenterConnection::ForgetAccess() {
    if (!m_heldPassword.empty())
        sodium_memzero(m_heldPassword.data(), m_heldPassword.size());
    m_heldPassword.clear();
    m_heldProbe.clear();
    m_probeHeld = false;
    m_access.reset();
    m_accessConfirmed.store(false);
}

bool PresenterConnection::AccessExchangeExpected() const {
    return m_tls != nullptr && (m_capabilities.features & wire::kFeatureAccessProof) != 0;
}

void PresenterConnection::SendHandshake(uint16_t type, const std::vector<uint8_t>& payload) {
    if (AccessExchangeExpected() && !AccessConfirmed()) {
        if (type == wire::kPasswordMessage) {
            m_heldPassword = wire::ParsePasswordMessage(payload.data(), payload.size());
            return;
        }
        if (type == wire::kBandwidthProbe) {
            m_heldProbe = payload;
            m_probeHeld = true;
            return;
        }
    }
    SendMessage(type, payload.data(), uint32_t(payload.size()), false, 0);
}

void PresenterConnection::EndRefused(uint16_t reason) {
    m_connection.ShutdownSending();
    m_connection.Close();
    m_connection.DiscardPending();
    ForgetFrames();
    ForgetAccess();
    m_owner.OnAccessRefused(reason);
}

void PresenterConnection::EndBroken() {
    // A station that breaks the exchange, or cannot prove it knows the password and code, gets nothing more.
    ForgetAccess();
    m_connection.Close();
    m_connection.DiscardPending();
    OnStreamBroken();
}

bool PresenterConnection::TakeAccessShare(const uint8_t* payload, size_t length) {
    cpace::Point y{};
    wire::AccessOffer offer;
    uint8_t sid[wire::kAccessSessionIdBytes];
    if (!AccessExchangeExpected() || !StationAnnounced() || m_access ||
        !(m_stationCapabilities.features & wire::kFeatureAccessProof) ||
        !wire::ParseAccessShare(payload, length, &y, &offer) ||
        !m_tls->ExportKeyingMaterial(wire::kAccessExporterLabel, sid, sizeof sid)) {
        EndBroken();
        return false;
    }
    // Asked for a secret it was not given, the presenter does not try: a try would only count as a wrong one.
    if ((offer.needs & wire::kNeedsScreenCode) && m_screenCode.empty()) {
        EndRefused(wire::kAccessCodeMissing);
        return false;
    }
    if ((offer.needs & wire::kNeedsPassword) && m_heldPassword.empty()) {
        m_connection.ShutdownSending();
        m_connection.Close();
        m_connection.DiscardPending();
        ForgetFrames();
        ForgetAccess();
        m_owner.OnPasswordRejected();
        return false;
    }
    cpace::Bytes value;
    if ((offer.needs & wire::kNeedsPassword) && !m_heldPassword.empty()) {
        std::array<uint8_t, wire::kPasswordValueBytes> made{};
        if (!wire::PasswordValue(m_heldPassword, offer.salt, &made)) {
            EndBroken();
            return false;
        }
        value.assign(made.begin(), made.end());
        sodium_memzero(made.data(), made.size());
    }
    const std::string code = (offer.needs & wire::kNeedsScreenCode) ? m_screenCode : std::string();
    m_accessNeeds = offer.needs;
    m_access = std::make_unique<cpace::Party>();
    const bool started = m_access->Start(cpace::Party::Role::kResponder, wire::AccessPrs(value, code),
                                         wire::AccessChannelId(), cpace::Bytes(sid, sid + sizeof sid), wire::ReplyAd());
    if (!value.empty())
        sodium_memzero(value.data(), value.size());
    if (!started || !m_access->Finish(payload, length)) {
        EndBroken();
        return false;
    }
    const cpace::Bytes& share = m_access->OwnMessage();
    const cpace::Tag tag = m_access->OwnTag();
    m_connection.SendMessage(wire::kAccessReplyShare, share.data(), uint32_t(share.size()));
    m_connection.SendMessage(wire::kAccessConfirmation, tag.data(), uint32_t(tag.size()));
    return m_connection.IsOpen();
}

bool PresenterConnection::TakeAccessConfirmation(const uint8_t* payload, size_t length) {
    if (!m_access || AccessConfirmed() || !m_access->PeerTagMatches(payload, length)) {
        std::fprintf(stderr, "OrvanePresenter: the station did not prove that it knows the password and code; "
                             "nothing of the screen was sent\n");
        EndBroken();
        return false;
    }
    m_accessConfirmed.store(true);
    if (!m_heldPassword.empty())
        sodium_memzero(m_heldPassword.data(), m_heldPassword.size());
    m_heldPassword.clear();
    if (m_probeHeld) {
        m_probeHeld = false;
        SendMessage(wire::kBandwidthProbe, m_heldProbe.data(), uint32_t(m_heldProbe.size()), false, 0);
        m_owner.OnHeldProbeSent();
    }
    return m_connection.IsOpen();
}

bool PresenterConnection::TakeAccessResult(const uint8_t* payload, size_t length) {
    uint16_t code = 0;
    if (!m_access || AccessConfirmed() || !wire::ParseCodeMessage(payload, length, &code))
        return true; // nothing this presenter acts on
    if (code != uint16_t(wire::AccessResult::kWrongSecret))
        return true; // a code this presenter does not know changes nothing
    // A station that asked for the password alone refused the password, as in plain.
    if (!(m_accessNeeds & wire::kNeedsScreenCode)) {
        m_connection.ShutdownSending();
        m_connection.Close();
        m_connection.DiscardPending();
        ForgetFrames();
        ForgetAccess();
        m_owner.OnPasswordRejected();
        return false;
    }
    EndRefused(code);
    return false;
}

void PresenterConnection::ForgetStation() {
    ForgetAccess();
    m_helloSent = false;
    m_stationAnnounced.store(false);
    m_stationCapabilities = wire::Capabilities{0, 0, {}};
    m_stationNotice.store(0);
}

void PresenterConnection::KeepAliveIfQuiet(uint32_t quietMs) {
    if (!Connected() || !StationAnnounced() || !m_frameSent.load())
        return;
    const uint32_t now = m_clock.ProcessMs();
    if (now - m_lastSent.load() < quietMs)
        return;
    NoteSent();
    wire::SendKeepAlive(m_connection);
}

void PresenterConnection::BeginHandshake() {
    ForgetStation();
    MarkConnected();
    NoteHeard(); // the silence of a station is counted from the handshake on
    m_helloSent = wire::SendHello(m_connection, m_capabilities) != 0;
}

void PresenterConnection::SetAnnouncedName(const std::string& name) {
    m_capabilities.name = wire::DisplayNameFrom(name);
    m_capabilities.features = m_capabilities.name.empty() ? (m_capabilities.features & ~uint32_t(wire::kFeatureNames))
                                                          : (m_capabilities.features | wire::kFeatureNames);
}

void PresenterConnection::SetAnnouncesTls(bool on) {
    m_capabilities.features =
        on ? (m_capabilities.features | wire::kFeatureTls) : (m_capabilities.features & ~uint32_t(wire::kFeatureTls));
    // The access exchange goes with TLS: a presenter that speaks TLS proves access over it.
    if (m_tls)
        m_capabilities.features = on ? (m_capabilities.features | wire::kFeatureAccessProof)
                                     : (m_capabilities.features & ~wire::kFeatureAccessProof);
}

void PresenterConnection::SetAnnouncesVideoRegions(bool on) {
    m_capabilities.features = on ? (m_capabilities.features | wire::kFeatureVideoRegions)
                                 : (m_capabilities.features & ~uint32_t(wire::kFeatureVideoRegions));
}

bool PresenterConnection::TakesVideoRegions() const {
    return Connected() && StationAnnounced() && (m_capabilities.features & wire::kFeatureVideoRegions) &&
           (m_stationCapabilities.features & wire::kFeatureVideoRegions);
}

int PresenterConnection::SendRegionMessage(uint16_t type, const uint8_t* bytes, uint32_t length) {
    return Connected() ? SendMessage(type, bytes, length, false, 0) : 0;
}

wire::FrameCodec PresenterConnection::Codec() const {
    return wire::ChooseFrameCodec(m_capabilities.features,
                                  StationAnnounced() ? m_stationCapabilities.features : wire::kPlainFeatures);
}

void PresenterConnection::SetPaused(bool paused) {
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (StationAnnounced() && Connected())
        wire::SendPresenterState(m_connection,
                                 paused ? wire::PresenterState::kPaused : wire::PresenterState::kPresenting);
}

void PresenterConnection::TakeStationHello(const uint8_t* record, size_t length) {
    // Only an answer to this connection's hello counts, and only the first; a malformed one leaves the station a
    // plain one.
    if (!m_helloSent || StationAnnounced())
        return;
    wire::Capabilities station;
    if (!wire::ParseCapabilities(record, length, &station))
        return;
    m_stationCapabilities = std::move(station);
    m_stationAnnounced.store(true);
    m_owner.OnStationHello();
    if (!m_connection.IsOpen())
        return;
    // Over TLS the password never goes out: a station that does not offer the exchange is not one to trust with it.
    if (AccessExchangeExpected() && !(m_stationCapabilities.features & wire::kFeatureAccessProof)) {
        std::fprintf(stderr, "OrvanePresenter: the encrypted station does not offer the access exchange; closing\n");
        EndBroken();
        return;
    }
    // Presenting starts as "presenting" at the station; a pause made before the answer came is told now.
    if (m_paused)
        wire::SendPresenterState(m_connection, wire::PresenterState::kPaused);
}

void PresenterConnection::TakeStationNotice(const uint8_t* payload, size_t length) {
    uint16_t code = 0;
    if (!StationAnnounced() || !wire::ParseCodeMessage(payload, length, &code))
        return;
    if (code == wire::kNoticeCodeRequired || code == wire::kNoticeSecureOnly) {
        EndRefused(code);
        return;
    }
    if (!wire::KnownStationNotice(code))
        return; // a notice this presenter does not know changes nothing
    m_stationNotice.store(code);
    m_owner.OnStationNotice(wire::StationNotice(code));
}

int PresenterConnection::CreateAndConnect(const std::string& address, unsigned port) {
    ForgetFrames();
    ForgetStation();
    m_lastHeard.store(0);
    m_frameSent.store(false);
    // A connection ended by Close (the acknowledgement watchdog, a framing violation) still holds what the old
    // stream left: part of a message received, part of a frame unsent. Neither belongs to the new stream.
    m_connection.Reset();
    if (m_tls)
        return m_tls->Connect(address.c_str(), port) || errno == EWOULDBLOCK || errno == EINPROGRESS ? 1 : 0;
    if (!m_tcp->Create(0))
        return 0;
    return m_tcp->Connect(address.c_str(), port) || errno == EWOULDBLOCK || errno == EINPROGRESS ? 1 : 0;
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
    NoteHeard();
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
    case wire::kHello:
        TakeStationHello(message.Payload(), message.PayloadLength());
        return m_connection.IsOpen();
    case wire::kStationNotice:
        TakeStationNotice(message.Payload(), message.PayloadLength());
        return m_connection.IsOpen();
    case wire::kAccessShare:
        return TakeAccessShare(message.Payload(), message.PayloadLength());
    case wire::kAccessConfirmation:
        return TakeAccessConfirmation(message.Payload(), message.PayloadLength());
    case wire::kAccessResult:
        return TakeAccessResult(message.Payload(), message.PayloadLength());
    default: // the keep-alive and anything else: nothing
        return true;
    }
}

void PresenterConnection::OnConnectionClosed(int) {
    ForgetFrames();
    m_owner.OnConnectionLost();
}
