#pragma once
// StationChannel: one presenter's connection at the station. It owns a MessageConnection and is its handler: it
// checks the access password, answers the bandwidth probe with station information, acknowledges accepted frames
// and sorts frames and audio blocks into its two queues, which the decode threads and the audio feed drain.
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
#include "common/net/MessageConnection.h"
#include "station/ChannelDecoding.h"
#include "station/ChannelQueues.h"
#include "station/FrameDecoder.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class MessageRecord;
class PasswordCheckTicket;
class PasswordCheckWorker;

// What a channel needs from the station around it.
struct StationChannelHooks {
    // Posts the channel-closed message (2300 with parameter 1) to the main window; must not wait.
    std::function<void(int parameter)> postChannelClosed;
    // The primary screen's width and height, for station information.
    std::function<std::pair<int, int>()> screenSize;
    // Makes the screen decoder of a new channel; the SCV2 screen decoder when not given.
    std::function<std::unique_ptr<FrameDecoder>()> makeDecoder;
    // Makes the sound output of a new channel's audio player; none (or null) gives a player that never plays.
    std::function<std::unique_ptr<audio::AudioPlaybackDevice>()> makePlaybackDevice;
    // Milliseconds on a clock that never goes back, for the authentication deadline; the system's steady clock
    // when not given.
    std::function<int64_t()> steadyMs;
    // Runs password checks off the main thread with a backoff per address; when null, a channel checks at once.
    // Must outlive every channel.
    PasswordCheckWorker* passwordChecks = nullptr;
    // Called after a frame was queued, to wake the decode threads; StationDecodeSignal() when not given.
    std::function<void()> frameQueued;
};

class StationChannel : public MessageHandler {
public:
    // The window message that close handling posts (with parameter 1) so that the main window purges the list.
    static constexpr int kChannelClosedMessage = 2300;
    // A compressed payload may announce at most this many uncompressed bytes.
    static constexpr uint32_t kMaxUncompressedPayload = 8u << 20;
    // An audio block carries at most 12 GSM blocks of 65 bytes; a larger one (as announced, compressed or not) is
    // dropped before its payload is copied or inflated.
    static constexpr uint32_t kMaxAudioPayload = 780;
    // A channel is alive while fewer than this many seconds passed since its last receive pass.
    static constexpr int64_t kAliveSeconds = 60;
    // A channel that has not authenticated this long after admission is closed: an honest presenter does it in one
    // round trip, and a silent connection would otherwise hold one of the four places for ever.
    static constexpr int64_t kAuthenticationDeadlineMs = 10000;
    // Frames are acknowledged at once while no more than this many wait for decoding.
    static constexpr size_t kShortFrameQueue = 2;
    // A presenter keeps at most its send window (12 frames, a few windows across restarts of its capture)
    // unacknowledged; one that runs this far ahead ignores the window and is closed.
    static constexpr int kMaxOwedAcknowledgements = 4096;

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
    // 1 when the channel is connected, not authenticated, and admitted kAuthenticationDeadlineMs or more ago.
    int AuthenticationOverdue() const;
    // Milliseconds (on the steady clock) this channel has gone without a frame: since its last frame, or since
    // its admission when it never sent one. Admission uses it to find a place held by a connection that shows
    // nothing.
    int64_t FramelessMs() const;
    int64_t AdmittedForMs() const { return m_steadyMs() - m_admittedMs; }
    // 1 when connected and past its authentication deadline, or when a decode thread found its stream would take
    // more memory than a channel may hold: the pump closes it.
    int MustClose() const {
        return AuthenticationOverdue() || (Connected() && m_decoding->overMemoryBudget.load() != 0) ? 1 : 0;
    }
    // True while a password check of this channel runs on the worker; its later messages wait until it ends.
    bool PasswordCheckPending() const { return m_passwordCheck != nullptr; }

    // The presenter's short host name (its reverse name up to the first "."), or its dotted address.
    void ResolvePeerName();
    const std::string& PeerName() const { return m_peerName; }
    // The name to show now, without waiting: the first call starts the reverse lookup on a thread of its own and
    // the dotted address stands in until it is done (a slow name service never holds up the display). Main
    // thread.
    std::string DisplayName(const std::function<bool(const std::string&, std::string&)>& lookup = SystemReverseLookup);
    // Who the peer is, as its transport said when the channel was made; unknown without a stream.
    const PeerIdentity& Peer() const { return m_peer; }
    // The peer name for a dotted address: the first label of its reverse name, or the address when the lookup
    // finds no name; at most 255 characters.
    using ReverseLookup = std::function<bool(const std::string& dotted, std::string& name)>;
    static std::string PeerNameFrom(const std::string& dotted, const ReverseLookup& lookup);
    // The platform's host name service.
    static bool SystemReverseLookup(const std::string& dotted, std::string& name);

    ChannelQueues& Queues() { return m_queues; }
    audio::AudioPlayer& AudioPlayer() { return m_player; }
    FrameDecoder* Decoder() { return m_decoding->decoder.get(); }
    ChannelDecoding& Decoding() { return *m_decoding; }
    const std::shared_ptr<ChannelDecoding>& SharedDecoding() const { return m_decoding; }
    ChannelPictures& Pictures() { return m_decoding->pictures; }
    // The label image and the name it was made for; main thread only.
    CTPImage& LabelImage() { return m_labelImage; }
    std::string& LabelName() { return m_labelName; }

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
    void OnStreamBroken() override {}
    void OnReceiveEnd() override;
    void OnConnectionClosed(int error) override;

    void HandlePassword(const uint8_t* field, uint32_t length);
    // Takes the result of a finished check on the worker: authenticated, or told no.
    void CollectPasswordCheck();
    void AbandonPasswordCheck();

    std::function<void(int)> m_postChannelClosed;
    std::function<std::pair<int, int>()> m_screenSize;
    std::function<int64_t()> m_steadyMs;
    int64_t m_admittedMs = 0;
    int64_t m_lastFrameMs = -1; // -1 until the first frame
    PasswordCheckWorker* m_passwordChecks = nullptr;
    std::shared_ptr<PasswordCheckTicket> m_passwordCheck;

    std::atomic<int> m_authenticated{0};
    // Set by the first rejected password: later password messages are answered without another check.
    int m_passwordRejected = 0;
    ChannelQueues m_queues;
    audio::AudioPlayer m_player; // reads m_queues, so declared after it
    std::atomic<int64_t> m_lastActivity;
    std::string m_peerName;
    struct NameLookup; // shared with the lookup's thread, which may outlive the channel
    std::shared_ptr<NameLookup> m_nameLookup;
    PeerIdentity m_peer;
    CTPImage m_labelImage;
    std::string m_labelName;
    std::function<void()> m_frameQueued;
    int m_acksOwed = 0; // frames received and not yet acknowledged
    std::shared_ptr<ChannelDecoding> m_decoding;
    // Declared last, so it is destroyed first: its socket is gone before the parts its handler calls use.
    MessageConnection m_connection;
};
