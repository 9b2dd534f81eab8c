#include "common/client/StationPins.h"

#include "common/client/FileSystem.h"
#include "common/client/StateFolder.h"
#include "common/client/WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool UsableName(const std::string& station) {
    if (station.empty() || station.size() > StationPins::kMaxAddressLength)
        return false;
    for (const char c : station)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f)
            return false;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool ParseHash(const std::string& text, KeyHash& hash) {
    if (text.size() != hash.size() * 2)
        return false;
    for (size_t i = 0; i < hash.size(); ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        hash[i] = uint8_t(high << 4 | low);
    }
    return true;
}

std::string HashText(const KeyHash& hash) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t b : hash) {
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

} // namespace

std::string StationPins::DefaultFolder() {
    return statefolder::Default();
}

std::string StationPins::StationKey(const std::string& address, unsigned port) {
    return address + ":" + std::to_string(port);
}

std::string StationPins::Path() const {
    return m_folder.empty() ? std::string() : m_folder + "/" + kFileName;
}

std::map<std::string, KeyHash> StationPins::Load() const {
    std::map<std::string, KeyHash> pins;
    if (m_folder.empty())
        return pins;
    const int fd =
        ::open(Path().c_str(), O_RDONLY | filesystem::kBinary | filesystem::kNotInherited | filesystem::kNoFollow);
    if (fd < 0)
        return pins;
    std::string text;
    char buffer[4096];
    while (text.size() < kMaxFileBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    if (text.size() > kMaxFileBytes)
        text.resize(kMaxFileBytes);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // a last line without its end was cut short: not a pin
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t space = line.rfind(' ');
        KeyHash hash{};
        if (space == std::string::npos || !ParseHash(line.substr(space + 1), hash))
            continue;
        const std::string station = line.substr(0, space);
        if (UsableName(station))
            pins[station] = hash;
    }
    return pins;
}

std::optional<KeyHash> StationPins::Find(const std::string& station) const {
    const auto pins = Load();
    const auto it = pins.find(station);
    if (it == pins.end())
        return std::nullopt;
    return it->second;
}

bool StationPins::Pin(const std::string& station, const KeyHash& hash) const {
    if (m_folder.empty() || !UsableName(station) || !statefolder::MakePrivate(m_folder))
        return false;
    auto pins = Load();
    pins[station] = hash;
    std::string text;
    for (const auto& [name, pinned] : pins)
        text += name + " " + HashText(pinned) + "\n";
    return ReplacePrivateFile(Path(), text);
}
