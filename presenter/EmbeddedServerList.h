#pragma once
// The server list carried inside the presenter program file. The program holds the marker "SASH", a zero byte,
// a 336-character region and another zero byte; as built the region is all spaces. The station's Make Client writes
// "address|" entries from the start of the region into a copy of the program file.

#include <string>
#include <vector>

namespace embedded_servers {

constexpr int kRegionLength = 336;
constexpr size_t kMaxEntryLength = 255;

// Entries of a region (a zero-terminated text): spaces before an entry are skipped, spaces inside or at its end
// are kept, each entry ends at "|" or at the zero byte, entries longer than 255 characters are cut.
std::vector<std::string> Parse(const char* region);

// The entries of this program's own region.
std::vector<std::string> Read();

} // namespace embedded_servers
