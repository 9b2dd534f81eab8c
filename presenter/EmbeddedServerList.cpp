#include "presenter/EmbeddedServerList.h"

namespace {

// Marker, zero byte, region of spaces, zero byte. It sits in initialised data so that a copy of the program file
// can be patched; it is read through a volatile pointer so the compiler cannot assume the spaces it was built with.
struct Region {
    char marker[5];
    char text[embedded_servers::kRegionLength + 1];
};
constexpr Region MakeRegion() {
    Region r{};
    r.marker[0] = 'S';
    r.marker[1] = 'A';
    r.marker[2] = 'S';
    r.marker[3] = 'H';
    r.marker[4] = '\0';
    for (int i = 0; i < embedded_servers::kRegionLength; ++i)
        r.text[i] = ' ';
    r.text[embedded_servers::kRegionLength] = '\0';
    return r;
}
[[gnu::used]] volatile const Region kEmbeddedRegion = MakeRegion();

} // namespace

namespace embedded_servers {

std::vector<std::string> Parse(const char* region) {
    std::vector<std::string> entries;
    const char* p = region;
    while (true) {
        while (*p == ' ')
            ++p;
        if (*p == '\0')
            break;
        std::string entry;
        while (*p != '|' && *p != '\0')
            entry.push_back(*p++);
        if (entry.size() > kMaxEntryLength)
            entry.resize(kMaxEntryLength);
        entries.push_back(entry);
        if (*p == '\0' || p[1] == '\0')
            break;
        ++p; // past the "|"
    }
    return entries;
}

std::vector<std::string> Read() {
    char copy[kRegionLength + 1];
    for (int i = 0; i <= kRegionLength; ++i)
        copy[i] = kEmbeddedRegion.text[i];
    copy[kRegionLength] = '\0';
    return Parse(copy);
}

} // namespace embedded_servers
