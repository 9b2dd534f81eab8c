// Picks the forward DCT once per process: AVX2 when the processor has it, SSE2 otherwise on x86-64, the scalar
// reference elsewhere.

#include "common/codec/ForwardDct.h"

namespace scv2 {

bool DctKindAvailable(DctKind kind) {
    switch (kind) {
    case DctKind::Scalar:
        return true;
#if defined(__x86_64__)
    case DctKind::Sse2:
        return true;
    case DctKind::Avx2:
        return __builtin_cpu_supports("avx2");
#endif
    default:
        return false;
    }
}

ForwardDctFunction ForwardDctOf(DctKind kind) {
    if (!DctKindAvailable(kind))
        return ForwardDctScalar;
    switch (kind) {
#if defined(__x86_64__)
    case DctKind::Sse2:
        return ForwardDctSse2;
    case DctKind::Avx2:
        return ForwardDctAvx2;
#endif
    default:
        return ForwardDctScalar;
    }
}

DctKind BestDctKind() {
    static const DctKind best = DctKindAvailable(DctKind::Avx2)   ? DctKind::Avx2
                                : DctKindAvailable(DctKind::Sse2) ? DctKind::Sse2
                                                                  : DctKind::Scalar;
    return best;
}

ForwardDctFunction ForwardDct() {
    static const ForwardDctFunction chosen = ForwardDctOf(BestDctKind());
    return chosen;
}

} // namespace scv2
