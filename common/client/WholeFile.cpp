#include "common/client/WholeFile.h"

#include "common/client/FileSystem.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

bool WriteWhole(int fd, const void* bytes, size_t count) {
    const char* at = static_cast<const char*>(bytes);
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, at + done, count - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

bool ReplacePrivateFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    const int fd = ::open(
        temporary.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC | filesystem::kBinary | filesystem::kNotInherited | filesystem::kNoFollow, 0600);
    if (fd < 0)
        return false;
    const bool synced = WriteWhole(fd, text.data(), text.size()) && filesystem::SyncFile(fd);
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed || !filesystem::RenameOver(temporary, path)) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
