// The SSE2 tier: the transform and quantisation, one block after the other.
#include "mpegfast_kernels.h"
#include "mpegfast_simd.h"

namespace Fast {

void DctQuant2Sse2(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                   std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]) {
    DctQuant2Simd(a, b, stride, quantizer, levelsA, levelsB, nonZero);
}

}  // namespace Fast
