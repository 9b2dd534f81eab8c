#include "station/StationChannel.h"

#include "common/codec/VideoRegionMessage.h"
#include "common/net/Cpace.h"
#include "common/net/MessageRecord.h"
#include "common/net/PakeMessages.h"
#include "common/net/TlsTransport.h"
#include "common/net/WireProtocol.h"
#include "common/text/StationMessages.h"
#include "station/AccessSecret.h"
#include "station/BrowserCodeCheck.h"
#include "station/ChannelMemoryBudget.h"
#include "station/DecodeSignal.h"
#include "station/FirstFrameTrial.h"
#include "station/FrameDecoderChoice.h"
#include "station/PasswordCheckWorker.h"
#include "station/ScreenCode.h"
#include "station/StationSettings.h"
#include "station/VideoFrameDecoder.h"
#include "station/WebSocketTransport.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <sodium.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// The payload of an extracted message as an owned buffer: decompressed when the message says so. value is the
// number of bytes actually held, whatever the header's value field claims.
bool MakePayloadOrThrow(const MessageRecord& m, QueuedMessage* out) {
    const MessageHeader& h = m.header;
    out->type = h.type;
    if (h.compressed != 0) {
        if (h.value > StationChannel::MaxInflatedPayload(h.type))
            return false;
        out->payload.resize(h.value);
        uLongf length = h.value;
        uint8_t scratch = 0; // zlib wants a real pointer even for an empty output
        if (::uncompress(h.value > 0 ? out->payload.data() : &scratch, &length, m.Payload(), h.payloadLength) != Z_OK) {
            out->payload.clear();
            return false;
        }
        out->payload.resize(length);
        out->value = static_cast<uint32_t>(length);
        return true;
    }
    const uint32_t n = h.payloadLength;
    if (n > 0)
        out->payload.assign(m.Payload(), m.Payload() + n);
    out->value = n;
    return true;
}

bool IsOversizedAudio(const MessageHeader& h) {
    if (h.type != wire::kAudioBlockLowRate && h.type != wire::kAudioBlockHighRate)
        return false;
    // A compressed block is judged by its announced size: 780 bytes pass, 781 do not.
    return (h.compressed != 0 ? h.value : h.payloadLength) > StationChannel::kMaxAudioPayload;
}

bool MakePayload(const MessageRecord& m, QueuedMessage* out) {
    try {
        // Running out of memory becomes an ordinary failure, which costs this one connection
        // instead of throwing through the receive pass.
        return MakePayloadOrThrow(m, out);
    } catch (const std::bad_alloc&) {
        out->payload.clear();
        return false;
    }
}

} // namespace

StationChannel::StationChannel(const StationChannelHooks& hooks, std::unique_ptr<ByteTransport> transport)
    : m_postChannelClosed(hooks.postChannelClosed), m_screenSize(hooks.screenSize),
      m_passwordChecks(hooks.passwordChecks), m_firstFrameTrials(hooks.firstFrameTrials),
      m_tls(dynamic_cast<TlsTransport*>(transport.get())),
      m_webSocket(dynamic_cast<WebSocketTransport*>(transport.get()) != nullptr),
      m_player(m_queues, hooks.makePlaybackDevice ? hooks.makePlaybackDevice() : nullptr), m_lastActivity(Now()),
      m_connection(*this, std::move(transport)) {
    m_peer = m_connection.Peer();
    m_makeDecoder = hooks.makeDecoder ? hooks.makeDecoder : MakeFrameDecoder;
    m_capabilities = hooks.capabilities ? hooks.capabilities : StationCapabilities;
    m_decoding = std::make_shared<ChannelDecoding>();
    m_decoding->decoder = m_makeDecoder(m_frameCodec);
    m_frameQueued = hooks.frameQueued ? hooks.frameQueued : [] { StationDecodeSignal().Notify(); };
    m_steadyMs = hooks.steadyMs ? hooks.steadyMs : std::function<int64_t()>(SteadyMs);
    m_connectedMs = m_steadyMs();
    m_admittedMs = m_connectedMs;
    m_takePlace = hooks.takePlace;
    m_makeVideoDecoder = hooks.makeVideoDecoder;
    if (!m_makeVideoDecoder)
        m_makeVideoDecoder = [](const wire::VideoStream& stream) -> std::unique_ptr<FrameDecoder> {
            return VideoFrameDecoder::Make(stream);
        };
}

StationChannel::~StationChannel() {
    AbandonPasswordCheck();
    AbandonFirstFrameTrial();
    m_queues.Clear();
}

void StationChannel::Touch() {
    m_lastActivity.store(Now());
}

int StationChannel::IsAlive(int64_t now) const {
    return Connected() && now - LastActivityTime() < kAliveSeconds ? 1 : 0;
}

int StationChannel::AuthenticationOverdue() const {
    const int64_t deadline = PasswordCheckPending() ? kCheckWaitDeadlineMs : kAuthenticationDeadlineMs;
    return Connected() && !HasAccess() && m_steadyMs() - m_connectedMs >= deadline ? 1 : 0;
}

int64_t StationChannel::SilentMs() const {
    const int64_t since = m_lastHeardMs > m_admittedMs ? m_lastHeardMs : m_admittedMs;
    return m_steadyMs() - since;
}

int64_t StationChannel::FramelessMs() const {
    // Admitted at 5000 with the last frame at 9000, a channel asked at 12000 answers 3000; without
    // any frame it would answer 7000.
    return m_steadyMs() - (m_lastFrameMs >= 0 ? m_lastFrameMs : m_admittedMs);
}

int64_t StationChannel::SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void StationChannel::OnReceiveBegin() {
    CollectPasswordCheck();
    CollectFirstFrameTrial();
}

bool StationChannel::ReadyForMessage() {
    // A channel closed by a framing violation, a failed payload or an unauthenticated probe handles nothing more.
    // While its password is being checked or its first frame tried, what it sent after waits in the receive buffer.
    return Connected() && !PasswordCheckPending() && !FirstFrameTrialPending();
}

bool StationChannel::OnMessage(const MessageRecord& message) {
    m_lastHeardMs = m_steadyMs();
    if (Dispatch(message))
        return true;
    m_misbehaved = true;
    Close();
    return false;
}

bool StationChannel::AcceptsHeader(const MessageHeader& h) {
    // While the first frame is on trial the channel may be given access any moment, so what follows is judged as
    // it would be then; it waits unread until the trial ends, and a failed trial closes the channel first.
    if (!HasAccess() && !FirstFrameTrialPending())
        return AllowedBeforeAccess(h, m_authenticated.load() != 0 || PasswordCheckPending());
    // Audio blocks above their bound are dropped unread rather than closed (IsOversizedAudio).
    const bool audio = h.type == wire::kAudioBlockLowRate || h.type == wire::kAudioBlockHighRate;
    return h.compressed == 0 || audio || h.value <= MaxInflatedPayload(h.type);
}

void StationChannel::OnReceiveEnd() {
    if (Connected())
        SendDueAcknowledgements();
    Touch();
}

void StationChannel::OnConnectionClosed(int) {
    AbandonPasswordCheck();
    AbandonFirstFrameTrial();
    m_authenticated.store(0);
    m_player.Close();
    m_queues.Clear();
    m_acksOwed = 0;
    if (m_postChannelClosed)
        m_postChannelClosed(1);
}

uint32_t StationChannel::MaxInflatedPayload(uint32_t type) {
    switch (type) {
    case wire::kKeyFrame:
    case wire::kDeltaFrame:
        // A frame never outgrows what one uncompressed message may carry; the decoder bounds the rest.
        return MessageHeader::kMaxPayloadLength;
    case wire::kAudioBlockLowRate:
    case wire::kAudioBlockHighRate:
        return kMaxAudioPayload;
    default:
        return kMaxSmallPayload;
    }
}

bool StationChannel::AllowedBeforeAccess(const MessageHeader& h, bool authenticated) {
    if (h.compressed != 0)
        return false;
    switch (h.type) {
    case wire::kKeyFrame:
    case wire::kDeltaFrame:
        return authenticated;
    case wire::kAudioBlockLowRate:
    case wire::kAudioBlockHighRate:
        return authenticated && h.payloadLength <= kMaxAudioPayload;
    case wire::kPresenterState:
        return authenticated && h.payloadLength <= wire::kCodeMessageMaxSize;
    case wire::kHello:
        return h.payloadLength <= wire::kCapabilityRecordMaxSize;
    case wire::kPasswordMessage:
        return h.payloadLength == wire::kPasswordFieldSize;
    case wire::kBandwidthProbe:
        return h.payloadLength == wire::kBandwidthProbeSize;
    case wire::kAccessReplyShare:
        return h.payloadLength <= wire::kAccessShareMaxSize;
    case wire::kAccessConfirmation:
        return h.payloadLength == wire::kAccessConfirmationSize;
    case wire::kVideoStream:
        return h.payloadLength == wire::kVideoStreamSize;
    case wire::kScreenCode:
        return h.payloadLength == wire::kScreenCodeFieldSize;
    case wire::kOpusPacket:
        return authenticated && h.payloadLength <= wire::kOpusPacketMaxSize;
    default:
        return false;
    }
}

int StationChannel::Dispatch(const MessageRecord& message) {
    // Before the access check has passed, only what the check needs comes in, and nothing is inflated or copied
    // for anything else: a peer without access costs the station no more than reading its bytes.
    if (!HasAccess() && !AllowedBeforeAccess(message.header, m_authenticated.load() != 0))
        return 0;
    if (IsOversizedAudio(message.header))
        return 1;
    QueuedMessage entry;
    if (!MakePayload(message, &entry))
        return 0;
    switch (message.header.type) {
    case wire::kAudioBlockLowRate:
    case wire::kAudioBlockHighRate:
        if (!HasAccess() || size_t(m_player.HeldBufferCount()) >= audio::AudioPlayer::kChannelDropLimit)
            return 1;
        m_queues.AppendAudio(std::move(entry));
        return 1;
    case wire::kKeyFrame:
    case wire::kDeltaFrame:
        if (m_authenticated.load() == 0)
            return 1;
        if (!HasAccess()) {
            // Without a password the first key frame asks for access; on a station with one, access came with the
            // password and frames before it are dropped.
            if (message.header.type == wire::kKeyFrame && !NeedsSecret())
                TryFirstFrame(std::move(entry));
            return 1;
        }
        return QueueFrame(std::move(entry));
    case video_region::kRegionPicture:
    case video_region::kRegionEnded:
        // In the frame queue, in order with the frames they are drawn over; they are not frames, so they bring
        // no acknowledgement. Only from a presenter that was told the station takes them.
        if (!HasAccess() || !m_regionsAgreed)
            return 1;
        if (!m_queues.AppendFrame(std::move(entry)))
            return 1; // the stream's next start repairs the region
        m_frameQueued();
        return 1;
    case wire::kBandwidthProbe:
        // Over the access exchange the probe comes only once it has passed, which is also what authenticated.
        if (m_accessExchange) {
            if (!m_accessDone)
                return 0;
            SendStationInformation();
            return 1;
        }
        if (RefuseWithoutProof())
            return 1;
        if (!NeedsSecret())
            m_authenticated.store(1);
        if (m_authenticated.load() == 1)
            SendStationInformation();
        else
            Close();
        return 1;
    case wire::kPasswordMessage:
        // A presenter in the access exchange never sends its password.
        if (m_accessExchange)
            return 0;
        if (RefuseWithoutProof())
            return 1;
        HandlePassword(entry.payload.data(), entry.value);
        return 1;
    case wire::kAccessReplyShare:
        return HandleAccessReplyShare(entry.payload.data(), entry.value) ? 1 : 0;
    case wire::kAccessConfirmation:
        return HandleAccessConfirmation(entry.payload.data(), entry.value) ? 1 : 0;
    case wire::kHello:
        HandleHello(entry.payload.data(), entry.value);
        return 1;
    case wire::kPresenterState:
        if (!HasAccess())
            return 1;
        HandlePresenterState(entry.payload.data(), entry.value);
        return 1;
    case wire::kVideoStream:
        HandleVideoStream(entry.payload.data(), entry.value);
        return 1;
    case wire::kScreenCode:
        // Only a page sends its code this way; the first one counts, and only before its password.
        if (!m_webSocket || m_codeTaken || m_authenticated.load() != 0 || entry.value != wire::kScreenCodeFieldSize)
            return 1;
        std::memcpy(m_typedCode.data(), entry.payload.data(), m_typedCode.size());
        m_codeTaken = true;
        return 1;
    case wire::kOpusPacket:
        // A browser's sound becomes GSM audio blocks, queued and played as every presenter's (first byte: its
        // channel count, which the mono decoder does not need).
        if (!HasAccess() || entry.value < 2 ||
            size_t(m_player.HeldBufferCount()) >= audio::AudioPlayer::kChannelDropLimit)
            return 1;
        if (!m_opus)
            m_opus = std::make_unique<OpusSound>();
        {
            std::vector<std::vector<uint8_t>> buffers;
            m_opus->Take(entry.payload.data() + 1, entry.value - 1, buffers);
            for (std::vector<uint8_t>& buffer : buffers) {
                QueuedMessage block;
                block.type = wire::kAudioBlockHighRate;
                block.value = uint32_t(buffer.size());
                block.payload = std::move(buffer);
                m_queues.AppendAudio(std::move(block));
            }
        }
        return 1;
    default:
        return 1;
    }
}

int StationChannel::QueueFrame(QueuedMessage entry) {
    m_lastFrameMs = m_steadyMs();
    // A presenter that ignores the acknowledgement window would fill the station's memory.
    if (m_acksOwed >= kMaxOwedAcknowledgements || !m_queues.AppendFrame(std::move(entry)))
        return 0;
    ++m_acksOwed;
    m_frameQueued();
    SendDueAcknowledgements();
    return 1;
}

void StationChannel::TryFirstFrame(QueuedMessage entry) {
    if (!m_firstFrameTrials) {
        if (GrantAccess() && !QueueFrame(std::move(entry))) {
            m_misbehaved = true;
            Close();
        }
        return;
    }
    std::vector<uint8_t> copy(entry.payload.begin(), entry.payload.begin() + entry.value);
    m_firstFrame = std::move(entry);
    // A browser's stream is tried with a decoder of the codec it announced, anything else with the channel's own.
    std::unique_ptr<FrameDecoder> decoder = m_videoStream.codec != wire::VideoCodec::kNone
                                                ? m_makeVideoDecoder(m_videoStream)
                                                : m_makeDecoder(m_frameCodec);
    m_firstFrameTrial = m_firstFrameTrials->Submit(std::move(decoder), std::move(copy));
    CollectFirstFrameTrial(); // failed at once when the queue is full
}

void StationChannel::CollectFirstFrameTrial() {
    if (!m_firstFrameTrial || m_firstFrameTrial->State() == FirstFrameTicket::kPending)
        return;
    const bool passed = m_firstFrameTrial->State() == FirstFrameTicket::kPassed;
    m_firstFrameTrial.reset();
    QueuedMessage frame = std::move(m_firstFrame);
    m_firstFrame = QueuedMessage();
    if (!Connected())
        return;
    if (!passed) {
        // Not a picture: it showed nothing, and a connection that cannot show one holds no place.
        m_misbehaved = true;
        ShutdownSending();
        Close();
        return;
    }
    if (GrantAccess() && !QueueFrame(std::move(frame))) {
        m_misbehaved = true;
        Close();
    }
}

void StationChannel::AbandonFirstFrameTrial() {
    if (m_firstFrameTrial)
        m_firstFrameTrial->Abandon();
    m_firstFrameTrial.reset();
    m_firstFrame = QueuedMessage();
}

int StationChannel::SendDueAcknowledgements() {
    // Each acknowledgement brings one more frame; let in only as many as keep the queue short, so the presenter
    // sends at the rate frames are decoded.
    const size_t waiting = m_queues.FrameCount();
    int sent = 0;
    if (m_videoStream.codec != wire::VideoCodec::kNone && Connected() && m_decoding->decoder &&
        m_decoding->decoder->TakeKeyFrameWanted())
        m_connection.SendHeaderOnly(wire::kKeyFrameWanted, 0);
    // A channel over its decode budget is told to wait: its acknowledgements go out once it has earned more.
    if (m_acksOwed > 0 && m_decoding->cost.Throttled(SteadyMs()))
        return 0;
    while (m_acksOwed > 0 && waiting + size_t(sent) <= kShortFrameQueue && Connected()) {
        wire::SendFrameAcknowledgement(m_connection);
        --m_acksOwed;
        ++sent;
    }
    return sent;
}

bool StationChannel::BrowserCodeAsked() const {
    return m_webSocket && StationSettings::ScreenCode() != 0;
}

bool StationChannel::NeedsSecret() const {
    return StationSettings::NeedPassword() != 0 || BrowserCodeAsked();
}

void StationChannel::HandleBrowserAccess(const uint8_t* field, uint32_t length) {
    if (m_authenticated.load() == 1)
        return;
    if (m_passwordRejected != 0) {
        wire::SendPasswordRejected(m_connection);
        return;
    }
    browsercode::PasswordField password{};
    std::memcpy(password.data(), field, length < password.size() ? length : password.size());
    std::function<bool(const uint8_t*, size_t)> checkPassword;
    if (StationSettings::NeedPassword() != 0)
        checkPassword = StationSettings::CheckPassword;
    // A page that sent no code message tries an empty code, which is never right.
    std::function<bool()> proof = browsercode::MakeProof(m_typedCode, password, ScreenCode::Current(), checkPassword);
    sodium_memzero(password.data(), password.size());
    sodium_memzero(m_typedCode.data(), m_typedCode.size());
    m_browserCodeTry = true;
    const PeerIdentity peer = m_connection.Peer();
    if (m_passwordChecks && peer.Known()) {
        m_passwordCheck = m_passwordChecks->SubmitProof(peer, std::move(proof));
        CollectPasswordCheck(); // answered at once when the worker's queue is full
        return;
    }
    if (proof()) {
        m_authenticated.store(1);
        if (GrantAccess())
            ScreenCode::Renew();
        return;
    }
    m_passwordRejected = 1;
    wire::SendPasswordRejected(m_connection);
}

void StationChannel::HandlePassword(const uint8_t* field, uint32_t length) {
    if (BrowserCodeAsked()) {
        HandleBrowserAccess(field, length);
        return;
    }
    if (StationSettings::NeedPassword() == 0) {
        m_authenticated.store(1);
        return;
    }
    if (m_authenticated.load() == 1)
        return;
    // One hash check per channel: a presenter that was told no does not get to guess again on this connection.
    if (m_passwordRejected == 0 && m_passwordChecks) {
        const PeerIdentity peer = m_connection.Peer();
        if (peer.Known()) {
            m_passwordCheck = m_passwordChecks->Submit(peer, field, length);
            CollectPasswordCheck(); // answered at once when the worker's queue is full
            return;
        }
    }
    if (m_passwordRejected == 0 && !m_passwordChecks && StationSettings::CheckPassword(field, length)) {
        m_authenticated.store(1);
        GrantAccess();
        return;
    }
    m_passwordRejected = 1;
    wire::SendPasswordRejected(m_connection);
}

void StationChannel::CollectPasswordCheck() {
    if (!m_passwordCheck || m_passwordCheck->State() == PasswordCheckTicket::kPending)
        return;
    const bool accepted = m_passwordCheck->State() == PasswordCheckTicket::kAccepted;
    m_passwordCheck.reset();
    if (!Connected())
        return;
    if (m_accessExchange) {
        if (accepted)
            AccessAccepted();
        else
            AccessRefused();
        return;
    }
    if (accepted) {
        m_authenticated.store(1);
        // A page's code, like the exchange's, admits once: the projector shows a new one.
        if (GrantAccess() && m_browserCodeTry)
            ScreenCode::Renew();
        return;
    }
    m_passwordRejected = 1;
    wire::SendPasswordRejected(m_connection);
}

bool StationChannel::GrantAccess() {
    if (m_placed)
        return true;
    if (m_takePlace && !m_takePlace(*this)) {
        m_authenticated.store(0);
        ShutdownSending();
        Close();
        return false;
    }
    m_placed = true;
    m_admittedMs = m_steadyMs();
    if (StationSettings::AskBeforeShowing())
        HoldForOperator();
    return true;
}

void StationChannel::AbandonPasswordCheck() {
    if (m_passwordCheck)
        m_passwordCheck->Abandon();
    m_passwordCheck.reset();
}

void StationChannel::HandleHello(const uint8_t* record, uint32_t length) {
    // The first hello decides, and only before the presenter has authenticated: until then no frame was let in, so
    // no decode thread has touched the decoder that the codec may replace.
    if (m_helloTaken || m_authenticated.load() != 0)
        return;
    m_helloTaken = true;
    wire::Capabilities presenter;
    if (!wire::ParseCapabilities(record, length, &presenter))
        return; // not a hello this station understands: the presenter is a plain one, and is told nothing new
    const wire::Capabilities own = m_capabilities();
    m_presenterCapabilities = std::move(presenter);
    m_presenterAnnounced = true;
    m_regionsAgreed = m_presenterCapabilities.Has(wire::kFeatureVideoRegions) && own.Has(wire::kFeatureVideoRegions);
    const wire::FrameCodec codec = wire::ChooseFrameCodec(m_presenterCapabilities.features, own.features);
    if (codec != m_frameCodec) {
        m_decoding->decoder = m_makeDecoder(codec);
        m_frameCodec = codec;
    }
    wire::Capabilities answer = own;
    if (m_tls)
        answer.features |= wire::kFeatureAccessProof;
    wire::SendHello(m_connection, answer);
    if (m_tls && (m_presenterCapabilities.features & wire::kFeatureAccessProof) != 0)
        StartAccessExchange();
    else
        RefuseWithoutProof();
}

bool StationChannel::RefuseWithoutProof() {
    uint16_t notice = 0;
    // A page's WebSocket runs inside TLS, and it sends the code there (HandleBrowserAccess).
    if (!m_tls && !m_webSocket && StationSettings::SecureOnly())
        notice = wire::kNoticeSecureOnly;
    else if (!m_accessExchange && !m_webSocket && StationSettings::ScreenCode())
        notice = wire::kNoticeCodeRequired;
    if (notice == 0)
        return false;
    if (m_presenterAnnounced)
        m_connection.SendMessage(wire::kStationNotice, wire::BuildCodeMessage(notice).data(), wire::kCodeMessageSize);
    ShutdownSending();
    Close();
    return true;
}

void StationChannel::StartAccessExchange() {
    const AccessSecret secret = AccessSecret::Now();
    uint8_t sid[wire::kAccessSessionIdBytes];
    if (!m_tls->ExportKeyingMaterial(wire::kAccessExporterLabel, sid, sizeof sid)) {
        Close();
        return;
    }
    // A stored hash the exchange cannot use (other parameters) takes part as an empty value: no proof matches it.
    m_access = std::make_unique<cpace::Party>();
    if (!m_access->Start(cpace::Party::Role::kInitiator, secret.Prs(), wire::AccessChannelId(),
                         cpace::Bytes(sid, sid + sizeof sid), wire::BuildOfferAd(secret.offer))) {
        Close();
        return;
    }
    m_accessExchange = true;
    m_accessOpen = secret.Open();
    m_accessCode = !secret.screenCode.empty();
    const cpace::Bytes& share = m_access->OwnMessage();
    m_connection.SendMessage(wire::kAccessShare, share.data(), uint32_t(share.size()));
}

bool StationChannel::HandleAccessReplyShare(const uint8_t* payload, uint32_t length) {
    cpace::Point y{};
    if (!m_accessExchange || m_accessReplied || !wire::ParseReplyShare(payload, length, &y))
        return false;
    if (!m_access->Finish(payload, length))
        return false; // a point that does not decode, or the identity
    m_accessReplied = true;
    return true;
}

bool StationChannel::HandleAccessConfirmation(const uint8_t* payload, uint32_t length) {
    if (!m_accessReplied || m_accessDone || m_accessRefused || length != cpace::kTagBytes)
        return false;
    cpace::Tag received{};
    std::memcpy(received.data(), payload, cpace::kTagBytes);
    const cpace::Tag expected = m_access->ExpectedPeerTag();
    auto proof = [expected, received] { return cpace::TagsEqual(expected, received); };
    // Nothing secret asked for: nothing to guess, so no turn to wait for.
    const PeerIdentity peer = m_connection.Peer();
    if (m_accessOpen || !m_passwordChecks || !peer.Known()) {
        if (proof())
            AccessAccepted();
        else
            AccessRefused();
        return true;
    }
    m_passwordCheck = m_passwordChecks->SubmitProof(peer, std::move(proof));
    CollectPasswordCheck(); // answered at once when the worker's queue is full
    return true;
}

void StationChannel::AccessAccepted() {
    const cpace::Tag tag = m_access->OwnTag();
    m_connection.SendMessage(wire::kAccessConfirmation, tag.data(), uint32_t(tag.size()));
    m_accessDone = true;
    m_authenticated.store(1);
    // With a secret the proof is the access; without one access comes with the first key frame, as in plain.
    if (!m_accessOpen && GrantAccess() && m_accessCode)
        ScreenCode::Renew();
}

void StationChannel::AccessRefused() {
    m_accessRefused = true;
    const std::vector<uint8_t> result = wire::BuildCodeMessage(uint16_t(wire::AccessResult::kWrongSecret));
    m_connection.SendMessage(wire::kAccessResult, result.data(), uint32_t(result.size()));
}

void StationChannel::HandlePresenterState(const uint8_t* payload, uint32_t length) {
    uint16_t code = 0;
    if (!m_presenterAnnounced || m_authenticated.load() == 0 || !wire::ParseCodeMessage(payload, length, &code))
        return;
    if (code == uint16_t(wire::PresenterState::kPaused))
        m_presenterPaused.store(1);
    else if (code == uint16_t(wire::PresenterState::kPresenting))
        m_presenterPaused.store(0);
}

void StationChannel::HoldForOperator() {
    m_heldForOperator.store(true);
    if (m_presenterAnnounced && m_presenterCapabilities.features & wire::kFeatureModeration && Connected())
        wire::SendStationNotice(m_connection, wire::kNoticeWaitingForOperator);
}

void StationChannel::ShowToRoom() {
    if (!m_heldForOperator.exchange(false))
        return;
    if (m_presenterAnnounced && m_presenterCapabilities.features & wire::kFeatureModeration && Connected())
        wire::SendStationNotice(m_connection, wire::kNoticeShownByOperator);
}

int StationChannel::SendRefusedNotice() {
    if (!m_presenterAnnounced || !(m_presenterCapabilities.features & wire::kFeatureModeration) || !Connected())
        return 0;
    return wire::SendStationNotice(m_connection, wire::kNoticeRefusedByOperator);
}

void StationChannel::HandleVideoStream(const uint8_t* payload, uint32_t length) {
    // Once, and before any frame: until the channel has authenticated no frame was let in, so no decode thread has
    // touched the decoder this replaces.
    if (m_videoStream.codec != wire::VideoCodec::kNone || m_authenticated.load() != 0) {
        RefuseStream(wire::StreamRefusal::kAlreadySet, StationMessages().lookup("webstreamset"));
        return;
    }
    wire::VideoStream stream;
    if (!wire::ParseVideoStream(payload, length, &stream)) {
        RefuseStream(wire::StreamRefusal::kCodec, StationMessages().lookup("webcodec"));
        return;
    }
    if (!wire::VideoSizeAccepted(stream.width, stream.height) ||
        VideoFrameDecoder::MemoryFor(stream.width, stream.height) > channelmemory::kDecoderBytes) {
        std::string text = StationMessages().lookup("websize");
        const std::string size = std::to_string(stream.width) + " x " + std::to_string(stream.height);
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, size);
        RefuseStream(wire::StreamRefusal::kSize, text);
        return;
    }
    std::unique_ptr<FrameDecoder> decoder = m_makeVideoDecoder(stream);
    if (!decoder) {
        std::string text = StationMessages().lookup("webcodec");
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, wire::VideoCodecName(stream.codec));
        RefuseStream(wire::StreamRefusal::kCodec, text);
        return;
    }
    m_decoding->decoder = std::move(decoder);
    m_videoStream = stream;
}

void StationChannel::RefuseStream(wire::StreamRefusal reason, const std::string& text) {
    const std::vector<uint8_t> payload = wire::BuildStreamRefused(reason, text);
    m_connection.SendMessage(wire::kStreamRefused, payload.data(), uint32_t(payload.size()));
    ShutdownSending();
    Close();
}

int StationChannel::SendOperatorDisconnectNotice() {
    if (!m_presenterAnnounced || !Connected())
        return 0;
    return wire::SendStationNotice(m_connection, wire::StationNotice::kDisconnectedByOperator);
}

wire::Capabilities StationChannel::StationCapabilities() {
    wire::Capabilities own;
    own.features = DecodableFrameFeatures() | wire::kFeatureNames;
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        const std::string name(host);
        own.name = wire::DisplayNameFrom(name.substr(0, name.find('.')));
    }
    return own;
}

void StationChannel::SendStationInformation() {
    // Without a screen hook the presenter is told 0 x 0.
    std::pair<int, int> size = m_screenSize ? m_screenSize() : std::pair<int, int>(0, 0);
    wire::StationInformation info;
    info.width = uint16_t(size.first);
    info.height = uint16_t(size.second);
    info.needPassword = uint32_t(StationSettings::NeedPassword());
    wire::SendStationInformation(m_connection, info);
}
