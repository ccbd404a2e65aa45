// The SIMD transform and quantisation built for one instruction set. Nothing
// here may run before the dispatch has chosen this set, not even a static
// constructor, so the tables are made on the first call.
#include "mpegfast_simd.h"

extern const std::int32_t IntraMatrix[64];

namespace Fast {

void DctQuant2Avx2(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                  std::int16_t* outA, std::int16_t* outB, std::uint64_t nz[2]) {
    struct TAll {
        TQuantRows Scale[32];
        TAll() {
            for (int q = 1; q < 32; ++q) {
                std::int32_t d[64];
                d[0] = 8 * IntraMatrix[0];
                for (int i = 1; i < 64; ++i) d[i] = q * IntraMatrix[i];
                MakeQuantRows(Scale[q], d);
            }
        }
    };
    static const TAll all;
    DctQuant2Simd(a, b, stride, all.Scale[quantizer], outA, outB, nz);
}

}  // namespace Fast
