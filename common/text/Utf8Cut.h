#pragma once
// Shortening UTF-8 text to a byte budget without leaving half a character at the end.

#include <cstddef>
#include <string>

// The longest start of text that is at most maxBytes long and ends on a character boundary.
std::string CutUtf8(const std::string& text, size_t maxBytes);
