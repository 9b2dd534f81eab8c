/*
 * Fills the table from which ForwardDctFor picks a version by SIMD level.
 */
#include "common/codec/photo/ForwardDct.h"

namespace scv2 {

const KernelVersions<ForwardDctFunction> kForwardDctVersions{
    .scalar = ForwardDctScalar, .sse2 = ORVANE_X86_KERNEL(ForwardDctSse2), .avx2 = ORVANE_X86_KERNEL(ForwardDctAvx2)};

} // namespace scv2
