/*
 * Turns a display mode record into text and back, and keeps it in a file. Format writes keyed
 * lines; Parse reads the same keys and accepts a record only when the display, replaced, set and
 * outputs lines were all read in full. Write and Read add the file work around these two. The
 * order of the fields within a line must stay the same in Format and Parse.
 */
#include "platform/x11/DisplayModeRecord.h"

#include "common/client/StateFolder.h"
#include "common/client/WholeFile.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace displaymoderecord {

namespace {

constexpr const char* kFirstLine = "orvane display mode 1";

} // namespace

std::string DefaultPath() {
    const std::string folder = statefolder::Default();
    return folder.empty() ? std::string() : folder + "/display-mode";
}

std::string Format(const Record& r) {
    const XcbDisplayMode::Saved& s = r.saved;
    std::ostringstream out;
    out << kFirstLine << "\n"
        << "display " << r.display << "\n"
        << "replaced " << s.crtc << " " << s.mode << " " << s.x << " " << s.y << " " << s.rotation << " " << s.width
        << " " << s.height << " " << s.widthMm << " " << s.heightMm << " " << s.addedMode << " " << s.addedTo << "\n"
        << "set " << s.setMode << " " << s.setWidth << " " << s.setHeight << "\n"
        << "outputs";
    for (uint32_t o : s.outputs)
        out << " " << o;
    out << "\n";
    for (const AddedMode& a : r.addedLater)
        out << "added " << a.output << " " << a.mode << "\n";
    return out.str();
}

bool Parse(const std::string& text, Record* out) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine)
        return false;
    // Filled apart from *out, which stays untouched when the text is refused.
    Record r;
    bool replaced = false, set = false, outputs = false, display = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        XcbDisplayMode::Saved& s = r.saved;
        if (key == "display") {
            display = std::getline(fields >> std::ws, r.display) && !r.display.empty();
        } else if (key == "replaced") {
            // All eleven values must be there; a line cut short leaves the flag false.
            replaced = bool(fields >> s.crtc >> s.mode >> s.x >> s.y >> s.rotation >> s.width >> s.height >>
                            s.widthMm >> s.heightMm >> s.addedMode >> s.addedTo);
        } else if (key == "set") {
            set = bool(fields >> s.setMode >> s.setWidth >> s.setHeight);
        } else if (key == "outputs") {
            uint32_t o = 0;
            while (fields >> o)
                s.outputs.push_back(o);
            // The loop also stops at text that is no number: "66 67" reaches the end of the line,
            // while "66 ?" does not and is refused.
            outputs = !s.outputs.empty() && fields.eof();
        } else if (key == "added") {
            AddedMode a;
            if (!(fields >> a.output >> a.mode))
                return false;
            r.addedLater.push_back(a);
        } else {
            // An unknown key or an empty line refuses the whole text.
            return false;
        }
    }
    if (!(display && replaced && set && outputs))
        return false;
    r.saved.valid = true;
    *out = std::move(r);
    return true;
}

bool Write(const std::string& path, const Record& record) {
    const size_t slash = path.rfind('/');
    // For "/a/display-mode" the folder "/a" is seen to first; a bare file name or one directly
    // under "/" skips that step.
    if (path.empty() || (slash != std::string::npos && slash > 0 && !statefolder::MakePrivate(path.substr(0, slash))))
        return false;
    return ReplacePrivateFile(path, Format(record));
}

bool Read(const std::string& path, Record* out) {
    if (path.empty())
        return false;
    std::ifstream in(path);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), out);
}

void Remove(const std::string& path) {
    // The result is not looked at, so a file that is already gone is no error.
    if (!path.empty())
        ::unlink(path.c_str());
}

} // namespace displaymoderecord
