#include "common/capture/RestoreTokenStore.h"

#include "common/client/StateFolder.h"
#include "common/client/WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFileName = "portal-restore-token";

} // namespace

std::string RestoreTokenStore::DefaultFolder() {
    return statefolder::Default();
}

std::string RestoreTokenStore::Path() const {
    return m_folder.empty() ? std::string() : m_folder + "/" + kFileName;
}

bool RestoreTokenStore::Plausible(const std::string& token) {
    if (token.empty() || token.size() > kMaxTokenLength)
        return false;
    // Bytes above 127 fail whether char is signed (negative, so below the space) or unsigned
    // (above '~').
    for (const char c : token)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

std::string RestoreTokenStore::Load() const {
    if (m_folder.empty())
        return {};
    // O_NOFOLLOW makes the open fail when the file itself is a symbolic link, which then reads as
    // no token.
    const int fd = ::open(Path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    // One byte more than a token may have, so an overlong file is recognised without reading all of it.
    char buffer[kMaxTokenLength + 2];
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
        // A full buffer holds 258 bytes, so at least 257 remain after the newline is dropped and
        // the length check rejects them.
        if (got == sizeof buffer)
            break;
    }
    ::close(fd);
    std::string token(buffer, got);
    if (!token.empty() && token.back() == '\n')
        token.pop_back();
    return Plausible(token) ? token : std::string();
}

bool RestoreTokenStore::Save(const std::string& token) const {
    if (m_folder.empty())
        return false;
    if (token.empty())
        return ::unlink(Path().c_str()) == 0 || errno == ENOENT;
    if (!Plausible(token) || !statefolder::MakePrivate(m_folder))
        return false;
    return ReplacePrivateFile(Path(), token + "\n");
}
