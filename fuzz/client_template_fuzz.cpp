// Make Client over arbitrary template bytes and addresses: the first bytes choose the addresses offered to the
// list (with its add rules), the rest is the template. Patching must keep the template's length, change nothing
// but the field after the first marker, and never write past the field or the end.
#include "common/client/ClientCopy.h"
#include "common/client/ServerList.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    // Addresses: a count, then for each a length byte and that many bytes.
    size_t pos = 0;
    const unsigned count = data[pos++] % 16;
    ServerList list;
    for (unsigned i = 0; i < count && pos < size; ++i) {
        const size_t wanted = data[pos++] % 80;
        const size_t len = std::min(wanted, size - pos);
        list.add(std::string(reinterpret_cast<const char*>(data + pos), len));
        pos += len;
    }
    const std::vector<uint8_t> original(data + pos, data + size);
    std::vector<uint8_t> program = original;
    const long marker = clientcopy::FindMarker(program);
    const bool patched = clientcopy::PatchServerList(program, list.entries());
    if (patched != (marker >= 0) || program.size() != original.size())
        std::abort();
    size_t written = 0;
    for (const std::string& e : list.entries())
        written += e.size() + 1;
    if (written > clientcopy::kFieldLength)
        std::abort(); // the add rules keep the list inside the field
    for (size_t i = 0; i < program.size(); ++i) {
        const bool inField = marker >= 0 && i >= size_t(marker) + 5 && i < size_t(marker) + 5 + written;
        if (!inField && program[i] != original[i])
            std::abort();
    }
    return 0;
}
