#pragma once
// Writing files whole: every byte or a failure, never a file cut short that a later reader takes for the real one.

#include <cstddef>
#include <string>

// Writes all `count` bytes to the descriptor, going on after interrupted and partial writes. False when the
// descriptor took fewer (errno says why).
bool WriteWhole(int fd, const void* bytes, size_t count);

// Replaces the file at `path` with `text` for its owner alone (mode 0600): written and synced under a temporary name
// of this process's own beside it, then renamed over the old one, so a reader sees the old file or the new one.
// False (and the old file untouched, no temporary left) on failure.
bool ReplacePrivateFile(const std::string& path, const std::string& text);
