/*
 * Picks the forward DCT by vector level and keeps the active level's choice.
 */
#include "common/codec/ForwardDct.h"

namespace scv2 {

ForwardDctFunction ForwardDctFor(SimdLevel level) {
    level = UsableSimdLevel(level);
#if defined(__x86_64__)
    if (level >= SimdLevel::Avx2)
        return ForwardDctAvx2;
    // Sse41 also lands here, having no version of its own.
    if (level >= SimdLevel::Sse2)
        return ForwardDctSse2;
#endif
    return ForwardDctScalar;
}

ForwardDctFunction ForwardDct() {
    static const ForwardDctFunction chosen = ForwardDctFor(ActiveSimdLevel());
    return chosen;
}

} // namespace scv2
