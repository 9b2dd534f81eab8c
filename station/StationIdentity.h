#pragma once
// The station's identity for encrypted sessions: an ECDSA P-256 key and a self-signed X.509 certificate for its
// host name and IPv4 addresses (subjectAltName), valid for ten years. Both are made at the first start and kept
// beside the settings (StationSettings.h), in $XDG_CONFIG_HOME/Tervik/:
//   orvane-station-key.pem   the private key (PKCS#8 PEM), mode 0600 from before its first byte, written whole
//                            under a temporary name and renamed into place
//   orvane-station-cert.pem  the certificate (PEM); an administrator may put one of their own for the same key
// Later starts reuse them. A key file that is present is never replaced: when it cannot be read or is damaged, or
// the certificate is damaged or not the key's, loading fails with a message that names the file, and nothing is
// written. A missing certificate is made again for the key that is there (the fingerprint stays).
//
// Presenters pin the key: its hash and fingerprint are KeyFingerprint.h's. The key itself never leaves this
// process and is never printed or logged. Plain C++ and OpenSSL; any thread, one at a time per folder.

#include "common/net/KeyFingerprint.h"

#include <memory>
#include <string>
#include <vector>

class TlsContext;

struct StationIdentity {
    static constexpr const char* kKeyFileName = "orvane-station-key.pem";
    static constexpr const char* kCertificateFileName = "orvane-station-cert.pem";
    static constexpr int kValidDays = 3650;

    std::string keyPem;
    std::string certificatePem;
    KeyHash keyHash{};

    std::string Fingerprint() const { return KeyFingerprintText(keyHash); }
};

struct StationIdentityResult {
    bool ok = false;
    bool made = false; // the key was made just now
    std::string error; // when not ok: what failed, naming the file
    StationIdentity identity;
};

// The folder the identity lives in: the settings file's ($XDG_CONFIG_HOME/Tervik, default ~/.config/Tervik).
std::string StationIdentityFolder();

// Loads the identity from `folder`, making the folder, the key and the certificate as far as they are absent.
// `hostName` and `addresses` (dotted IPv4) name the station in a certificate made here; empty: this machine's host
// name and reachable addresses, with 127.0.0.1.
StationIdentityResult LoadOrMakeStationIdentity(const std::string& folder = StationIdentityFolder(),
                                                const std::string& hostName = {},
                                                const std::vector<std::string>& addresses = {});

// The station's TLS server context from its identity (loaded or made in the settings folder), with `note` saying
// what was done and the fingerprint; null, with `note` saying why, when the identity cannot be had.
std::shared_ptr<TlsContext> StationTlsContext(std::string& note);

// An administrator's own certificate and key instead of the identity made here: two PEM files (the certificate
// file may hold the chain after it; the first certificate is the station's). They load when the key is the
// certificate's and OpenSSL takes both for a TLS 1.3 server (ECDSA P-256/P-384, RSA of 2048 bits and more,
// Ed25519). Nothing is written; the files are read as they are.
StationIdentityResult LoadOwnStationIdentity(const std::string& certificateFile, const std::string& keyFile);

// What the station serves TLS with: the administrator's own certificate when the settings name one that loads,
// otherwise the identity made here.
struct StationTls {
    std::shared_ptr<TlsContext> context; // null: no identity could be had, plain only
    StationIdentity identity;            // the one in use, when context is set
    bool named = false;                  // the administrator's certificate (named in the settings) is in use
    std::string note;                    // what was done, with the fingerprint, or why nothing could be had
    std::string namedError; // the certificate the settings name did not load, and why; the one made here serves
};
StationTls LoadStationTls();

// "Key fingerprint: XXXX-XXXX-XXXX-XXXX", the one line About, Setup and the idle screen show.
std::string FingerprintLine(const std::string& fingerprint);
