#include "common/client/FileSystem.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace filesystem {

bool SyncFile(int fd) {
    return ::fsync(fd) == 0;
}

bool SetFileMode(int fd, unsigned mode) {
    return ::fchmod(fd, mode_t(mode)) == 0;
}

bool MakeFolder(const std::string& path, unsigned mode) {
    return ::mkdir(path.c_str(), mode_t(mode)) == 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool SameFile(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    return ::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool IsSeparator(char c) {
    return c == '/';
}

} // namespace filesystem
