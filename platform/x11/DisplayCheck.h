#pragma once
// Whether the programs have a display to open, asked before Qt starts: Qt's answer to a missing or
// unreachable X server is an abort with a core dump, where a person needs a sentence.

#include <string>

namespace x11 {

// Empty when a display can be opened (or the environment chooses another Qt platform); otherwise what is
// wrong, in words.
std::string DisplayProblem();

} // namespace x11
