/*
 * Runs one TLS connection over two memory buffers and never touches a socket. The caller puts
 * received bytes in with Feed, steps Handshake until it is done, then uses Read and Write, and
 * after each step carries what TakeOutgoing yields to the peer. On a client the server is accepted
 * or refused by a check on the hash of its public key, made during the handshake. The first
 * failure is kept in m_error and makes later Handshake, Read and Write calls fail.
 */
#include "common/net/TlsSession.h"

#include <climits>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Where each SSL keeps a pointer to its TlsSession, for the verification callback.
int SessionIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

} // namespace

TlsSession::TlsSession(std::shared_ptr<TlsContext> context, Role role, PinCheck check)
    : m_context(std::move(context)), m_check(std::move(check)) {
    const bool server = role == Role::kServer;
    // A context made for the other side is refused here, and no SSL is made for it.
    if (!m_context || m_context->IsServer() != server)
        return;
    m_ssl = SSL_new(m_context->Get());
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    if (!m_ssl || !m_in || !m_out) {
        BIO_free(m_in);
        BIO_free(m_out);
        SSL_free(m_ssl);
        m_ssl = nullptr;
        return;
    }
    // An empty input buffer means "wait for more", never the end of the stream.
    BIO_set_mem_eof_return(m_in, -1);
    // From here the SSL owns both buffers, so nothing else may free them.
    SSL_set_bio(m_ssl, m_in, m_out);
    // The callback finds this object through the stored address, so the session must stay where it
    // is while the SSL is in use.
    SSL_set_ex_data(m_ssl, SessionIndex(), this);
    if (server) {
        SSL_set_accept_state(m_ssl);
    } else {
        SSL_set_connect_state(m_ssl);
        SSL_set_verify(m_ssl, SSL_VERIFY_PEER, &TlsSession::VerifyCallback);
    }
}

TlsSession::~TlsSession() {
    SSL_free(m_ssl); // frees both buffers
}

// OpenSSL may call this several times for one chain. Returning 0 ends the handshake and 1 lets it
// go on, whatever error OpenSSL itself found.
int TlsSession::VerifyCallback(int, x509_store_ctx_st* store) {
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<TlsSession*>(SSL_get_ex_data(ssl, SessionIndex())) : nullptr;
    if (!self)
        return 0;
    // Only the server's own key counts; whatever chain came with it is neither needed nor trusted.
    if (X509_STORE_CTX_get_error_depth(store) > 0)
        return 1;
    // Negative means undecided. The answer is kept, so the caller's check runs once even when the
    // same certificate comes round again.
    if (self->m_pinDecision < 0) {
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        unsigned char* spki = nullptr;
        const int length = leaf ? i2d_X509_PUBKEY(X509_get_X509_PUBKEY(leaf), &spki) : -1;
        if (length <= 0) {
            self->m_pinDecision = 0;
        } else {
            // Stored before the check, so PeerKeyHash can also name a key that was refused.
            self->m_peerKey = KeyHashOfPublicKeyInfo(spki, size_t(length));
            self->m_haveKey = true;
            // Without a check function the key is refused.
            self->m_pinDecision = self->m_check && self->m_check(self->m_peerKey) ? 1 : 0;
        }
        OPENSSL_free(spki);
    }
    if (self->m_pinDecision == 0) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    // Replaces the chain error OpenSSL recorded, which would otherwise remain as the verification
    // result.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

void TlsSession::Fail(int error) {
    if (m_error == 0)
        m_error = error;
    // OpenSSL's queue of error reasons is per thread: none is left behind for another session on this thread.
    ERR_clear_error();
}

bool TlsSession::Feed(const uint8_t* bytes, size_t count) {
    // BIO_write takes an int count, so a larger block is refused whole rather than cut short.
    if (!m_ssl || count > size_t(INT_MAX))
        return false;
    return count == 0 || BIO_write(m_in, bytes, int(count)) == int(count);
}

size_t TlsSession::OutgoingCount() const {
    return m_out ? BIO_ctrl_pending(m_out) : 0;
}

size_t TlsSession::TakeOutgoing(uint8_t* to, size_t room) {
    if (!m_out || room == 0)
        return 0;
    // May take less than is waiting; call again until it returns 0.
    const int taken = BIO_read(m_out, to, int(room > size_t(INT_MAX) ? size_t(INT_MAX) : room));
    return taken > 0 ? size_t(taken) : 0;
}

void TlsSession::DropOutgoing() {
    // The peer can't decrypt later records once some are missing, so this suits a connection that
    // is being given up.
    if (m_out)
        (void)BIO_reset(m_out);
}

TlsSession::Step TlsSession::Handshake() {
    if (!m_ssl || m_error)
        return Step::kFailed;
    if (m_established)
        return Step::kDone;
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_established = true;
        return Step::kDone;
    }
    // SSL_get_error also looks at this thread's error queue, where a stale entry could turn a
    // plain wait for input into a failure.
    const int reason = SSL_get_error(m_ssl, result);
    if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE)
        return Step::kMore;
    Fail(m_pinDecision == 0 ? kRefusedKey : kProtocolError);
    return Step::kFailed;
}

long TlsSession::Read(uint8_t* to, size_t room) {
    if (!m_ssl || m_error || !m_established)
        return kFailed;
    if (room == 0)
        return kNeedMore;
    size_t got = 0;
    // Yields bytes from one record at most, so the caller reads on until kNeedMore.
    if (SSL_read_ex(m_ssl, to, room, &got) == 1)
        return long(got);
    switch (SSL_get_error(m_ssl, 0)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return kNeedMore;
    case SSL_ERROR_ZERO_RETURN:
        ERR_clear_error();
        // Not recorded as an error: the peer has ended its own direction, and Write still works.
        return kPeerClosed;
    default:
        Fail(kProtocolError);
        return kFailed;
    }
}

bool TlsSession::Write(const void* bytes, size_t count) {
    if (!m_ssl || m_error || !m_established || m_shutDown)
        return false;
    if (count == 0)
        return true;
    size_t written = 0;
    // The output buffer grows as needed, so a write takes everything at once.
    if (SSL_write_ex(m_ssl, bytes, count, &written) == 1 && written == count)
        return true;
    Fail(kProtocolError);
    return false;
}

void TlsSession::Shutdown() {
    if (!m_ssl || m_shutDown)
        return;
    // Set even before the handshake is done, so Write is refused from here on. The closing alert
    // lands in the output buffer and still has to be taken and sent.
    m_shutDown = true;
    if (m_established && !m_error)
        SSL_shutdown(m_ssl);
    ERR_clear_error();
}

bool TlsSession::HoldsInput() const {
    // Input can wait in two places. After reading 4096 bytes of a 16384-byte record, 12288 remain
    // decrypted inside the SSL while m_in may be empty, and no socket event will announce them.
    return m_ssl && (SSL_pending(m_ssl) > 0 || BIO_ctrl_pending(m_in) > 0);
}

std::string TlsSession::NegotiatedProtocol() const {
    const unsigned char* chosen = nullptr;
    unsigned int length = 0;
    if (m_ssl)
        SSL_get0_alpn_selected(m_ssl, &chosen, &length);
    // The name is not null-terminated, so its length is needed; empty means none was agreed.
    return chosen ? std::string(reinterpret_cast<const char*>(chosen), length) : std::string();
}

bool TlsSession::PeerKeyHash(KeyHash& hash) const {
    if (!m_haveKey)
        return false;
    hash = m_peerKey;
    return true;
}

bool TlsSession::ExportKeyingMaterial(std::string_view label, uint8_t* out, size_t count) const {
    if (!m_ssl || !m_established)
        return false;
    // Both ends get the same bytes when they use the same label and count; no context value is
    // mixed in.
    return SSL_export_keying_material(m_ssl, out, count, label.data(), label.size(), nullptr, 0, 0) == 1;
}
