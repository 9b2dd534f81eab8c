// The station key a presenter program file carries: any bytes, as a whole file, give either no key or one whose
// region holds it, and a region written with a hash reads back as that hash.
#include "common/client/EmbeddedFingerprint.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto found = embeddedkey::ReadFromProgram(data, size);
    const long at = embeddedkey::FindRegion(data, size);
    if (found && (at < 0 || size_t(at) + embeddedkey::kRegionSize > size))
        std::abort();
    // The same bytes with a region of their own appended (when they hold none) carry whatever is written there.
    if (at == -1 && size >= 32) {
        std::vector<uint8_t> program(data, data + size);
        const auto region = embeddedkey::EmptyRegion();
        program.insert(program.end(), region.begin(), region.end());
        if (embeddedkey::FindRegion(program.data(), program.size()) < 0)
            return 0; // the appended marker overlaps bytes that make a second one
        if (embeddedkey::ReadFromProgram(program.data(), program.size()))
            std::abort(); // an empty region carries nothing
        KeyHash hash{};
        std::memcpy(hash.data(), data, hash.size());
        embeddedkey::FillRegion(program.data() + (program.size() - region.size()), hash);
        const auto back = embeddedkey::ReadFromProgram(program.data(), program.size());
        if (!back || *back != hash)
            std::abort();
    }
    return 0;
}
