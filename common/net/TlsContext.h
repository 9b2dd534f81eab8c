#pragma once
// TlsContext: the settings every encrypted session of one side shares (an OpenSSL SSL_CTX): TLS 1.3 and nothing
// older, OpenSSL's TLS 1.3 cipher suites, key exchange by X25519 (or P-256), no session tickets (a session is never
// resumed). Making one costs OpenSSL more than a handshake: a program keeps one per side. A server context holds
// its key and certificate; a client context trusts no certificate authority at all: each session checks the
// server's public key against a pin of its caller's (TlsSession.h). Shared by its sessions; thread-safe.

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

class TlsContext {
public:
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // A server context with the private key and certificate given as PEM text; it picks "http/1.1" by ALPN for a
    // client that offers it (a browser) and no protocol for one that offers none; null, with the reason in *error,
    // when either does not load or they do not belong together.
    static std::shared_ptr<TlsContext> Server(const std::string& keyPem, const std::string& certificatePem,
                                              std::string* error = nullptr);
    // A client context; null only when OpenSSL cannot make one.
    static std::shared_ptr<TlsContext> Client();

    SSL_CTX* Get() const { return m_context; }
    bool IsServer() const { return m_server; }

private:
    TlsContext(SSL_CTX* context, bool server) : m_context(context), m_server(server) {}

    SSL_CTX* m_context;
    bool m_server;
};
