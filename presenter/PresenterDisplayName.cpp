/*
 * Picks the name that says who presents. Each platform's PresenterDisplayName gathers what the
 * system knows of the user and the computer and passes it to PresenterDisplayNameFrom, which holds
 * the rule and touches no system call.
 */
#include "presenter/PresenterDisplayName.h"

#include "common/net/Capabilities.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif
#include <vector>

// Tries the three sources in order and returns the first that is not blank. A source without its
// separator is used whole, since find then gives npos: host "pc7.lan" gives "pc7", "pc7" stays
// "pc7".
std::string PresenterDisplayNameFrom(std::string_view gecos, std::string_view host, std::string_view login) {
    for (std::string_view candidate : {gecos.substr(0, gecos.find(',')), host.substr(0, host.find('.')), login}) {
        std::string name = wire::DisplayNameFrom(candidate);
        const size_t first = name.find_first_not_of(' ');
        if (first == std::string::npos)
            continue;
        name.erase(0, first);
        name.erase(name.find_last_not_of(' ') + 1);
        return name;
    }
    return {};
}

#ifdef _WIN32
namespace {

std::string Utf8(const wchar_t* text) {
    char out[1024] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, sizeof out - 1, nullptr, nullptr);
    return out;
}

} // namespace

// Windows keeps no full name beside the account for a local user that a plain call gives; the login and the
// computer's name say who presents.
std::string PresenterDisplayName() {
    wchar_t login[256] = {};
    DWORD loginLength = 256;
    if (!GetUserNameW(login, &loginLength))
        login[0] = 0;
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD hostLength = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(host, &hostLength))
        host[0] = 0;
    return PresenterDisplayNameFrom({}, Utf8(host), Utf8(login));
}
#else
std::string PresenterDisplayName() {
    std::string gecos, login;
    // The strings that `entry` points to live in this buffer, so they are copied out before it
    // goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_gecos)
            gecos = found->pw_gecos;
        if (found->pw_name)
            login = found->pw_name;
    }
    // The last byte is never offered to gethostname, so a cut name still ends in zero.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    return PresenterDisplayNameFrom(gecos, host, login);
}
#endif
