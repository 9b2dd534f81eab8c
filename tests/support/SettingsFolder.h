#pragma once
// A fresh folder for a test's settings: while a SettingsFolder lives, XDG_CONFIG_HOME is its "config" folder (and,
// when system folders are named, XDG_CONFIG_DIRS lists them inside it), so nothing reads or writes the user's own
// settings or autostart entries. Both variables are unset again when it goes.
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace testsupport {

class SettingsFolder {
public:
    explicit SettingsFolder(const std::vector<std::string>& systemFolders = {})
        : m_systemFolders(!systemFolders.empty()) {
        setenv("XDG_CONFIG_HOME", m_dir.file("config").c_str(), 1);
        std::string dirs;
        for (const std::string& name : systemFolders)
            dirs += (dirs.empty() ? "" : ":") + m_dir.file(name);
        if (m_systemFolders)
            setenv("XDG_CONFIG_DIRS", dirs.c_str(), 1);
    }
    ~SettingsFolder() {
        unsetenv("XDG_CONFIG_HOME");
        if (m_systemFolders)
            unsetenv("XDG_CONFIG_DIRS");
    }
    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;

    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    TempDir m_dir;
    bool m_systemFolders;
};

} // namespace testsupport
