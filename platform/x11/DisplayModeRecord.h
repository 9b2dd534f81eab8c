#pragma once
// DisplayModeRecord: the note a presenter keeps in its state folder while the display mode it changed is in
// force, so that a run that ended without putting it back (killed, crashed) has the next start put it back. One
// small text file: the display's name, what the first change replaced (XcbDisplayMode::Saved, with what it set)
// and the modes later changes added. Written whole through a rename; removed once the mode is back.

#include "platform/x11/XcbDisplayMode.h"

#include <cstdint>
#include <string>
#include <vector>

namespace displaymoderecord {

struct AddedMode {
    uint32_t output = 0;
    uint32_t mode = 0;
};

struct Record {
    std::string display; // as DISPLAY named it
    XcbDisplayMode::Saved saved;
    std::vector<AddedMode> addedLater;
};

// The file in the presenter's state folder; empty when there is no state folder.
std::string DefaultPath();

std::string Format(const Record& record);
// False for text that is not a whole record (then nothing is restored from it).
bool Parse(const std::string& text, Record* out);

// Writes the record (making the state folder when needed); false on failure.
bool Write(const std::string& path, const Record& record);
// Reads it; false when there is none or it cannot be read.
bool Read(const std::string& path, Record* out);
void Remove(const std::string& path);

} // namespace displaymoderecord
