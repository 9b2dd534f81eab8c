#include "common/client/FileSystem.h"

#include <cctype>
#include <cerrno>
#include <direct.h>
#include <io.h>
#include <windows.h>

namespace filesystem {

namespace {

// The volume and file index of an existing file: msvcrt's stat leaves st_dev and st_ino without meaning, so
// identity comes from the file system itself.
bool Identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

// The full, case-folded path: a second opinion where a file system reports no file index (index 0).
std::string FullPath(const std::string& path) {
    char full[MAX_PATH * 4] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full)
        return {};
    std::string out(full, n);
    for (char& c : out)
        c = c == '/' ? '\\' : char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

bool SyncFile(int fd) {
    return ::_commit(fd) == 0;
}

bool SetFileMode(int, unsigned) {
    return true;
}

bool MakeFolder(const std::string& path, unsigned) {
    return ::_mkdir(path.c_str()) == 0;
}

bool RenameOver(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = EACCES;
    return false;
}

bool SameFile(const std::string& first, const std::string& second) {
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    if (!Identity(first, a) || !Identity(second, b))
        return false;
    if (a.nFileIndexHigh == 0 && a.nFileIndexLow == 0) {
        const std::string full = FullPath(first);
        return !full.empty() && full == FullPath(second);
    }
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

} // namespace filesystem
