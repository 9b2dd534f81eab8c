/*
 * Gives the station the key and certificate it serves TLS with. LoadStationTls is the way in: it
 * first tries the files named in the settings through LoadOwnStationIdentity, and turns to
 * LoadOrMakeStationIdentity when none are named or they fail. Both loaders read PEM text, parse
 * it, check that certificate and key belong together, and return the text with the key's hash.
 * Only the second writes: a missing key is made and stored before any certificate, because the
 * certificate is signed with it. Failures travel as text in the result, and the shared state is
 * the files themselves and OpenSSL's error queue.
 */
#include "station/StationIdentity.h"

#include "common/client/WholeFile.h"
#include "common/net/InterfaceAddresses.h"
#include "common/net/OpenSslError.h"
#include "common/net/TlsContext.h"
#include "station/StationSettings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One deleter with an overload for each OpenSSL type, so every early return below releases what it
// holds. A further type used with Owned needs its own overload here.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, Free>;

// The whole file, or false with errno (ENOENT when it is absent).
bool ReadFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Callers tell an absent file from an unreadable one by errno, so nothing may disturb it
    // between the failing call and their check.
    text.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        // The size is tested before each append and once more at the end of the file, so exactly
        // 1048576 bytes pass and 1048577 fail with EFBIG. The cap also keeps the casts to int in
        // the callers within range.
        if (got < 0 || text.size() > 1 << 20) {
            const int e = got < 0 ? errno : EFBIG;
            ::close(fd);
            // close may change errno, so the saved value is put back for the caller.
            errno = e;
            return false;
        }
        if (got == 0)
            break;
        text.append(chunk, size_t(got));
    }
    ::close(fd);
    return true;
}

// Writes the file whole under a temporary name with `mode` set before its first byte, then renames it into place.
// A file of that name that is there already stays when `keepExisting` (the key is never replaced).
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode, bool keepExisting,
                         std::string& error) {
    // A name of this process's own, so two stations starting at once never write into each other's file.
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    // O_EXCL makes the open fail if something already has this name; the unlink before it clears a
    // leftover of an earlier process with the same number.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    // The umask can take bits away from the mode given to open, for example 0644 becomes 0600
    // under umask 077; fchmod sets the exact mode while the file is still empty.
    if (fd < 0 || ::fchmod(fd, mode) != 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // fsync comes before the file gets its final name, so after a crash that name does not stand
    // for contents that never reached the disk.
    const bool whole = WriteWhole(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (!whole) {
        ::unlink(temporary.c_str());
        error = "cannot write " + temporary + ": " + std::strerror(e);
        return false;
    }
    // link fails when the name is taken, so a key that appeared meanwhile is never overwritten.
    const bool placed =
        keepExisting ? ::link(temporary.c_str(), path.c_str()) == 0 : ::rename(temporary.c_str(), path.c_str()) == 0;
    // After link the file has two names and the temporary one must go; after a successful rename
    // it is gone already and the unlink does nothing. errno is saved first because of that call.
    const int placeError = errno;
    ::unlink(temporary.c_str());
    if (!placed) {
        error = "cannot create " + path + ": " + std::strerror(placeError);
        return false;
    }
    return true;
}

// Makes each missing parent in turn, then the folder itself. For "/a/b" the search starts at index
// 1, so the passes try "/a" and then "/a/b", where find returns npos and substr takes the whole
// text. Folders that exist are passed over by EEXIST, and new ones are open to their owner only.
bool MakeFolder(const std::string& folder, std::string& error) {
    std::string partial;
    size_t at = 0;
    while (at != std::string::npos) {
        at = folder.find('/', at + 1);
        partial = folder.substr(0, at);
        if (partial.empty())
            continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make the folder " + partial + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// Runs an OpenSSL PEM writer into a memory BIO and copies the text out, since the BIO owns the
// bytes and frees them on return. An empty string means failure. The callers' lambdas capture
// nothing, which lets them convert to the plain function pointer taken here.
std::string PemOf(int (*write)(BIO*, void*), void* object) {
    Owned<BIO> text(BIO_new(BIO_s_mem()));
    if (!text || write(text.get(), object) != 1)
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(text.get(), &data);
    return length > 0 ? std::string(data, size_t(length)) : std::string();
}

std::string KeyPem(EVP_PKEY* key) {
    return PemOf(
        [](BIO* b, void* k) {
            // No cipher and no passphrase: the PEM text is unencrypted, so the file mode 0600 is
            // what keeps other users from reading it.
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(k), nullptr, nullptr, 0, nullptr, nullptr);
        },
        key);
}

std::string CertificatePem(X509* certificate) {
    return PemOf([](BIO* b, void* c) { return PEM_write_bio_X509(b, static_cast<X509*>(c)); }, certificate);
}

// Hashes the public key's DER form (SubjectPublicKeyInfo), not the certificate, so a certificate
// made anew for the same key keeps the hash. With a null pointer passed in, i2d_PUBKEY allocates
// the buffer, which is freed here.
bool HashOfKey(EVP_PKEY* key, KeyHash& hash) {
    unsigned char* spki = nullptr;
    const int length = i2d_PUBKEY(key, &spki);
    if (length <= 0)
        return false;
    hash = KeyHashOfPublicKeyInfo(spki, size_t(length));
    OPENSSL_free(spki);
    return true;
}

bool AddExtension(X509* certificate, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate stands as both issuer and subject because it is self-signed. The "hash" key
    // identifier is computed from the subject's public key, so that key must be set before
    // extensions are added.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores a copy, so the extension made here is still freed by its owner; -1
    // appends it at the end.
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A host name as a DNS name may carry it: letters, digits, '-' and '.', at most 253 characters.
bool UsableDnsName(const std::string& name) {
    if (name.empty() || name.size() > 253)
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            return false;
    return true;
}

// Builds a self-signed certificate and returns null when a step fails. The order matters: the
// subject is filled before it is copied as issuer, the public key is set before the extensions,
// and the signature comes last because it covers all the rest.
Owned<X509> MakeCertificate(EVP_PKEY* key, const std::string& hostName, const std::vector<std::string>& addresses) {
    Owned<X509> certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1)
        return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return nullptr;
    // Clearing the top bit turns a first byte of 0xff into 0x7f, which leaves 127 random bits.
    serial[0] &= 0x7f; // a positive number
    Owned<BIGNUM> number(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!number || !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate.get())))
        return nullptr;
    // Validity starts a day in the past, so a peer whose clock runs some hours behind does not see
    // a certificate from the future. The end counts from now, so the whole span is 3651 days.
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600) ||
        !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), StationIdentity::kValidDays, 0, nullptr))
        return nullptr;
    // OpenSSL refuses a common name of more than 64 characters; the full host name still goes into
    // the alternative names below.
    const std::string commonName = hostName.substr(0, 64);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Orvane station"),
                                   -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 || X509_set_pubkey(certificate.get(), key) != 1)
        return nullptr;
    std::string names;
    if (UsableDnsName(hostName))
        names = "DNS:" + hostName;
    for (const std::string& address : addresses)
        names += (names.empty() ? "IP:" : ",IP:") + address;
    if (!AddExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(certificate.get(), NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(certificate.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(certificate.get(), NID_subject_key_identifier, "hash") ||
        (!names.empty() && !AddExtension(certificate.get(), NID_subject_alt_name, names)))
        return nullptr;
    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0)
        return nullptr;
    return certificate;
}

std::string ThisHostName() {
    // The array is zeroed and its last byte is never offered to gethostname, so the name is
    // terminated even when it is cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return "localhost";
    return name;
}

std::vector<std::string> ThisMachinesAddresses() {
    std::vector<std::string> addresses = netaddr::ReachableAddresses(netaddr::ListInterfaceAddresses());
    // Loopback is added so that a client on this same machine finds the address it connects to in
    // the certificate.
    addresses.insert(addresses.begin(), "127.0.0.1");
    return addresses;
}

} // namespace

std::string StationIdentityFolder() {
    const std::string settings = StationSettings::SettingsFilePath();
    // Cuts at the last slash, so "/home/u/x/settings" gives "/home/u/x"; the settings path has to
    // contain a slash.
    return settings.substr(0, settings.rfind('/'));
}

StationIdentityResult LoadOrMakeStationIdentity(const std::string& folder, const std::string& hostName,
                                                const std::vector<std::string>& addresses) {
    StationIdentityResult result;
    const std::string keyPath = folder + "/" + StationIdentity::kKeyFileName;
    const std::string certificatePath = folder + "/" + StationIdentity::kCertificateFileName;
    ERR_clear_error();

    // The key: the one that is there, or a new one only when there is none.
    Owned<EVP_PKEY> key;
    std::string keyPem;
    if (ReadFile(keyPath, keyPem)) {
        // The BIO reads straight from keyPem without copying, so the string must stay unchanged
        // while it is parsed.
        Owned<BIO> text(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())));
        key.reset(text ? PEM_read_bio_PrivateKey(text.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!key) {
            result.error = WithOpenSslReason(keyPath + " is not a readable private key; it is left as it is");
            return result;
        }
    } else if (errno != ENOENT) {
        // Any failure but absence stops here, for example EACCES or EFBIG: making a new key then
        // would change the identity that presenters have pinned.
        result.error = "cannot read " + keyPath + ": " + std::strerror(errno);
        return result;
    } else {
        if (!MakeFolder(folder, result.error))
            return result;
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        keyPem = key ? KeyPem(key.get()) : std::string();
        if (keyPem.empty()) {
            result.error = WithOpenSslReason("cannot make a key");
            return result;
        }
        // If another process has put a key there since the read above, this fails and the new key
        // is dropped, so the identity returned is never one that differs from the file.
        if (!WriteFileAtomically(keyPath, keyPem, 0600, true, result.error))
            return result;
        result.made = true;
    }

    // The certificate: the one that is there, which must be the key's, or a new one for the key.
    std::string certificatePem;
    if (ReadFile(certificatePath, certificatePem)) {
        Owned<BIO> text(BIO_new_mem_buf(certificatePem.data(), int(certificatePem.size())));
        Owned<X509> certificate(text ? PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr) : nullptr);
        if (!certificate) {
            result.error = WithOpenSslReason(certificatePath + " is not a readable certificate");
            return result;
        }
        if (X509_check_private_key(certificate.get(), key.get()) != 1) {
            // A mismatch leaves an entry on OpenSSL's queue; it is cleared because this message
            // does not use it and a later one could pick it up.
            ERR_clear_error();
            result.error = certificatePath + " is not the certificate of the key in " + keyPath;
            return result;
        }
    } else if (errno != ENOENT) {
        result.error = "cannot read " + certificatePath + ": " + std::strerror(errno);
        return result;
    } else {
        // Host name and addresses matter only here. A certificate already on disk is kept as it
        // is, even when the machine's name or addresses have changed since.
        Owned<X509> certificate = MakeCertificate(key.get(), hostName.empty() ? ThisHostName() : hostName,
                                                  addresses.empty() ? ThisMachinesAddresses() : addresses);
        certificatePem = certificate ? CertificatePem(certificate.get()) : std::string();
        if (certificatePem.empty()) {
            result.error = WithOpenSslReason("cannot make a certificate");
            return result;
        }
        // The certificate is public, hence 0644, and unlike the key it may replace a file that
        // appeared in the meantime.
        if (!WriteFileAtomically(certificatePath, certificatePem, 0644, false, result.error))
            return result;
    }

    if (!HashOfKey(key.get(), result.identity.keyHash)) {
        result.error = WithOpenSslReason("cannot read the public key of " + keyPath);
        return result;
    }
    result.identity.keyPem = std::move(keyPem);
    result.identity.certificatePem = std::move(certificatePem);
    result.ok = true;
    return result;
}

std::shared_ptr<TlsContext> StationTlsContext(std::string& note) {
    StationTls tls = LoadStationTls();
    note = tls.note;
    return tls.context;
}

// Follows the checks of LoadOrMakeStationIdentity, but an absent file is an error like any other
// and nothing is made in its place.
StationIdentityResult LoadOwnStationIdentity(const std::string& certificateFile, const std::string& keyFile) {
    StationIdentityResult result;
    ERR_clear_error();
    std::string keyPem, certificatePem;
    if (!ReadFile(keyFile, keyPem)) {
        result.error = "cannot read the key file " + keyFile + ": " + std::strerror(errno);
        return result;
    }
    if (!ReadFile(certificateFile, certificatePem)) {
        result.error = "cannot read the certificate file " + certificateFile + ": " + std::strerror(errno);
        return result;
    }
    Owned<BIO> keyText(BIO_new_mem_buf(keyPem.data(), int(keyPem.size())));
    Owned<EVP_PKEY> key(keyText ? PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        result.error = WithOpenSslReason(keyFile + " holds no private key in PEM form (an unencrypted one)");
        return result;
    }
    Owned<BIO> certificateText(BIO_new_mem_buf(certificatePem.data(), int(certificatePem.size())));
    // Only the first certificate in the file is parsed and compared with the key; the text handed
    // on below is the whole file, with any chain after it.
    Owned<X509> certificate(certificateText ? PEM_read_bio_X509(certificateText.get(), nullptr, nullptr, nullptr)
                                            : nullptr);
    if (!certificate) {
        result.error = WithOpenSslReason(certificateFile + " holds no certificate in PEM form");
        return result;
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        result.error = certificateFile + " is not the certificate of the key in " + keyFile;
        return result;
    }
    // What OpenSSL refuses for a TLS 1.3 server (a key too weak for its security level, a type it cannot sign
    // handshakes with) is refused here, at load, rather than at every presenter's handshake.
    std::string error;
    // This context is built only as a test and dropped at once; LoadStationTls builds the one that
    // serves.
    if (!TlsContext::Server(keyPem, certificatePem, &error)) {
        result.error = certificateFile + " and " + keyFile + " cannot serve TLS: " + error;
        return result;
    }
    if (!HashOfKey(key.get(), result.identity.keyHash)) {
        result.error = WithOpenSslReason("cannot read the public key of " + keyFile);
        return result;
    }
    result.identity.keyPem = std::move(keyPem);
    result.identity.certificatePem = std::move(certificatePem);
    result.ok = true;
    return result;
}

std::string FingerprintLine(const std::string& fingerprint) {
    return "Key fingerprint: " + fingerprint;
}

StationTls LoadStationTls() {
    StationTls tls;
    const std::string certificateFile = StationSettings::CertificateFile();
    const std::string keyFile = StationSettings::KeyFile();
    // One name alone is enough to enter here, so a certificate file set without a key file is
    // reported in namedError instead of being passed over in silence.
    if (!certificateFile.empty() || !keyFile.empty()) {
        StationIdentityResult named;
        if (certificateFile.empty() || keyFile.empty())
            named.error = "the settings name a certificate file and a key file only together";
        else
            named = LoadOwnStationIdentity(certificateFile, keyFile);
        std::string error;
        if (named.ok)
            tls.context = TlsContext::Server(named.identity.keyPem, named.identity.certificatePem, &error);
        if (tls.context) {
            tls.identity = std::move(named.identity);
            tls.named = true;
            tls.note = "serving the certificate " + certificateFile + ", key fingerprint " + tls.identity.Fingerprint();
            return tls;
        }
        // Two ways lead here: the files did not load, or they loaded and the context could not be
        // built from them; each leaves its reason in a different string.
        tls.namedError = named.ok ? error : named.error;
    }
    // Reached only when no named certificate is in use, so a station with a working one neither
    // reads nor creates its own key files.
    const StationIdentityResult loaded = LoadOrMakeStationIdentity();
    const std::string fallback =
        tls.namedError.empty() ? std::string() : tls.namedError + "; the station's own key serves instead; ";
    if (!loaded.ok) {
        tls.note = fallback + loaded.error + "; encrypted sessions are off";
        return tls;
    }
    std::string error;
    tls.context = TlsContext::Server(loaded.identity.keyPem, loaded.identity.certificatePem, &error);
    if (!tls.context) {
        tls.note = fallback + error + "; encrypted sessions are off";
        return tls;
    }
    tls.identity = loaded.identity;
    // "made" follows the key alone: when just the certificate was made again for an existing key,
    // the note says loaded, in line with the unchanged fingerprint.
    tls.note = fallback + (loaded.made ? "made the station's identity" : "the station's identity is loaded") +
               ", key fingerprint " + loaded.identity.Fingerprint();
    return tls;
}
