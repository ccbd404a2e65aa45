// The quantisation tables of the SIMD transforms: one per scale, laid out for
// registers of Lanes 16-bit lanes. Included by each instruction set's file;
// everything has internal linkage, and the tables are made on the first
// call: nothing in a file built for one set may run before the kernel table
// has chosen that set, not even a static constructor.
#pragma once

#include <cstdint>

extern const std::int32_t IntraMatrix[64];

namespace {

// Per row: the half divisors, the divisors, the divisors less one and
// 65536 / D rounded down, each repeated for a second block when the
// registers hold two.
template <int Lanes>
struct TQuantRows {
    alignas(32) std::int16_t Half[8][Lanes];
    alignas(32) std::int16_t Div[8][Lanes];
    alignas(32) std::int16_t DivMinus1[8][Lanes];
    alignas(32) std::uint16_t Rcp[8][Lanes];
};

template <int Lanes>
void MakeQuantRows(TQuantRows<Lanes>& t, const std::int32_t divisors[64]) {
    for (int v = 0; v < 8; ++v)
        for (int l = 0; l < Lanes; ++l) {
            const std::int32_t d = divisors[8 * v + (l & 7)];
            t.Half[v][l] = static_cast<std::int16_t>(d / 2);
            t.Div[v][l] = static_cast<std::int16_t>(d);
            t.DivMinus1[v][l] = static_cast<std::int16_t>(d - 1);
            t.Rcp[v][l] = static_cast<std::uint16_t>(65536 / d);
        }
}

template <int Lanes>
const TQuantRows<Lanes>& QuantRowsOf(std::int32_t quantizer) {
    struct TAll {
        TQuantRows<Lanes> Scale[32];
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
    return all.Scale[quantizer];
}

}  // namespace
