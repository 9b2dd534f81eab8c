#pragma once
// TlsSession: one TLS 1.3 session (an OpenSSL SSL object) over two memory buffers instead of a socket: the bytes
// that came from the network are fed in, the bytes it wants sent are taken out, and nothing here waits or touches
// a socket. TlsTransport runs one over its TCP stream; a fuzz target feeds one arbitrary bytes.
//
// A client session verifies the server by its public key alone: during the handshake, when the server's
// certificate arrives, the SHA-256 of its SubjectPublicKeyInfo (KeyFingerprint.h) goes to the caller's pin check;
// a refusal ends the handshake there (an alert goes out, the client's Finished never does, so no application byte
// follows). The certificate's names, dates and issuer are not looked at: the pin is the trust.
//
// Not thread-safe: the owner serialises every call (TlsTransport does, under its session lock). The pin check runs
// inside Handshake, on the caller's thread and under whatever lock it holds.

#include "common/net/KeyFingerprint.h"
#include "common/net/TlsContext.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;

class TlsSession {
public:
    enum class Role { kClient, kServer };
    // True to accept the server whose key hash it is given.
    using PinCheck = std::function<bool(const KeyHash&)>;

    // The outcome of a Handshake call.
    enum class Step { kMore, kDone, kFailed };
    // Read's results other than a byte count.
    static constexpr long kNeedMore = -1;   // nothing to read until more network bytes are fed
    static constexpr long kPeerClosed = -2; // the peer's close_notify arrived
    static constexpr long kFailed = -3;     // a protocol error or an alert: the session is over

    // Why a session failed, as errno values.
    static constexpr int kRefusedKey = EACCES;    // the pin check refused the server's key
    static constexpr int kProtocolError = EPROTO; // anything else: bytes that are no TLS, an alert, an old version

    // A client context with its pin check, or a server context (check unused). Valid() is false when OpenSSL
    // could not make the session or the context's side is not the role's.
    TlsSession(std::shared_ptr<TlsContext> context, Role role, PinCheck check = {});
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    bool Valid() const { return m_ssl != nullptr; }

    // Network bytes in, in order; false when they cannot be kept.
    bool Feed(const uint8_t* bytes, size_t count);
    // How many bytes wait to be sent, and the first `room` of them taken out (their count).
    size_t OutgoingCount() const;
    size_t TakeOutgoing(uint8_t* to, size_t room);
    // Forgets the waiting bytes (their stream has gone).
    void DropOutgoing();

    // Runs the handshake as far as the fed bytes allow. A client's first call writes its hello.
    Step Handshake();
    bool Established() const { return m_established; }
    // The error (kRefusedKey, kProtocolError) once a call has failed; 0 before.
    int Error() const { return m_error; }

    // Up to `room` decrypted bytes, or kNeedMore, kPeerClosed, kFailed. Once established only.
    long Read(uint8_t* to, size_t room);
    // Encrypts the bytes into the outgoing buffer; false once the session has failed or was shut down.
    bool Write(const void* bytes, size_t count);
    // Queues the close_notify; later writes fail.
    void Shutdown();
    // Bytes fed but not yet decrypted, or decrypted but not yet read: a reader has more to take without new input.
    bool HoldsInput() const;

    // The protocol chosen by ALPN ("http/1.1" for a browser), empty when none was. Once established.
    std::string NegotiatedProtocol() const;

    // The server's key hash, known once its certificate has arrived (a client session).
    bool PeerKeyHash(KeyHash& hash) const;
    // `count` bytes from the session's exporter (RFC 8446 section 7.5) for `label`, no context; the same on both
    // ends of one session and unrelated on any other. Once established only.
    bool ExportKeyingMaterial(std::string_view label, uint8_t* out, size_t count) const;

private:
    static int VerifyCallback(int preverified, struct x509_store_ctx_st* store);
    void Fail(int error);

    std::shared_ptr<TlsContext> m_context;
    PinCheck m_check;
    SSL* m_ssl = nullptr;
    BIO* m_in = nullptr;  // network → session (owned by m_ssl)
    BIO* m_out = nullptr; // session → network (owned by m_ssl)
    bool m_established = false;
    bool m_shutDown = false;
    int m_error = 0;
    // The pin check's decision, made once per handshake (OpenSSL may ask about the same certificate again).
    int m_pinDecision = -1;
    bool m_haveKey = false;
    KeyHash m_peerKey{};
};
