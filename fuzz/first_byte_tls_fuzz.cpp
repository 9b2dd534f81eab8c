// The station's port as a client may speak to it: the first byte's decision (plain, TLS or refused) and, for a
// TLS one, a server session fed the bytes as they come, whole and then in ragged pieces. Any input ends in a
// defined state (still waiting, established, closed or failed) without a crash, a hang or growing without end; an
// established session's reads stay within their room.
#include "common/net/FirstByteListener.h"
#include "common/net/TlsContext.h"
#include "common/net/TlsSession.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// A fixed key and certificate for the fuzzer alone (never the station's).
const char kKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgAJQG5JI3MKw0eGtV
weEut8/U2Rk9///9YGql+rDK022hRANCAARfH+NhL4grkWf2IQprvpS8Dtx6szAX
six9L15T+iB5l9KvUkrM6kAAI6hUhkIXjLLd/8xUSSynE6CzuBf14jgp
-----END PRIVATE KEY-----)";
const char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBczCCARmgAwIBAgIUFoz2iwE6wwSFgY8dZ26GIjEM2z8wCgYIKoZIzj0EAwIw
DzENMAsGA1UEAwwEZnV6ejAeFw0yNzAxMDQxNjMzNDFaFw0zNzAxMDExNjMzNDFa
MA8xDTALBgNVBAMMBGZ1enowWTATBgcqhkjOPQIBBggqhkjOPQMBBwNCAARfH+Nh
L4grkWf2IQprvpS8Dtx6szAXsix9L15T+iB5l9KvUkrM6kAAI6hUhkIXjLLd/8xU
SSynE6CzuBf14jgpo1MwUTAdBgNVHQ4EFgQUcvDXytGM2oJNTH9E+WhZfDkNTCww
HwYDVR0jBBgwFoAUcvDXytGM2oJNTH9E+WhZfDkNTCwwDwYDVR0TAQH/BAUwAwEB
/zAKBggqhkjOPQQDAgNIADBFAiAZTGkigfDQ3rD1JAmeLMYRzosYW70Cv3G5eFWl
eScfOgIhAKArt6CViVTlfGEf3ZITlLmYAQeat+7VVGAr0x1dyaQJ
-----END CERTIFICATE-----)";

const std::shared_ptr<TlsContext>& Server() {
    static const std::shared_ptr<TlsContext> context = TlsContext::Server(kKey, kCertificate);
    return context;
}

// Feeds the stream in pieces of the sizes `piece` gives, stepping the session after each, until it fails.
template <class Piece> void Run(const uint8_t* data, size_t size, Piece piece) {
    TlsSession session(Server(), TlsSession::Role::kServer);
    if (!session.Valid())
        std::abort();
    std::vector<uint8_t> out(1 << 16), plain(4096);
    size_t at = 0;
    for (int round = 0; at < size; ++round) {
        const size_t n = std::min(size - at, piece(round));
        if (!session.Feed(data + at, n))
            std::abort();
        at += n;
        const TlsSession::Step step = session.Handshake();
        while (session.OutgoingCount() > 0)
            if (session.TakeOutgoing(out.data(), out.size()) == 0)
                std::abort();
        if (step == TlsSession::Step::kFailed) {
            if (session.Error() == 0 || session.Established())
                std::abort();
            return;
        }
        if (step != TlsSession::Step::kDone)
            continue;
        for (int reads = 0; reads < 1000; ++reads) {
            const long got = session.Read(plain.data(), plain.size());
            if (got > long(plain.size()))
                std::abort();
            if (got <= 0)
                break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const FirstByteListener::Kind kind = FirstByteListener::KindOf(data[0]);
    if ((kind == FirstByteListener::Kind::kPlain) != (data[0] == 'S') ||
        (kind == FirstByteListener::Kind::kTls) != (data[0] == 0x16) ||
        (kind == FirstByteListener::Kind::kPlainWeb) != (data[0] == 'G'))
        std::abort();
    if (kind != FirstByteListener::Kind::kTls)
        return 0;
    Run(data, size, [size](int) { return size; });
    Run(data, size, [](int round) { return size_t(1 + (round * 37) % 300); });
    return 0;
}
