// The station's identity on disk: made once, with the key private to its user from the first byte, reused at
// every later start with the same fingerprint (as the openssl tool computes it from the certificate), and never
// replaced behind the administrator's back; `OrvaneStation --fingerprint` prints it. An administrator's own
// certificate and key (made here with the openssl tool, signed by an authority of the test's own) serve instead
// when they load, and fall back to the station's own key with an error when they do not.

#include "common/net/KeyFingerprint.h"
#include "common/net/TlsContext.h"
#include "station/StationIdentity.h"
#include "station/StationSettings.h"
#include "tests/support/SettingsFolder.h"
#include "tests/support/StationProcess.h"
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

// Keys and certificates as an administrator makes them with the openssl tool: an authority of the organisation
// and station certificates it signed, of several key types.
class OwnCertificates {
public:
    explicit OwnCertificates(const std::string& folder) : m_folder(folder) {
        ok = Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
                 "-days 30 -subj /CN=Organisation-CA") &&
             Leaf("p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256") &&
             Leaf("p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384") && Leaf("rsa", "-newkey rsa:2048") &&
             Leaf("ed25519", "-newkey ed25519");
    }
    bool ok = false;
    std::string Certificate(const std::string& name) const { return m_folder + "/" + name + ".pem"; }
    std::string Key(const std::string& name) const { return m_folder + "/" + name + ".key"; }
    // The station certificate followed by the authority's, as a chain file holds them.
    std::string Chain(const std::string& name) const {
        const std::string chain = m_folder + "/" + name + "-chain.pem";
        Write(chain, Contents(Certificate(name)) + Contents(m_folder + "/ca.pem"));
        return chain;
    }

private:
    bool Run(const std::string& command) const {
        std::string out;
        return testsupport::RunCommand("cd '" + m_folder + "' && " + command + " 2>&1", &out) == 0;
    }
    bool Leaf(const std::string& name, const std::string& key) const {
        return Run("openssl req " + key + " -nodes -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + name) &&
               Run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -out " +
                   name + ".pem");
    }
    std::string m_folder;
};

TEST_F(StationIdentityTest, AnOwnCertificateThatLoadsServesAndOneThatDoesNotFallsBackWithAnError) {
    testsupport::SettingsFolder settings;
    const StationIdentityResult made = LoadOrMakeStationIdentity();
    ASSERT_TRUE(made.ok) << made.error;
    OwnCertificates own(m_dir.path());
    ASSERT_TRUE(own.ok) << "the openssl tool made no certificates";
    Write(m_dir.file("garbage.pem"), "-----BEGIN CERTIFICATE-----\nnot one\n-----END CERTIFICATE-----\n");
    struct Case {
        const char* what;
        std::string certificate, key;
        bool serves;
        const char* error; // a part of the error when it does not
    } cases[] = {
        {"P-256, signed by the organisation", own.Certificate("p256"), own.Key("p256"), true, nullptr},
        {"with the authority after it", own.Chain("p256"), own.Key("p256"), true, nullptr},
        {"P-384", own.Certificate("p384"), own.Key("p384"), true, nullptr},
        {"RSA 2048", own.Certificate("rsa"), own.Key("rsa"), true, nullptr},
        {"Ed25519", own.Certificate("ed25519"), own.Key("ed25519"), true, nullptr},
        {"another key's certificate", own.Certificate("p256"), own.Key("rsa"), false, "is not the certificate of"},
        {"a certificate file that is none", m_dir.file("garbage.pem"), own.Key("p256"), false, "no certificate"},
        {"a key file that is none", own.Certificate("p256"), own.Certificate("p256"), false, "no private key"},
        {"a key file that is missing", own.Certificate("p256"), m_dir.file("absent.key"), false, "cannot read"},
        {"only the certificate named", own.Certificate("p256"), "", false, "only together"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(1, StationSettings::SetCertificateFile(c.certificate));
        ASSERT_EQ(1, StationSettings::SetKeyFile(c.key));
        const StationTls tls = LoadStationTls();
        ASSERT_TRUE(tls.context) << c.what << ": " << tls.note;
        EXPECT_EQ(c.serves, tls.named) << c.what << ": " << tls.namedError;
        if (c.serves) {
            EXPECT_EQ(FingerprintByOpenSslTool(c.certificate), tls.identity.Fingerprint()) << c.what;
            EXPECT_TRUE(tls.namedError.empty()) << c.what;
        } else {
            EXPECT_EQ(made.identity.Fingerprint(), tls.identity.Fingerprint()) << c.what << ": the own key serves";
            EXPECT_NE(std::string::npos, tls.namedError.find(c.error)) << c.what << ": " << tls.namedError;
            EXPECT_NE(std::string::npos, tls.note.find(tls.namedError)) << c.what << ": the start-up line says so";
        }
    }
}

// The real station serves the administrator's certificate on its port, as the openssl client sees it, and prints
// its fingerprint; with a mismatched pair it says why and serves and prints its own.
TEST_F(StationIdentityTest, TheStationServesAndPrintsTheFingerprintOfTheCertificateInUse) {
    testsupport::SettingsFolder settings;
    OwnCertificates own(m_dir.path());
    ASSERT_TRUE(own.ok);
    const std::string program = std::string(ORVANE_BIN_DIR) + "/OrvaneStation";
    const std::string environment =
        "env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME='" + settings.file("config") + "' ";
    testsupport::XvfbServer xvfb(640, 480);
    ASSERT_TRUE(xvfb.ok());
    struct Case {
        const char* what;
        std::string certificate, key;
        bool named;
        int served; // certificates the station sends
    } cases[] = {{"a matching pair", own.Certificate("p256"), own.Key("p256"), true, 1},
                 {"a matching pair with the authority after it", own.Chain("p256"), own.Key("p256"), true, 2},
                 {"a mismatched pair", own.Certificate("p256"), own.Key("rsa"), false, 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(1, StationSettings::SetCertificateFile(c.certificate));
        ASSERT_EQ(1, StationSettings::SetKeyFile(c.key));
        std::string printed;
        ASSERT_EQ(0, testsupport::RunCommand(environment + "'" + program + "' --fingerprint 2>" + m_dir.file("err"),
                                             &printed))
            << c.what;
        const std::string stationsOwn =
            FingerprintByOpenSslTool(settings.file("config/Tervik/") + StationIdentity::kCertificateFileName);
        const std::string expected = c.named ? FingerprintByOpenSslTool(own.Certificate("p256")) : stationsOwn;
        EXPECT_EQ(expected + "\n", printed) << c.what;
        EXPECT_EQ(c.named, Contents(m_dir.file("err")).empty()) << c.what << ": " << Contents(m_dir.file("err"));

        testsupport::StationProcess station(xvfb.display(), settings.file("config"));
        ASSERT_TRUE(station.Start()) << station.ErrorOutput();
        std::string served;
        testsupport::RunCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(station.Port()) +
                                    " </dev/null 2>/dev/null | openssl x509 > '" + m_dir.file("served.pem") + "'",
                                &served);
        EXPECT_EQ(expected, FingerprintByOpenSslTool(m_dir.file("served.pem"))) << c.what;
        std::string chain;
        testsupport::RunCommand("openssl s_client -showcerts -connect 127.0.0.1:" + std::to_string(station.Port()) +
                                    " </dev/null 2>/dev/null | grep -c 'BEGIN CERTIFICATE'",
                                &chain);
        EXPECT_EQ(std::to_string(c.served) + "\n", chain) << c.what;
        if (!c.named) {
            EXPECT_NE(std::string::npos, station.ErrorOutput().find("is not the certificate of")) << c.what;
        }
    }
}

} // namespace
