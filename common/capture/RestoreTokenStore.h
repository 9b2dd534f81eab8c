#pragma once
// The desktop portal's restore token: what lets a later screen-cast session start on the monitor the user picked
// before, without asking again. It grants capture without a question, so the file is the user's alone (0600 in a
// 0700 folder). Kept in "portal-restore-token" under $XDG_STATE_HOME/orvane/ (default ~/.local/state/orvane/).

#include <string>
#include <utility>

class RestoreTokenStore {
public:
    static constexpr size_t kMaxTokenLength = 256;

    // The folder from the environment: $XDG_STATE_HOME/orvane when it is an absolute path, else
    // $HOME/.local/state/orvane; empty when neither is usable.
    static std::string DefaultFolder();
    explicit RestoreTokenStore(std::string folder) : m_folder(std::move(folder)) {}

    std::string Path() const;
    // The stored token; empty when there is none or what is stored is not a token (too long, or holding anything
    // but printable ASCII without spaces).
    std::string Load() const;
    // Replaces the stored token (through a new file renamed over the old one). An empty token removes it.
    // false when the file cannot be written.
    bool Save(const std::string& token) const;
    static bool Plausible(const std::string& token);

private:
    std::string m_folder;
};
