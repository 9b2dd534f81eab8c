#pragma once
// The station's stored settings and its autostart entry.
//
// Values live in QSettings' INI file for organisation "Tervik", application "Orvane":
// $XDG_CONFIG_HOME/Tervik/Orvane.conf (default ~/.config), one group per section:
//
//   [Password]  NeedPassword  number  default 0   1 = presenters must send the access password
//               Password      string  default ""  salted argon2id hash of the access password ("" = empty password)
//   [Option]    MultiScreen   number  default 1   1 = up to 4 presenters, 0 = one
//               Desc          string  default ""  free description, shown cut to 255 bytes
//               IdleScreen    number  default 1   1 = while nobody presents, the screen shows how to connect
//               ScreenCode    number  default 0   1 = presenters must also prove the code shown on the projector
//               SecureOnly    number  default 0   1 = plain-protocol (unencrypted) connections are refused
//               CertificateFile, KeyFile  paths  default ""  the administrator's own PEM certificate and key for
//                             encrypted sessions in place of the identity the station makes (read at start)
//               AskBeforeShowing number default 0 1 = a new presenter is shown only once the operator says so
//
// No value is kept in this process: every read makes a QSettings for the file (Qt reads the file again whenever
// its size or modification time changed), so a value written by the Setup dialog takes effect at the next
// admission, password check or discovery query. The autostart entry is Orvane.desktop in the user's own
// autostart folder ($XDG_CONFIG_HOME/autostart, default ~/.config/autostart), so it starts the station when that
// user logs in; a station run as root writes the system-wide one ($XDG_CONFIG_DIRS' first folder, default
// /etc/xdg, then autostart/), which starts it for everyone.
//
// All routines may be called from any thread; none throws.

#include <cstddef>
#include <cstdint>
#include <string>

class StationSettings {
public:
    static constexpr const char* kPasswordSection = "Password";
    static constexpr const char* kNeedPasswordValue = "NeedPassword";
    static constexpr const char* kPasswordValue = "Password";
    static constexpr const char* kOptionSection = "Option";
    static constexpr const char* kMultiScreenValue = "MultiScreen";
    static constexpr const char* kDescValue = "Desc";
    static constexpr const char* kIdleScreenValue = "IdleScreen";
    static constexpr const char* kScreenCodeValue = "ScreenCode";
    static constexpr const char* kSecureOnlyValue = "SecureOnly";
    static constexpr const char* kCertificateFileValue = "CertificateFile";
    static constexpr const char* kKeyFileValue = "KeyFile";
    static constexpr const char* kAskBeforeShowingValue = "AskBeforeShowing";

    // A string value of this many bytes or more (terminator included) reads as the default.
    static constexpr size_t kStringReadLimit = 256;
    // The description as shown and sent: at most this many bytes.
    static constexpr size_t kDescriptionMaxBytes = 255;
    // The longest password the protocol carries.
    static constexpr size_t kPasswordMaxBytes = 32;

    // --- the four routines: 1 on success, 0 when the file cannot be written --------------------------------------
    static int WriteNumber(const char* section, const char* value, uint32_t n);
    static int WriteString(const char* section, const char* value, const std::string& text);
    // A missing value, or one that is not a 32-bit number, gives the default.
    static uint32_t ReadNumber(const char* section, const char* value, uint32_t defaultValue);
    // A missing value, or one of kStringReadLimit bytes or more, gives the default.
    static std::string ReadString(const char* section, const char* value, const std::string& defaultValue = {});

    // --- the settings by name -------------------------------------------------------------------------------------
    static int NeedPassword(); // 0 or 1 as stored (any nonzero number counts as set)
    static int SetNeedPassword(int on);
    static int MultiScreen();
    static int SetMultiScreen(int on);
    // "Desc" read whole (no 256-byte rule) and cut to 255 bytes at a character boundary.
    static std::string Description();
    static int SetDescription(const std::string& text);
    // Whether the idle screen (description, addresses, port, password note) shows while nobody presents.
    static int IdleScreen();
    static int SetIdleScreen(int on);
    // Whether presenters must prove the code shown on the projector (only an encrypted connection can).
    static int ScreenCode();
    static int SetScreenCode(int on);
    // Whether only encrypted connections are accepted.
    static int SecureOnly();
    static int SetSecureOnly(int on);
    // The administrator's own certificate and key files (absolute paths, read whole, up to 4096 bytes); "" = none.
    static constexpr size_t kPathMaxBytes = 4096;
    static std::string CertificateFile();
    static int SetCertificateFile(const std::string& path);
    static std::string KeyFile();
    static int SetKeyFile(const std::string& path);
    // Whether a newcomer's picture waits for the operator's Show (or Refuse) before the room sees it.
    static int AskBeforeShowing();
    static int SetAskBeforeShowing(int on);

    // --- the access password, kept only as a salted hash ---------------------------------------------------------
    // Stores the hash of plain (at most 32 bytes are significant, as on the wire); "" stores the empty password.
    // 0 when hashing or writing failed (the stored value is then unchanged).
    static int StorePassword(const std::string& plain);
    // True when a non-empty password is stored (the Setup dialog cannot show it, only keep or replace it).
    static bool HasStoredPassword();
    // Compares a received password text with the stored one. The text ends at its first zero byte or after
    // 32 bytes, whichever comes first. A value that is not a hash of ours never matches, and neither does one whose
    // argon2 cost (memory, passes, lanes) is above what HashPassword writes: a planted hash must not make every
    // check take seconds and gigabytes. That refusal is logged once (with SetVerbose on).
    static bool CheckPassword(const uint8_t* received, size_t length);
    // Whether a stored argon2id string costs no more than what HashPassword writes.
    static bool HashCostAllowed(const std::string& stored);
    // Diagnostics to standard error (the station's --verbose).
    static void SetVerbose(bool on);
    // The stored form for a password: an argon2id string (about 100 bytes), "" for the empty password.
    static std::string HashPassword(const std::string& plain);

    // --- the autostart entry --------------------------------------------------------------------------------------
    static std::string SettingsFilePath();
    // True when the station runs as root (effective user 0), which picks the system-wide autostart folder.
    static bool RunsAsRoot();
    // Replaces the root check (nullptr: the real one again), so tests can take either side without changing user.
    static void SetRootCheck(bool (*check)());
    // The user's folder, or the system-wide one when RunsAsRoot().
    static std::string AutostartFolder();
    static std::string AutostartFilePath();
    // 1 when the autostart file exists and can be read, else 0.
    static int AutostartPresent();
    // 1 when the autostart folder exists (or could be made) and can be written to, else 0.
    static int AutostartWritable();
    // Writes Orvane.desktop starting programPath; 1 on success, 0 on failure.
    static int WriteAutostart(const std::string& programPath);
    // Removes Orvane.desktop; 1 when it was removed, 0 when it was absent or could not be removed.
    static int DeleteAutostart();
};
