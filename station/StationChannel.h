#pragma once
// StationChannel: one presenter's connection at the station. It owns a MessageConnection and is its handler: it
// checks the access password, answers the bandwidth probe with station information, acknowledges accepted frames
// and sorts frames and audio blocks into its two queues, which the decode threads and the audio feed drain. It
// answers a presenter's hello and keeps what that presenter announced (Capabilities.h).
//
// Acknowledgements pace the presenter (each one lets it send one more frame): a frame is acknowledged on receipt
// while at most kShortFrameQueue frames wait for decoding, otherwise once the queue has become that short again.
// So a presenter sends as fast as the station decodes, and its frames wait a few frames' time, not seconds.
//
// Threads: the connection's rules are at the top of MessageConnection.h. Everything here runs on the main thread
// (it owns the socket), except what the decode threads use: Connected(), LastActivityTime(), Queues() and
// Decoding() (the decoder and the two pictures). The display reads the front picture under Pictures().Lock(),
// which a decode holds only to swap the pictures. Lock order: list lock, then a picture lock or the queue lock;
// never a queue lock with the message lock.
//
// A channel is never destroyed inside its own handlers: close handling posts the channel-closed notice, and the
// owner purges the list later.

#include "common/audio/AudioDevice.h"
#include "common/audio/AudioPlayer.h"
#include "common/image/CTPImage.h"
#include "common/net/BrowserProtocol.h"
#include "common/net/Capabilities.h"
#include "common/net/MessageConnection.h"
#include "common/net/PeerIdentity.h"
#include "station/BrowserCodeCheck.h"
#include "station/ChannelDecoding.h"
#include "station/ChannelQueues.h"
#include "station/FrameDecoder.h"
#include "station/OpusSound.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class FirstFrameTicket;
class FirstFrameTrial;
class MessageRecord;
class TlsTransport;
namespace cpace {
class Party;
}
class PasswordCheckTicket;
class PasswordCheckWorker;
class StationChannel;

// What a channel needs from the station around it.
struct StationChannelHooks {
    // The channel-closed notice, called by close handling with parameter 1 while the channel is still inside its
    // handler: it must not wait and must not purge at once (the station shell queues the purge).
    std::function<void(int parameter)> postChannelClosed;
    // The primary screen's width and height, for station information.
    std::function<std::pair<int, int>()> screenSize;
    // Makes the frame decoder for a codec: at construction for SCV2, and again if a hello settles on another codec
    // before the first frame. MakeFrameDecoder (FrameDecoderChoice.h) when not given.
    std::function<std::unique_ptr<FrameDecoder>(wire::FrameCodec)> makeDecoder;
    // What the station says of itself in answer to a presenter's hello; StationCapabilities() when not given.
    std::function<wire::Capabilities()> capabilities;
    // Makes the sound output of a new channel's audio player; none (or null) gives a player that never plays.
    std::function<std::unique_ptr<audio::AudioPlaybackDevice>()> makePlaybackDevice;
    // Milliseconds on a clock that never goes back, for the authentication deadline; the system's steady clock
    // when not given.
    std::function<int64_t()> steadyMs;
    // Runs password checks off the main thread with a backoff per address; when null, a channel checks at once.
    // Must outlive every channel.
    PasswordCheckWorker* passwordChecks = nullptr;
    // Decodes the first key frame of a channel without a password off the main thread before it is granted access
    // (FirstFrameTrial.h); when null, the first key frame grants access untried (tests that script the decoder).
    // Must outlive every channel.
    FirstFrameTrial* firstFrameTrials = nullptr;
    // Called after a frame was queued, to wake the decode threads; StationDecodeSignal() when not given.
    std::function<void()> frameQueued;
    // Asked once, when the channel passes its access check (ChannelList gives it): true when the channel was given
    // one of the places, false when it must go (it is then shut down and closed, told nothing new). Without it
    // every channel that passes its check gets a place.
    std::function<bool(StationChannel&)> takePlace;
    // A browser presenter's stream (BrowserProtocol.h): the decoder for the stream it announced, null when none
    // can be made (the codec is not decoded here, or the size is past the budget). VideoFrameDecoder::Make when
    // not given.
    std::function<std::unique_ptr<FrameDecoder>(const wire::VideoStream&)> makeVideoDecoder;
};

class StationChannel : public MessageHandler {
public:
    // The number of the channel-closed notice. No window message carries it and nothing reads it: close handling
    // (OnClose) calls the postChannelClosed hook with parameter 1, and the station shell's hook queues its own
    // onChannelClosed on the event loop, which purges the list for parameter 1. A channel ended by Close() alone
    // (a framing violation, a payload that cannot be made, an unauthenticated probe) sends no notice: it keeps its
    // slot until the next purge, after another channel's notice or at the next admission, which purges first.
    static constexpr int kChannelClosedMessage = 2300;
    // A compressed message other than a frame or an audio block may announce at most this many uncompressed
    // bytes (frames and audio have bounds of their own: MaxInflatedPayload).
    static constexpr uint32_t kMaxSmallPayload = 4096;
    // An audio block carries at most 12 GSM blocks of 65 bytes; a larger one (as announced, compressed or not) is
    // dropped before its payload is copied or inflated.
    static constexpr uint32_t kMaxAudioPayload = 780;
    // A channel is alive while fewer than this many seconds passed since its last receive pass.
    static constexpr int64_t kAliveSeconds = 60;
    // A channel that has not authenticated this long after admission is closed: an honest presenter does it in one
    // round trip, and a silent connection would otherwise hold one of the four places for ever.
    static constexpr int64_t kAuthenticationDeadlineMs = 10000;
    // A connection whose try waits for its turn at the check worker (its address's backoff, or a token of the
    // overall budget) is given this long instead, so that a presenter sharing an address with a guesser is still
    // answered after the longest backoff; the admission pool bounds how many such connections wait.
    static constexpr int64_t kCheckWaitDeadlineMs = 75000;
    // Frames are acknowledged at once while no more than this many wait for decoding.
    static constexpr size_t kShortFrameQueue = 2;
    // A presenter of this system keeps at most its send window (12 frames) unacknowledged, restarts included; a
    // plain presenter that seeds a fresh window at each restart of its capture may run a few windows ahead. One
    // that runs this far ahead ignores any window and is closed.
    static constexpr int kMaxOwedAcknowledgements = 4096;
    // A presenter's frames decode; one whose last this many frames all failed streams something else and is
    // closed for misbehaving (about 8 s at 12 frames a second).
    static constexpr int kMaxFailedFramesInRow = 100;

    // A channel on the transport a listener handed out (null: one that holds no stream, fed by hand in tests).
    explicit StationChannel(const StationChannelHooks& hooks, std::unique_ptr<ByteTransport> transport = nullptr);
    ~StationChannel() override;

    // The connection this channel handles. Its receive pass (OnReceive) reads what arrived, dispatches every
    // complete message and touches the channel; its close handling (OnClose) leaves the channel unauthenticated,
    // closes the player, clears the queues, posts the channel-closed notice and resets the connection.
    MessageConnection& Connection() { return m_connection; }
    const MessageConnection& Connection() const { return m_connection; }
    int Connected() const { return m_connection.Connected(); }
    // Ends the connection without close handling.
    void Close() { m_connection.Close(); }
    void ShutdownSending() { m_connection.ShutdownSending(); }

    // Handles one extracted message; 0 only when its payload cannot be made (allocation, decompression, a bound)
    // or the frame queue is over its bound. The caller then closes the channel.
    int Dispatch(const MessageRecord& message);
    // Until a channel has access it may send only the messages its access check needs, each uncompressed and of
    // its own size: the hello (at most a capability record's bound), the password message (32 bytes) and the
    // bandwidth probe (10240 bytes). A station with a password grants access with the right password; one without
    // with the first key frame after the probe, so between the probe and that frame (`authenticated`) a key frame
    // comes in too, and delta frames, audio blocks and state messages within their bounds are dropped unread. Anything
    // else closes the channel before its payload is copied or inflated.
    static bool AllowedBeforeAccess(const MessageHeader& header, bool authenticated = false);
    // The most uncompressed bytes a compressed message of this type may announce; more closes the channel before
    // anything is inflated (audio blocks above their bound are dropped instead).
    static uint32_t MaxInflatedPayload(uint32_t type);
    // Whether the channel passed its access check and holds one of the places.
    bool HasAccess() const { return m_placed; }
    // True once the channel was ended for breaking the rules (its framing, a header or payload it may not send, its
    // queues' or its decode budget's bounds): its address then keeps no place when it leaves.
    bool ClosedForMisbehaving() const { return m_misbehaved; }
    void SendStationInformation();
    // Sends the acknowledgements that are due now that the frame queue is short again (main thread; after every
    // decode and every receive pass). Returns how many went out.
    int SendDueAcknowledgements();
    int OwedAcknowledgements() const { return m_acksOwed; }

    void Touch();
    int64_t LastActivityTime() const { return m_lastActivity.load(); }
    void SetLastActivityTime(int64_t seconds) { m_lastActivity.store(seconds); }
    // 1 when connected and the last receive pass is less than 60 seconds old at `now`.
    int IsAlive(int64_t now) const;

    int Authenticated() const { return m_authenticated.load(); }
    // 1 when the channel is connected, has no access, and connected kAuthenticationDeadlineMs or more ago
    // (kCheckWaitDeadlineMs while its try waits at the check worker).
    int AuthenticationOverdue() const;
    // Milliseconds (on the steady clock) this channel has gone without a frame: since its last frame, or since it
    // got its place when it never sent one. Admission uses it to find a place held by a connection that shows
    // nothing.
    int64_t FramelessMs() const;
    // Milliseconds (steady clock) since any message came from the presenter: a frame, a sound block, its state or
    // a keep-alive (a presenter of this system sends one after a second without anything else, so its still
    // screen is not taken for a dead link); since it got its place when nothing came since.
    int64_t SilentMs() const;
    // Milliseconds since the channel got its place.
    int64_t AdmittedForMs() const { return m_steadyMs() - m_admittedMs; }
    // 1 when connected and past its authentication deadline, or when a decode thread found its stream would take
    // more memory than a channel may hold: the pump closes it.
    // Also when its frames have cost far more decode time than they pay for (DecodeCostBudget) for too long, or
    // when kMaxFailedFramesInRow frames in a row failed to decode (a place held by streaming garbage).
    int MustClose() const {
        return AuthenticationOverdue() || (Connected() && (m_decoding->overMemoryBudget.load() != 0 ||
                                                           m_decoding->failedInRow.load() >= kMaxFailedFramesInRow ||
                                                           m_decoding->cost.OverLimit(SteadyMs())))
                   ? 1
                   : 0;
    }
    // True while a password check of this channel runs on the worker; its later messages wait until it ends.
    bool PasswordCheckPending() const { return m_passwordCheck != nullptr; }
    // True while its first key frame is on trial (FirstFrameTrial); its later messages wait until it ends.
    bool FirstFrameTrialPending() const { return m_firstFrameTrial != nullptr; }
    // True once the channel is on its way to access: its password is being checked, or it passed the rule.
    bool ShowsProgress() const { return PasswordCheckPending() || Authenticated() != 0; }

    // The capability exchange (Capabilities.h). A presenter's hello is taken once, before it has authenticated,
    // and answered at once with the station's own; one that never said hello is a plain presenter, and gets no new
    // message types. Main thread, like the display side that reads these.
    bool PresenterAnnounced() const { return m_presenterAnnounced; }
    // What the presenter announced: version, feature bits, name. Version 0, no features, no name for a plain one.
    const wire::Capabilities& PresenterCapabilities() const { return m_presenterCapabilities; }
    // The name the presenter announced for itself (UTF-8, at most 64 bytes); empty when it announced none.
    const std::string& AnnouncedName() const { return m_presenterCapabilities.name; }
    // 1 while the presenter says its presenting is paused (its picture stands still), else 0. Any thread.
    int PresenterPaused() const { return m_presenterPaused.load(); }
    // The codec of this channel's frames, settled by the exchange: SCV2 unless both sides offer another.
    wire::FrameCodec Codec() const { return m_frameCodec; }
    // Tells a presenter that said hello that the operator ends its connection; for the caller to close right
    // after. 1 when the notice went out, 0 for a plain presenter (which is told nothing) or a closed channel.
    int SendOperatorDisconnectNotice();
    // Moderation (StationSettings::AskBeforeShowing): a channel that gets its place then is held, its pictures
    // decoded but not shown, until the operator shows it (ShowToRoom) or refuses it (SendRefusedNotice, then the
    // close). A presenter that understands the room's notices is told each step.
    bool HeldForOperator() const { return m_heldForOperator.load(); }
    void HoldForOperator();
    void ShowToRoom();
    int SendRefusedNotice();
    // The station's own capabilities: version 1, SCV2 frames, names, and the station's short host name.
    static wire::Capabilities StationCapabilities();

    // A browser presenter's stream, once its video stream message was taken (codec kNone before, and for every
    // native presenter).
    const wire::VideoStream& AnnouncedVideoStream() const { return m_videoStream; }

    // Who the peer is, as its transport said when the channel was made; unknown without a stream.
    const PeerIdentity& Peer() const { return m_peer; }

    ChannelQueues& Queues() { return m_queues; }
    audio::AudioPlayer& AudioPlayer() { return m_player; }
    FrameDecoder* Decoder() { return m_decoding->decoder.get(); }
    ChannelDecoding& Decoding() { return *m_decoding; }
    const std::shared_ptr<ChannelDecoding>& SharedDecoding() const { return m_decoding; }
    ChannelPictures& Pictures() { return m_decoding->pictures; }

    // Wall-clock seconds, as the activity times use them.
    static int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }
    static int64_t SteadyMs();

private:
    // MessageHandler: the receive pass and the close handling. Public through the base, so a test can feed the
    // channel messages without a socket.
    void OnConnectionResult(int) override {}
    void OnReceiveBegin() override;
    bool ReadyForMessage() override;
    bool OnMessage(const MessageRecord& message) override;
    // Before access, the rules of AllowedBeforeAccess (an unchecked password counts as passed; the message is
    // judged again when it is taken); after it, and while the first frame is on trial, a compressed payload's
    // announced size within its type's bound.
    bool AcceptsHeader(const MessageHeader& header) override;
    void OnStreamBroken() override { m_misbehaved = true; }
    void OnReceiveEnd() override;
    void OnConnectionClosed(int error) override;

    void HandlePassword(const uint8_t* field, uint32_t length);
    // A page's try when the screen code is asked for: its code message and this password field, checked together
    // as one proof on the worker (BrowserCodeCheck.h).
    void HandleBrowserAccess(const uint8_t* field, uint32_t length);
    // The channel is a page's and the station asks for the screen code.
    bool BrowserCodeAsked() const;
    // A password or (for a page) the screen code must be given before access.
    bool NeedsSecret() const;
    // The access exchange of an encrypted connection (PakeMessages.h): the station's share after its hello, the
    // presenter's share and tag, the verdict through the check worker's turn, the station's tag or the refusal.
    void StartAccessExchange();
    bool HandleAccessReplyShare(const uint8_t* payload, uint32_t length);
    bool HandleAccessConfirmation(const uint8_t* payload, uint32_t length);
    void AccessAccepted();
    void AccessRefused();
    // A connection that cannot prove what the station asks for (a plain one under SecureOnly, or one without the
    // exchange while the screen code is asked for): told why when it said hello, and closed. True when refused.
    bool RefuseWithoutProof();
    void HandleHello(const uint8_t* record, uint32_t length);
    void HandlePresenterState(const uint8_t* payload, uint32_t length);
    // A browser presenter's video stream: its decoder, or the refusal with its reason, after which the channel ends.
    void HandleVideoStream(const uint8_t* payload, uint32_t length);
    void RefuseStream(wire::StreamRefusal reason, const std::string& text);
    // Takes the result of a finished check on the worker: authenticated, or told no.
    void CollectPasswordCheck();
    // A key frame from a channel that passed the probe without a password: tried before it grants access.
    void TryFirstFrame(QueuedMessage entry);
    // Takes the result of a finished first-frame trial: access and the frame queued, or closed for misbehaving.
    void CollectFirstFrameTrial();
    void AbandonFirstFrameTrial();
    // Queues an accepted frame for decoding and acknowledges it when due; 0 past the queue's bounds.
    int QueueFrame(QueuedMessage entry);
    // The access check passed: takes a place (takePlace), or shuts the channel down and closes it. True with a
    // place.
    bool GrantAccess();
    void AbandonPasswordCheck();

    std::function<void(int)> m_postChannelClosed;
    std::function<std::pair<int, int>()> m_screenSize;
    std::function<int64_t()> m_steadyMs;
    std::function<std::unique_ptr<FrameDecoder>(wire::FrameCodec)> m_makeDecoder;
    std::function<wire::Capabilities()> m_capabilities;
    std::function<bool(StationChannel&)> m_takePlace;
    std::function<std::unique_ptr<FrameDecoder>(const wire::VideoStream&)> m_makeVideoDecoder;
    wire::VideoStream m_videoStream;
    std::unique_ptr<OpusSound> m_opus; // made at a browser presenter's first Opus packet
    bool m_placed = false;
    bool m_misbehaved = false;
    int64_t m_connectedMs = 0;
    int64_t m_admittedMs = 0;   // when the place was taken
    int64_t m_lastFrameMs = -1; // -1 until the first frame
    int64_t m_lastHeardMs = -1; // any message; -1 until the first
    PasswordCheckWorker* m_passwordChecks = nullptr;
    std::shared_ptr<PasswordCheckTicket> m_passwordCheck;
    FirstFrameTrial* m_firstFrameTrials = nullptr;
    std::shared_ptr<FirstFrameTicket> m_firstFrameTrial;
    QueuedMessage m_firstFrame; // the frame on trial, queued once it passes

    std::atomic<int> m_authenticated{0};
    bool m_helloTaken = false;
    bool m_presenterAnnounced = false;
    bool m_regionsAgreed = false; // both hellos offered video regions
    wire::Capabilities m_presenterCapabilities{0, 0, {}};
    std::atomic<int> m_presenterPaused{0};
    std::atomic<bool> m_heldForOperator{false};
    wire::FrameCodec m_frameCodec = wire::FrameCodec::kScv2;
    // Set by the first rejected password: later password messages are answered without another check.
    int m_passwordRejected = 0;
    TlsTransport* m_tls = nullptr;        // the stream when it is an encrypted one (owned by the connection)
    bool m_webSocket = false;             // the stream is a page's WebSocket
    browsercode::CodeField m_typedCode{}; // a page's screen code message, zeros until it came
    bool m_codeTaken = false;
    bool m_browserCodeTry = false; // the check on the worker holds a page's screen code
    std::unique_ptr<cpace::Party> m_access;
    bool m_accessExchange = false; // the station's share went out
    bool m_accessOpen = false;     // nothing secret asked for: the exchange only binds the session
    bool m_accessCode = false;     // the screen code was part of it
    bool m_accessReplied = false;
    bool m_accessDone = false;
    bool m_accessRefused = false;
    ChannelQueues m_queues;
    audio::AudioPlayer m_player; // reads m_queues, so declared after it
    std::atomic<int64_t> m_lastActivity;
    PeerIdentity m_peer;
    std::function<void()> m_frameQueued;
    int m_acksOwed = 0; // frames received and not yet acknowledged
    std::shared_ptr<ChannelDecoding> m_decoding;
    // Declared last, so it is destroyed first: its socket is gone before the parts its handler calls use.
    MessageConnection m_connection;
};
