#include "common/net/TlsContext.h"

#include "common/net/OpenSslError.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

SSL_CTX* MakeContext(bool server) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context)
        return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    SSL_CTX_set_num_tickets(context, 0);
    // Both ends are this system's own, so the key exchange is its choice too, not the machine's OpenSSL
    // configuration's: X25519 (a key share in the first hello, the fastest), P-256 beside it.
    if (SSL_CTX_set1_groups_list(context, "X25519:P-256") != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // Send buffers may move between writes (the transport's scratch grows); OpenSSL must not insist on the same
    // address for a retried write.
    SSL_CTX_set_mode(context, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

} // namespace

TlsContext::~TlsContext() {
    SSL_CTX_free(m_context);
}

namespace {

int SelectHttpAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
                   unsigned int inLength, void*) {
    static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outLength, kHttp11, sizeof kHttp11, in, inLength) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

} // namespace

std::shared_ptr<TlsContext> TlsContext::Server(const std::string& keyPem, const std::string& certificatePem,
                                               std::string* error) {
    auto fail = [error](const char* what) {
        if (error)
            *error = WithOpenSslReason(what);
        return std::shared_ptr<TlsContext>();
    };
    SSL_CTX* made = MakeContext(true);
    if (!made)
        return fail("cannot make a TLS server context");
    std::shared_ptr<TlsContext> context(new TlsContext(made, true));

    BIO* keyText = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
    EVP_PKEY* key = keyText ? PEM_read_bio_PrivateKey(keyText, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(keyText);
    if (!key)
        return fail("the private key does not load");
    const int keyUsed = SSL_CTX_use_PrivateKey(made, key);
    EVP_PKEY_free(key);
    if (keyUsed != 1)
        return fail("the private key cannot be used");

    // The first certificate is the station's own; any after it are the chain up to the authority that signed it,
    // sent along so that a browser that trusts only the authority can build the path.
    BIO* certificateText = BIO_new_mem_buf(certificatePem.data(), int(certificatePem.size()));
    X509* certificate = certificateText ? PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr) : nullptr;
    if (!certificate) {
        BIO_free(certificateText);
        return fail("the certificate does not load");
    }
    const int certificateUsed = SSL_CTX_use_certificate(made, certificate);
    X509_free(certificate);
    bool chainUsed = true;
    while (X509* link = PEM_read_bio_X509(certificateText, nullptr, nullptr, nullptr)) {
        if (SSL_CTX_add0_chain_cert(made, link) != 1) {
            X509_free(link);
            chainUsed = false;
            break;
        }
    }
    ERR_clear_error(); // the end of the text reads as an error
    BIO_free(certificateText);
    if (certificateUsed != 1)
        return fail("the certificate cannot be used");
    if (!chainUsed)
        return fail("the certificate's chain cannot be used");
    if (SSL_CTX_check_private_key(made) != 1)
        return fail("the certificate is not the private key's");
    // A browser offers "http/1.1" (and h2) by ALPN; the system's presenters offer nothing. Choosing http/1.1 when
    // it is offered lets the listener tell the two apart once the handshake is done.
    SSL_CTX_set_alpn_select_cb(made, SelectHttpAlpn, nullptr);
    return context;
}

std::shared_ptr<TlsContext> TlsContext::Client() {
    SSL_CTX* made = MakeContext(false);
    if (!made)
        return nullptr;
    // The chain is not checked against any authority; TlsSession's verification callback decides by the pin.
    SSL_CTX_set_verify(made, SSL_VERIFY_PEER, nullptr);
    return std::shared_ptr<TlsContext>(new TlsContext(made, false));
}
