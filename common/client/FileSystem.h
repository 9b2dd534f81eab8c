#pragma once
// The few file calls whose form differs between POSIX systems and Windows (msvcrt), for the files the presenter
// and Make Client write: open flags, syncing, modes, folders, replacing a file and telling whether two paths name
// one file. One implementation per system: FileSystemPosix.cpp, FileSystemWin32.cpp.

#include <fcntl.h>
#include <string>

namespace filesystem {

#ifdef _WIN32
// msvcrt opens in text mode unless told otherwise, which would turn every 0x0A byte into two.
inline constexpr int kBinary = O_BINARY;
inline constexpr int kNotInherited = O_NOINHERIT;
inline constexpr int kNoFollow = 0; // a plain open does not follow a link it could be fooled by there
#else
inline constexpr int kBinary = 0;
inline constexpr int kNotInherited = O_CLOEXEC;
inline constexpr int kNoFollow = O_NOFOLLOW;
#endif

// Writes what the file holds through to the disk (fsync / _commit); true on success.
bool SyncFile(int fd);
// Sets the open file's permission bits (fchmod); Windows keeps no such bits and so always succeeds.
bool SetFileMode(int fd, unsigned mode);
// Makes one folder with the given mode (Windows: the folder's default rights); true when made, false with errno.
bool MakeFolder(const std::string& path, unsigned mode);
// Renames `from` to `to`, replacing a file already there in one step (rename / MoveFileEx).
bool RenameOver(const std::string& from, const std::string& to);
// True when both paths name the same existing file (device and inode / volume and file index), so that a copy
// from one to the other would destroy its source.
bool SameFile(const std::string& first, const std::string& second);
// True when the character separates folders in a path ('/', and '\' on Windows too).
bool IsSeparator(char c);

} // namespace filesystem
