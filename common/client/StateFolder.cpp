#include "common/client/StateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace statefolder {

std::string Default() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/orvane";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/orvane";
    return {};
}

bool MakePrivate(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        const std::string part = path.substr(0, i);
        const bool last = i == path.size();
        if (::mkdir(part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace statefolder
