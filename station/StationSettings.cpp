#include "station/StationSettings.h"

#include "common/net/PakeMessages.h"

#include "common/text/Utf8Cut.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <sodium.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace {

// argon2id with 2 passes over 8 MiB: about 10 ms per check on a current desktop. Checks run on the password check
// worker's thread, so even a queue of them never stalls the display, while a stolen settings file still costs an
// attacker that per guess.
constexpr unsigned long long kHashOpsLimit = 2;
constexpr size_t kHashMemLimit = size_t(8) << 20;
// The access exchange makes the same value from a typed password: the cost must be the one it fixes.
static_assert(kHashOpsLimit == wire::kPasswordValuePasses && kHashMemLimit == wire::kPasswordValueMemory);

// A variable that is set but empty counts as unset.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

// $XDG_CONFIG_HOME, or ~/.config when it is unset or not absolute.
std::string UserConfigFolder() {
    std::string base = EnvOr("XDG_CONFIG_HOME", "");
    if (base.empty() || base[0] != '/')
        base = EnvOr("HOME", "/root") + "/.config";
    return base;
}

QString Key(const char* section, const char* value) {
    return QString::fromUtf8(section) + QLatin1Char('/') + QString::fromUtf8(value);
}

// The INI reader turns an unquoted text with commas into a list; a hand-edited description must not vanish.
std::string VariantText(const QVariant& v) {
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList().join(QStringLiteral(", ")).toStdString();
    return v.toString().toStdString();
}

bool ReadRaw(const char* section, const char* value, QVariant& out) {
    QSettings settings(QString::fromStdString(StationSettings::SettingsFilePath()), QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return false;
    QString key = Key(section, value);
    // Asking first tells a missing key, which gives the caller's default, from a key stored with
    // an empty text. On each failure path out stays untouched.
    if (!settings.contains(key))
        return false;
    out = settings.value(key);
    return true;
}

int WriteRaw(const char* section, const char* value, const QVariant& v) {
    QSettings settings(QString::fromStdString(StationSettings::SettingsFilePath()), QSettings::IniFormat);
    settings.setValue(Key(section, value), v);
    // setValue only changes the copy in memory. Without sync() the file would be written in the
    // destructor, after status() had been read, and a failed write would be reported as success.
    settings.sync();
    return settings.status() == QSettings::NoError ? 1 : 0;
}

bool SodiumReady() {
    // The static is initialised once even when several threads arrive together. sodium_init()
    // returns 1 when the library is already running, so only a negative result is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The significant part of a password: up to the first zero byte, at most 32 bytes.
std::string PasswordText(const uint8_t* bytes, size_t length) {
    // The length test comes before the byte is read, so nothing past the buffer is touched. For 40
    // bytes without a zero, n stops at 32.
    size_t n = 0;
    while (n < length && n < StationSettings::kPasswordMaxBytes && bytes[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

// Desktop Entry quoting of one Exec argument: inside double quotes, " ` $ \ get a backslash; % doubles.
std::string QuoteExecArgument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        // A lone % would start a field code such as %f in an Exec line, so "50%" is written as
        // "50%%".
        if (c == '%')
            out += '%';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace

std::string StationSettings::SettingsFilePath() {
    return UserConfigFolder() + "/Tervik/Orvane.conf";
}

int StationSettings::WriteNumber(const char* section, const char* value, uint32_t n) {
    return WriteRaw(section, value, QVariant::fromValue<qulonglong>(n));
}

int StationSettings::WriteString(const char* section, const char* value, const std::string& text) {
    return WriteRaw(section, value, QVariant(QString::fromStdString(text)));
}

uint32_t StationSettings::ReadNumber(const char* section, const char* value, uint32_t defaultValue) {
    QVariant v;
    if (!ReadRaw(section, value, v))
        return defaultValue;
    bool ok = false;
    // Base 0 lets the prefix choose the base: "0x10" reads as 16 and "010" as 8.
    qlonglong n = v.toString().trimmed().toLongLong(&ok, 0);
    // The range covers signed and unsigned 32-bit numbers alike: "-1" is accepted and the cast
    // below makes it 4294967295, while 4294967296 gives the default.
    if (!ok || n < INT32_MIN || n > qlonglong(UINT32_MAX))
        return defaultValue;
    return static_cast<uint32_t>(n);
}

std::string StationSettings::ReadString(const char* section, const char* value, const std::string& defaultValue) {
    QVariant v;
    if (!ReadRaw(section, value, v))
        return defaultValue;
    std::string text = VariantText(v);
    // The added 1 stands for a terminator: a text of 255 bytes is returned, one of 256 gives the
    // default.
    if (text.size() + 1 > kStringReadLimit)
        return defaultValue;
    return text;
}

int StationSettings::NeedPassword() {
    return ReadNumber(kPasswordSection, kNeedPasswordValue, 0) != 0 ? 1 : 0;
}
int StationSettings::SetNeedPassword(int on) {
    return WriteNumber(kPasswordSection, kNeedPasswordValue, on);
}
int StationSettings::MultiScreen() {
    return ReadNumber(kOptionSection, kMultiScreenValue, 1) != 0 ? 1 : 0;
}
int StationSettings::SetMultiScreen(int on) {
    return WriteNumber(kOptionSection, kMultiScreenValue, on);
}
int StationSettings::IdleScreen() {
    return ReadNumber(kOptionSection, kIdleScreenValue, 1) != 0 ? 1 : 0;
}
int StationSettings::SetIdleScreen(int on) {
    return WriteNumber(kOptionSection, kIdleScreenValue, on);
}

int StationSettings::ScreenCode() {
    return ReadNumber(kOptionSection, kScreenCodeValue, 0) != 0 ? 1 : 0;
}
int StationSettings::SetScreenCode(int on) {
    return WriteNumber(kOptionSection, kScreenCodeValue, on);
}
int StationSettings::SecureOnly() {
    return ReadNumber(kOptionSection, kSecureOnlyValue, 0) != 0 ? 1 : 0;
}
int StationSettings::SetSecureOnly(int on) {
    return WriteNumber(kOptionSection, kSecureOnlyValue, on);
}
int StationSettings::AskBeforeShowing() {
    return ReadNumber(kOptionSection, kAskBeforeShowingValue, 0) != 0 ? 1 : 0;
}
int StationSettings::SetAskBeforeShowing(int on) {
    return WriteNumber(kOptionSection, kAskBeforeShowingValue, on);
}

std::string StationSettings::Description() {
    QVariant v;
    // ReadRaw is used directly because ReadString would drop a long text altogether; here 300
    // bytes still give the first 255 or slightly fewer.
    if (!ReadRaw(kOptionSection, kDescValue, v))
        return {};
    return CutUtf8(VariantText(v), kDescriptionMaxBytes);
}

int StationSettings::SetDescription(const std::string& text) {
    return WriteString(kOptionSection, kDescValue, text);
}

namespace {

std::string PathValue(const char* value) {
    QVariant v;
    if (!ReadRaw(StationSettings::kOptionSection, value, v))
        return {};
    const std::string path = VariantText(v);
    return path.size() <= StationSettings::kPathMaxBytes ? path : std::string();
}

} // namespace

std::string StationSettings::CertificateFile() {
    return PathValue(kCertificateFileValue);
}

int StationSettings::SetCertificateFile(const std::string& path) {
    return WriteString(kOptionSection, kCertificateFileValue, path);
}

std::string StationSettings::KeyFile() {
    return PathValue(kKeyFileValue);
}

int StationSettings::SetKeyFile(const std::string& path) {
    return WriteString(kOptionSection, kKeyFileValue, path);
}

// An empty result means either an empty password or a failure, so a caller that must tell them
// apart has to test the password itself first.
std::string StationSettings::HashPassword(const std::string& plain) {
    std::string text = PasswordText(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    if (text.empty())
        return {};
    if (!SodiumReady())
        return {};
    char out[crypto_pwhash_STRBYTES];
    // Each call picks a new random salt, so hashing the same password twice gives different
    // strings. Two hashes can't be compared as text; checking has to go through
    // crypto_pwhash_str_verify.
    if (crypto_pwhash_str(out, text.data(), text.size(), kHashOpsLimit, kHashMemLimit) != 0)
        return {};
    return std::string(out);
}

int StationSettings::StorePassword(const std::string& plain) {
    std::string text = PasswordText(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    std::string stored;
    // Only a non-empty password is hashed, so an empty result below can only be a failure.
    // Returning 0 then matters: writing the empty string would store the empty password in place
    // of the one asked for.
    if (!text.empty()) {
        stored = HashPassword(text);
        if (stored.empty())
            return 0;
    }
    return WriteString(kPasswordSection, kPasswordValue, stored);
}

bool StationSettings::HasStoredPassword() {
    return !ReadString(kPasswordSection, kPasswordValue).empty();
}

namespace {

std::atomic<bool> g_verbose{false};
std::atomic<bool> g_costLogged{false};

// The number after `key` ("m=", "t=", "p=") in the parameter part of an argon2 string; -1 when absent.
long long HashParameter(const std::string& stored, const char* key) {
    const size_t at = stored.find(key);
    if (at == std::string::npos)
        return -1;
    long long n = 0;
    size_t i = at + std::strlen(key);
    if (i >= stored.size() || stored[i] < '0' || stored[i] > '9')
        return -1;
    for (; i < stored.size() && stored[i] >= '0' && stored[i] <= '9'; ++i) {
        // n is at most 2^40 at this point, so the multiplication can't overflow; the test below
        // ends the loop as soon as a longer number passes that bound.
        n = n * 10 + (stored[i] - '0');
        if (n > (1ll << 40))
            return n; // far past any allowed cost
    }
    return n;
}

} // namespace

void StationSettings::SetVerbose(bool on) {
    g_verbose.store(on);
}

bool StationSettings::HashCostAllowed(const std::string& stored) {
    // "$argon2id$v=19$m=KIB,t=PASSES,p=LANES$salt$hash"
    const size_t params = stored.find("$m=");
    if (params == std::string::npos)
        return false;
    const std::string part = stored.substr(params, stored.find('$', params + 1) - params);
    const long long m = HashParameter(part, "m="), t = HashParameter(part, "t="), p = HashParameter(part, "p=");
    return m >= 0 && t >= 0 && p >= 0 && uint64_t(m) * 1024 <= kHashMemLimit && uint64_t(t) <= kHashOpsLimit && p <= 1;
}

bool StationSettings::CheckPassword(const uint8_t* received, size_t length) {
    std::string text = PasswordText(received, length);
    std::string stored = ReadString(kPasswordSection, kPasswordValue);
    if (stored.empty())
        return text.empty();
    // StorePassword writes a hash only for a non-empty password, so an empty entry can be refused
    // without spending time on hashing.
    if (text.empty() || !SodiumReady())
        return false;
    // Only our own hash strings are verified; anything else (a hand-edited clear text) never matches.
    if (stored.compare(0, std::strlen(crypto_pwhash_STRPREFIX), crypto_pwhash_STRPREFIX) != 0)
        return false;
    // Verification takes its memory and passes from the stored string itself, so this test has to
    // come before it.
    if (!HashCostAllowed(stored)) {
        // The order matters: the logged flag is set only while verbose is on, so a refusal before
        // that does not use up the one message. exchange() lets a single thread print when several
        // get here at once.
        if (g_verbose.load() && !g_costLogged.exchange(true))
            std::fprintf(stderr, "OrvaneStation: the stored password hash costs more than this station writes; "
                                 "no password matches it until the password is set again in Setup\n");
        return false;
    }
    return crypto_pwhash_str_verify(stored.c_str(), text.data(), text.size()) == 0;
}

namespace {

// Null stands for the real test of the effective user.
bool (*g_rootCheck)() = nullptr;

} // namespace

bool StationSettings::RunsAsRoot() {
    return g_rootCheck ? g_rootCheck() : geteuid() == 0;
}

void StationSettings::SetRootCheck(bool (*check)()) {
    g_rootCheck = check;
}

std::string StationSettings::AutostartFolder() {
    if (!RunsAsRoot())
        return UserConfigFolder() + "/autostart";
    std::string dirs = EnvOr("XDG_CONFIG_DIRS", "/etc/xdg");
    // With "/a:/b" this is "/a"; without a colon it is the whole text. A list that begins with a
    // colon gives an empty entry, which falls back to /etc/xdg below.
    std::string first = dirs.substr(0, dirs.find(':'));
    if (first.empty() || first[0] != '/')
        first = "/etc/xdg";
    return first + "/autostart";
}

std::string StationSettings::AutostartFilePath() {
    return AutostartFolder() + "/Orvane.desktop";
}

int StationSettings::AutostartPresent() {
    std::string path = AutostartFilePath();
    std::error_code ec;
    // The overload with an error code returns false on failure where the other one would throw.
    if (!std::filesystem::is_regular_file(path, ec))
        return 0;
    return access(path.c_str(), R_OK) == 0 ? 1 : 0;
}

int StationSettings::AutostartWritable() {
    std::string folder = AutostartFolder();
    std::error_code ec;
    // The result is ignored because it is also false when the folder already exists; the
    // is_directory test below decides.
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec))
        return 0;
    return access(folder.c_str(), W_OK) == 0 ? 1 : 0;
}

int StationSettings::WriteAutostart(const std::string& programPath) {
    if (!AutostartWritable())
        return 0;
    std::string path = AutostartFilePath();
    // The temporary file sits in the same folder, so the rename stays within one file system and
    // replaces an existing entry in one step. Its name doesn't end in ".desktop", so it isn't
    // taken for an autostart entry.
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return 0;
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Name=Orvane\n"
            << "Comment=Orvane projector station\n"
            << "Exec=" << QuoteExecArgument(programPath) << "\n"
            << "Terminal=false\n";
        // Flushing pushes the buffered text out now, so that a full disk shows in the stream state
        // before the old entry is replaced. The end of the block then closes the file ahead of the
        // rename.
        out.flush();
        if (!out) {
            out.close();
            std::remove(temp.c_str());
            return 0;
        }
    }
    // Rename so that a half-written file never stands in the autostart folder.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return 0;
    }
    return 1;
}

int StationSettings::DeleteAutostart() {
    std::error_code ec;
    // remove() returns false without setting an error when the file is absent, so that case gives
    // 0 as well.
    return std::filesystem::remove(AutostartFilePath(), ec) && !ec ? 1 : 0;
}
