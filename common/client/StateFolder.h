#pragma once
// The presenter's state folder, where it keeps what it learns between runs (stations' pinned keys, the portal's
// restore token): $XDG_STATE_HOME/orvane, else ~/.local/state/orvane (on Windows %LOCALAPPDATA%\orvane); the
// folder itself private to the user.

#include <string>

namespace statefolder {

// The folder; empty when neither XDG_STATE_HOME nor HOME is an absolute path.
std::string Default();
// Makes every missing folder of path, the last one (ours) with mode 0700 and the others 0755. False on failure.
bool MakePrivate(const std::string& path);

} // namespace statefolder
