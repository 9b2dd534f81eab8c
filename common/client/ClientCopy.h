#pragma once
// Writing a customised copy of the presenter program: the template's bytes with the station addresses written into
// its embedded server list. Plain C++ (no Qt) so every rule is testable without a display.
//
// Embedded server list inside the presenter program file:
//
//   offset o      o+4  o+5                                   o+341
//   +------------+----+---------------------------------------+----+
//   | 'S''A''S''H'| 00 | 336 bytes, spaces as shipped           | 00 |
//   +------------+----+---------------------------------------+----+
//
// The copy gets "entry|" for each entry from o+5 on; the remaining spaces and both zero bytes stay.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace clientcopy {

constexpr size_t kFieldLength = 336;
// A sane bound for a presenter program; anything larger is not a template.
constexpr size_t kMaxTemplateBytes = size_t(64) << 20;

// Offset of the first "SASH" followed by a zero byte at an offset o < n - 100, or -1 when there is none.
long FindMarker(const std::vector<uint8_t>& program);

// Writes the entries into the field after the marker. Returns false when the program has no marker (the bytes are
// then unchanged). Writing never reaches past the field or the end of the program.
bool PatchServerList(std::vector<uint8_t>& program, const std::vector<std::string>& entries);

enum class Outcome {
    Written,          // the patched copy was written
    WrittenNotClient, // the template has no marker: the unchanged copy was written
    NoOutputName,     // the output path is empty: nothing done
    Failed,           // template unreadable or too large, destination not writable: nothing written
};

// Reads the whole template, patches it and writes it to the destination, made executable. The copy has the
// template's length. The template itself is never changed: a destination that is the template fails.
Outcome WriteClientCopy(const std::string& templatePath, const std::string& destination,
                        const std::vector<std::string>& entries);

} // namespace clientcopy
