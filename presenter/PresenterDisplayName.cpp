#include "presenter/PresenterDisplayName.h"

#include "common/net/Capabilities.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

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

std::string PresenterDisplayName() {
    std::string gecos, login;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        if (found->pw_gecos)
            gecos = found->pw_gecos;
        if (found->pw_name)
            login = found->pw_name;
    }
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = 0;
    return PresenterDisplayNameFrom(gecos, host, login);
}
