/*
 * Settles the vector level once per process: ActiveSimdLevel reads the environment,
 * ChooseSimdLevel parses the setting and caps it at the processor's level, and a static keeps the
 * result. ParseSimdLevel compares against SimdLevelName, so both directions share one list of
 * names. Only ActiveSimdLevel prints; an unknown name reaches it through `known`.
 */
#include "common/codec/CpuFeatures.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace scv2 {

const char* SimdLevelName(SimdLevel level) {
    // Indexed by the enumerator's value, so the order must stay that of SimdLevel.
    static constexpr const char* kNames[] = {"scalar", "sse2", "sse41", "avx2"};
    return kNames[static_cast<size_t>(level)];
}

std::optional<SimdLevel> ParseSimdLevel(std::string_view name) {
    for (SimdLevel level : kSimdLevels)
        if (name == SimdLevelName(level))
            return level;
    return std::nullopt;
}

SimdLevel ProcessorSimdLevel() {
#if defined(__x86_64__)
    // SSE2 is part of every x86-64 processor.
    static const SimdLevel level = __builtin_cpu_supports("avx2")     ? SimdLevel::Avx2
                                   : __builtin_cpu_supports("sse4.1") ? SimdLevel::Sse41
                                                                      : SimdLevel::Sse2;
    return level;
#else
    return SimdLevel::Scalar;
#endif
}

SimdLevel ChooseSimdLevel(SimdLevel processor, const char* setting, bool* known) {
    if (known)
        *known = true;
    if (!setting || !*setting)
        return processor;
    const std::optional<SimdLevel> asked = ParseSimdLevel(setting);
    if (!asked) {
        if (known)
            *known = false;
        return processor;
    }
    // On an Sse41 processor "avx2" gives Sse41 and "sse2" gives Sse2.
    return *asked < processor ? *asked : processor;
}

SimdLevel ActiveSimdLevel() {
    // Later changes to the variable have no effect, and the warning appears at most once.
    static const SimdLevel level = [] {
        const char* setting = std::getenv("ORVANE_SIMD");
        bool known = true;
        const SimdLevel chosen = ChooseSimdLevel(ProcessorSimdLevel(), setting, &known);
        if (!known)
            std::fprintf(stderr, "ORVANE_SIMD=%s is not one of scalar, sse2, sse41, avx2; using %s\n", setting,
                         SimdLevelName(chosen));
        return chosen;
    }();
    return level;
}

} // namespace scv2
