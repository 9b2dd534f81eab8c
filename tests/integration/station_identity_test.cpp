// The station's identity on disk: made once, with the key private to its user from the first byte, reused at
// every later start with the same fingerprint (as the openssl tool computes it from the certificate), and never
// replaced behind the administrator's back; `OrvaneStation --fingerprint` prints it.

#include "common/net/KeyFingerprint.h"
#include "common/net/TlsContext.h"
#include "station/StationIdentity.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

mode_t ModeOf(const std::string& path) {
    struct stat s {};
    return ::stat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : mode_t(-1);
}

// The fingerprint from the certificate by the openssl tool alone: its public key as DER, hashed by sha256sum.
std::string FingerprintByOpenSslTool(const std::string& certificate) {
    std::string out;
    const int status = testsupport::RunCommand(
        "openssl x509 -in '" + certificate + "' -pubkey -noout | openssl pkey -pubin -outform DER | sha256sum", &out);
    if (status != 0 || out.size() < 64)
        return "(openssl failed: " + out + ")";
    KeyHash hash{};
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = uint8_t(std::stoul(out.substr(2 * i, 2), nullptr, 16));
    return KeyFingerprintText(hash);
}

class StationIdentityTest : public ::testing::Test {
protected:
    testsupport::TempDir m_dir;
    std::string m_folder = m_dir.file("config/Tervik");
    std::string m_key = m_folder + "/" + StationIdentity::kKeyFileName;
    std::string m_certificate = m_folder + "/" + StationIdentity::kCertificateFileName;
};

TEST_F(StationIdentityTest, MadeOncePrivateToItsUserAndReusedWithTheSameFingerprint) {
    const StationIdentityResult first = LoadOrMakeStationIdentity(m_folder, "projector-7", {"127.0.0.1", "10.1.2.3"});
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(first.made);
    EXPECT_EQ(ModeOf(m_key), mode_t(0600));
    EXPECT_EQ(ModeOf(m_certificate) & 0600, mode_t(0600));
    EXPECT_EQ(first.identity.keyPem, Contents(m_key));
    EXPECT_EQ(first.identity.certificatePem, Contents(m_certificate));
    EXPECT_NE(first.identity.keyPem.find("BEGIN PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(first.identity.Fingerprint(), FingerprintByOpenSslTool(m_certificate));
    EXPECT_TRUE(TlsContext::Server(first.identity.keyPem, first.identity.certificatePem));

    // What the certificate says: ECDSA P-256, self-signed, the names given, ten years.
    std::string text;
    ASSERT_EQ(testsupport::RunCommand("openssl x509 -in '" + m_certificate + "' -noout -text", &text), 0);
    for (const char* expected :
         {"ASN1 OID: prime256v1", "DNS:projector-7", "IP Address:127.0.0.1", "IP Address:10.1.2.3", "CA:FALSE",
          "Subject: O = Orvane station, CN = projector-7", "Issuer: O = Orvane station, CN = projector-7"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    EXPECT_EQ(testsupport::RunCommand("openssl x509 -in '" + m_certificate + "' -noout -checkend " +
                                      std::to_string(9L * 365 * 24 * 3600)),
              0)
        << "valid for years yet";

    for (int start = 0; start < 2; ++start) {
        const StationIdentityResult again = LoadOrMakeStationIdentity(m_folder);
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_FALSE(again.made);
        EXPECT_EQ(again.identity.keyPem, first.identity.keyPem);
        EXPECT_EQ(again.identity.Fingerprint(), first.identity.Fingerprint());
    }

    // A missing certificate is made again for the key that is there: the fingerprint stays.
    ASSERT_EQ(::unlink(m_certificate.c_str()), 0);
    const StationIdentityResult remade = LoadOrMakeStationIdentity(m_folder);
    ASSERT_TRUE(remade.ok) << remade.error;
    EXPECT_FALSE(remade.made);
    EXPECT_EQ(remade.identity.Fingerprint(), first.identity.Fingerprint());
    EXPECT_EQ(FingerprintByOpenSslTool(m_certificate), first.identity.Fingerprint());

    // Another folder makes another key.
    const StationIdentityResult other = LoadOrMakeStationIdentity(m_dir.file("elsewhere"));
    ASSERT_TRUE(other.ok) << other.error;
    EXPECT_NE(other.identity.Fingerprint(), first.identity.Fingerprint());
}

TEST_F(StationIdentityTest, ADamagedFileIsAnErrorAndThePresentKeyIsNeverReplaced) {
    const StationIdentityResult first = LoadOrMakeStationIdentity(m_folder, "projector-7", {"127.0.0.1"});
    ASSERT_TRUE(first.ok) << first.error;
    const std::string goodKey = Contents(m_key);
    const std::string goodCertificate = Contents(m_certificate);
    const StationIdentityResult stranger = LoadOrMakeStationIdentity(m_dir.file("stranger"));
    ASSERT_TRUE(stranger.ok);

    struct Case {
        const char* name;
        std::string key;         // empty: the good one
        std::string certificate; // empty: the good one
        const char* namedFile;
    } cases[] = {
        {"a key cut in half", goodKey.substr(0, goodKey.size() / 2), {}, StationIdentity::kKeyFileName},
        {"a key file of zeros", std::string(200, '\0'), {}, StationIdentity::kKeyFileName},
        {"an empty key file", std::string(), {}, StationIdentity::kKeyFileName},
        {"a key with one character changed",
         goodKey.substr(0, 40) + (goodKey[40] == 'A' ? 'B' : 'A') + goodKey.substr(41),
         {},
         StationIdentity::kKeyFileName},
        {"a certificate cut in half",
         {},
         goodCertificate.substr(0, goodCertificate.size() / 2),
         StationIdentity::kCertificateFileName},
        {"another key's certificate", {}, stranger.identity.certificatePem, StationIdentity::kCertificateFileName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool emptyKey = std::string(c.name) == "an empty key file";
        Write(m_key, c.key.empty() && !emptyKey ? goodKey : c.key);
        Write(m_certificate, c.certificate.empty() ? goodCertificate : c.certificate);
        const std::string keyBefore = Contents(m_key);
        const std::string certificateBefore = Contents(m_certificate);
        const StationIdentityResult loaded = LoadOrMakeStationIdentity(m_folder);
        EXPECT_FALSE(loaded.ok);
        EXPECT_NE(loaded.error.find(c.namedFile), std::string::npos) << loaded.error;
        EXPECT_EQ(loaded.error.find("PRIVATE KEY"), std::string::npos) << "the key is never shown";
        EXPECT_EQ(Contents(m_key), keyBefore) << "nothing is replaced";
        EXPECT_EQ(Contents(m_certificate), certificateBefore);
    }

    // A key that cannot be read is an error too, not an absent one (a folder in its place: unreadable even for
    // root, who may run the tests).
    ASSERT_EQ(::unlink(m_key.c_str()), 0);
    ASSERT_EQ(::mkdir(m_key.c_str(), 0700), 0);
    const StationIdentityResult unreadable = LoadOrMakeStationIdentity(m_folder);
    EXPECT_FALSE(unreadable.ok);
    EXPECT_NE(unreadable.error.find("cannot read"), std::string::npos) << unreadable.error;
    ASSERT_EQ(::rmdir(m_key.c_str()), 0);
    Write(m_key, goodKey);
    Write(m_certificate, goodCertificate);
    const StationIdentityResult restored = LoadOrMakeStationIdentity(m_folder);
    ASSERT_TRUE(restored.ok) << restored.error;
    EXPECT_EQ(restored.identity.Fingerprint(), first.identity.Fingerprint());
}

TEST_F(StationIdentityTest, TheStationPrintsItsFingerprintAndExits) {
    testsupport::SettingsFolder settings;
    const std::string program = std::string(ORVANE_BIN_DIR) + "/OrvaneStation";
    const std::string environment =
        "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME='" + settings.file("config") + "' ";
    std::string first, second;
    ASSERT_EQ(testsupport::RunCommand(environment + "'" + program + "' --fingerprint", &first), 0) << first;
    ASSERT_EQ(testsupport::RunCommand(environment + "'" + program + "' --fingerprint", &second), 0) << second;
    EXPECT_EQ(first, second);
    const std::string folder = settings.file("config/Tervik");
    EXPECT_EQ(first, FingerprintByOpenSslTool(folder + "/" + StationIdentity::kCertificateFileName) + "\n");
    EXPECT_EQ(ModeOf(folder + "/" + StationIdentity::kKeyFileName), mode_t(0600));
    // The same folder through the station's own default.
    const StationIdentityResult loaded = LoadOrMakeStationIdentity();
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.identity.Fingerprint() + "\n", first);

    // A damaged key: an error on standard error, exit 1, and the file as it was.
    Write(folder + "/" + StationIdentity::kKeyFileName, "-----BEGIN PRIVATE KEY-----\nnonsense\n");
    std::string output;
    EXPECT_EQ(testsupport::RunCommand(environment + "'" + program + "' --fingerprint 2>&1", &output), 1) << output;
    EXPECT_NE(output.find(StationIdentity::kKeyFileName), std::string::npos) << output;
    EXPECT_EQ(Contents(folder + "/" + StationIdentity::kKeyFileName), "-----BEGIN PRIVATE KEY-----\nnonsense\n");
}

} // namespace
