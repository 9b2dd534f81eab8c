#include "common/client/StateFolder.h"

#include "common/client/FileSystem.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace statefolder {

std::string Default() {
#ifdef _WIN32
    // The user's local application data (not carried between machines, as the pins are per network).
    const char* local = std::getenv("LOCALAPPDATA");
    if (local && local[0] != '\0')
        return std::string(local) + "\\orvane";
    return {};
#else
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/orvane";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/state/orvane";
    return {};
#endif
}

bool MakePrivate(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && !filesystem::IsSeparator(path[i]))
            continue;
        const std::string part = path.substr(0, i);
        const bool last = i == path.size();
        if (filesystem::MakeFolder(part, last ? 0700 : 0755) || errno == EEXIST)
            continue;
        // A drive ("C:") or a share's name cannot be made, only used.
        struct stat info {};
        if (::stat(part.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            return false;
    }
    return true;
}

} // namespace statefolder
