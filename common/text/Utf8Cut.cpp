#include "common/text/Utf8Cut.h"

std::string CutUtf8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    // Back over continuation bytes (10xxxxxx) to the first byte of the character that would be split.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}
