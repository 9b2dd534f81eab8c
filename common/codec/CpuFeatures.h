#pragma once
// The one place that decides which vector instructions the codec uses. The processor is examined once; the
// environment variable ORVANE_SIMD ("scalar", "sse2", "sse41" or "avx2") lowers the level for a whole process, so a
// program or a test run can be put on any path this processor can run, as if on a lesser processor. A level above
// what the processor has is lowered to what it has; an unknown value is ignored (with one line on standard error).
//
// Every stage with vector versions has a function `<Stage>For(SimdLevel)` that gives the fastest version at most
// that level (and at most the active level), and a function without the argument that gives the version for the
// active level, chosen once. The scalar versions are the references the others are held to, byte for byte.

#include <array>
#include <optional>
#include <string_view>

namespace scv2 {

// Ordered: each level includes the ones below it.
enum class SimdLevel { Scalar, Sse2, Sse41, Avx2 };

constexpr std::array<SimdLevel, 4> kSimdLevels = {SimdLevel::Scalar, SimdLevel::Sse2, SimdLevel::Sse41,
                                                  SimdLevel::Avx2};

// The name ORVANE_SIMD uses for a level: "scalar", "sse2", "sse41", "avx2".
const char* SimdLevelName(SimdLevel level);
std::optional<SimdLevel> ParseSimdLevel(std::string_view name);

// What this processor and build can run (Scalar off x86-64).
SimdLevel ProcessorSimdLevel();
// The level the processor has, lowered to `setting` when that names a lower level; null or empty keeps it.
// `known` (when given) is set to whether the setting was empty or a known name.
SimdLevel ChooseSimdLevel(SimdLevel processor, const char* setting, bool* known = nullptr);
// The level this process uses: the processor's, lowered by ORVANE_SIMD; chosen once.
SimdLevel ActiveSimdLevel();
// Whether versions of that level may run in this process.
inline bool SimdLevelAvailable(SimdLevel level) {
    return level <= ActiveSimdLevel();
}
// `wanted`, lowered to the active level.
inline SimdLevel UsableSimdLevel(SimdLevel wanted) {
    return wanted <= ActiveSimdLevel() ? wanted : ActiveSimdLevel();
}

// The versions of one stage by level; null where the stage has none of that level. The x86 versions are built on
// x86-64 only: name them through ORVANE_X86_KERNEL, which is null elsewhere.
template <class Kernel> struct KernelVersions {
    Kernel scalar;
    Kernel sse2 = nullptr;
    Kernel sse41 = nullptr;
    Kernel avx2 = nullptr;
};
#if defined(__x86_64__)
#define ORVANE_X86_KERNEL(kernel) (kernel)
#else
#define ORVANE_X86_KERNEL(kernel) nullptr
#endif

// The fastest of the versions at most `level` (and at most the active level).
template <class Kernel> Kernel ChooseKernel(SimdLevel level, const KernelVersions<Kernel>& versions) {
    level = UsableSimdLevel(level);
    if (level >= SimdLevel::Avx2 && versions.avx2)
        return versions.avx2;
    if (level >= SimdLevel::Sse41 && versions.sse41)
        return versions.sse41;
    if (level >= SimdLevel::Sse2 && versions.sse2)
        return versions.sse2;
    return versions.scalar;
}

// What `choose` gives for the active level, asked once per stage.
template <auto choose> auto ActiveKernel() {
    static const auto chosen = choose(ActiveSimdLevel());
    return chosen;
}

} // namespace scv2
