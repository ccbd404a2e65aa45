#include "mpegfast.h"

#include <cstring>

#include "mpegbits.h"
#include "mpegimg.h"

namespace Fast {

// ---------------------------------------------------------------------------
// Tables made once from the plain ones.

namespace {

// AC codes with room for the sign bit: code << 1 and length + 1, by run (0 to
// 31) and magnitude (1 to 40); 0 where the pair goes as an escape.
struct TTables {
    // Bits 0 to 8 hold the length and bits 9 up the code. Bit 8 stays clear because lengths are
    // far below 256, so the entry shifted right by 8 is the code with a 0 in the sign place. Code
    // 3 of length 2 is stored as 1539, which reads back as length 3 and code 6, or 7 once the sign
    // of a negative level is added.
    std::uint32_t Ac[32][41] = {};
    // DC code and length by difference + 255, for luminance and chrominance.
    std::uint32_t DcCode[2][511] = {};
    std::uint8_t DcLen[2][511] = {};
    // Raster positions to scan positions, by row and the row's 8-bit mask.
    std::uint64_t ZigZagBits[8][256] = {};
    std::uint8_t ScanToRaster[64] = {};
    // For colours at an exact half, by (g << 8) | b: bit (r >> 7) set when the
    // extended computation rounds down.
    std::uint8_t HalfDown[65536] = {};
    // DC level of a flat block of each value; its AC levels are all 0.
    std::int16_t FlatLevel[256] = {};

    TTables() {
        for (std::int32_t v = 0; v < 256; ++v) {
            std::int32_t block[64];
            for (std::int32_t& x : block) x = v;
            ForwardDct(block);
            // Quantizer 1 stands in for every quantizer, which works only while the DC level does
            // not depend on it.
            QuantizeIntra(1, block);
            FlatLevel[v] = static_cast<std::int16_t>(block[0]);
        }
        for (std::int32_t i = 1; i < 80; ++i) {
            const TAcCode& e = AcTable[i];
            Ac[e.Run][e.Level] = (static_cast<std::uint32_t>(e.Code) << 9) | static_cast<std::uint32_t>(e.Length + 1);
        }
        for (std::int32_t d = -255; d <= 255; ++d) {
            std::int32_t len = 0, code = 0;
            LumaDcCode(d, len, code);
            DcCode[0][d + 255] = static_cast<std::uint32_t>(code);
            DcLen[0][d + 255] = static_cast<std::uint8_t>(len);
            ChromaDcCode(d, len, code);
            DcCode[1][d + 255] = static_cast<std::uint32_t>(code);
            DcLen[1][d + 255] = static_cast<std::uint8_t>(len);
        }
        std::int32_t scanOf[64];
        for (std::int32_t k = 0; k < 64; ++k) {
            scanOf[ZigZag[k]] = k;
            ScanToRaster[k] = static_cast<std::uint8_t>(ZigZag[k]);
        }
        // Eight lookups, one per row, ORed together reorder the mask of a whole block, so
        // WriteLevels need not test 64 positions one by one.
        for (std::int32_t row = 0; row < 8; ++row)
            for (std::int32_t bits = 0; bits < 256; ++bits)
                for (std::int32_t c = 0; c < 8; ++c)
                    if (bits & (1 << c)) ZigZagBits[row][bits] |= std::uint64_t{1} << scanOf[8 * row + c];
        // 330 r runs through the residues modulo 1280 with period 128: which
        // r below 128, if any, gives each residue.
        std::int32_t rOf[1280];
        for (std::int32_t& v : rOf) v = -1;
        // 330 and 1280 share the factor 10, so only the 128 residues that are multiples of 10 are
        // reached; the others keep -1.
        for (std::int32_t r = 0; r < 128; ++r) rOf[(330 * r) % 1280] = r;
        for (std::int32_t g = 0; g < 256; ++g)
            for (std::int32_t b = 0; b < 256; ++b) {
                // Solves 330 r + 649 g + 121 b = 640 modulo 1280 for r. The second % is there
                // because the remainder of a negative number is negative in C++. With g = b = 0
                // the residue is 640 and r0 is 64, since 330 * 64 = 21120 = 16 * 1280 + 640.
                const std::int32_t want = ((640 - 649 * g - 121 * b) % 1280 + 1280) % 1280;
                const std::int32_t r0 = rOf[want];
                if (r0 < 0) continue;
                std::uint8_t down = 0;
                for (std::int32_t hi = 0; hi < 2; ++hi) {
                    // Adding 128 to r leaves the residue as it was, so a pair of g and b has
                    // either no exact half or two, told apart by r >> 7.
                    const std::int32_t r = r0 + 128 * hi;
                    const std::int32_t floorY = 16 + (330 * r + 649 * g + 121 * b) / 1280;
                    if (TMpegImage::RgbToY(r, g, b) == floorY) down |= static_cast<std::uint8_t>(1 << hi);
                }
                HalfDown[(g << 8) | b] = down;
            }
    }
};

const TTables Tables;

}  // namespace

// ---------------------------------------------------------------------------
// The kernel table

namespace {

// Each tier's entries, lowest tier first; FillTable runs those up to the tier
// asked for.
const TTierStep<TKernels> KernelSteps[] = {
    {TIsa::Portable,
     [](TKernels& k) {
         k.DctQuant2 = DctQuant2Plain;
         k.ConvertRow = ConvertRowPlain;
     }},
#if MSV_X86
    {TIsa::Sse2, [](TKernels& k) { k.DctQuant2 = DctQuant2Sse2; }},
    {TIsa::Sse41,
     [](TKernels& k) {
         k.DctQuant2 = DctQuant2Sse41;
         k.ConvertRow = ConvertRowSse41;
     }},
    {TIsa::Avx2,
     [](TKernels& k) {
         k.DctQuant2 = DctQuant2Avx2;
         k.ConvertRow = ConvertRowAvx2;
     }},
#endif
#if MSV_ARM64
    {TIsa::Neon, [](TKernels& k) { k.DctQuant2 = DctQuant2Neon; }},
#endif
};

}  // namespace

void InitKernels(TIsa isa, TKernels& k) { FillTable(isa, k, KernelSteps); }

// ---------------------------------------------------------------------------
// Transform and quantisation

static void DctQuantOne(const std::uint8_t* src, std::int32_t stride, std::int32_t quantizer,
                        std::int16_t levels[64], std::uint64_t& nonZero) {
    std::int32_t block[64];
    for (std::int32_t r = 0; r < 8; ++r)
        for (std::int32_t c = 0; c < 8; ++c) block[8 * r + c] = src[r * stride + c];
    ForwardDct(block);
    QuantizeIntra(quantizer, block);
    nonZero = 0;
    for (std::int32_t i = 0; i < 64; ++i) {
        levels[i] = static_cast<std::int16_t>(block[i]);
        // Bit i follows raster order, the order WriteLevels expects before it maps the mask to
        // scan order.
        if (block[i] != 0) nonZero |= std::uint64_t{1} << i;
    }
}

bool IsFlat(const std::uint8_t* src, std::int32_t stride) {
    std::uint64_t first;
    std::memcpy(&first, src, 8);
    // The multiplication copies one byte into all eight: 0x7F becomes 0x7F7F7F7F7F7F7F7F. Most
    // textured blocks already fail on the first row.
    const std::uint64_t want = (first & 0xFF) * 0x0101010101010101ull;
    if (first != want) return false;
    std::uint64_t diff = 0;
    for (std::int32_t r = 1; r < 8; ++r) {
        std::uint64_t row;
        std::memcpy(&row, src + r * stride, 8);
        // Differences are gathered without a branch per row; a single differing bit anywhere
        // leaves diff non-zero.
        diff |= row ^ want;
    }
    return diff == 0;
}

static void FlatLevels(std::uint8_t v, std::int16_t levels[64], std::uint64_t& nonZero) {
    std::memset(levels, 0, 64 * sizeof levels[0]);
    levels[0] = Tables.FlatLevel[v];
    nonZero = levels[0] != 0 ? 1 : 0;
}

void DctQuant2Plain(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride, std::int32_t quantizer,
                    std::int16_t* levelsA, std::int16_t* levelsB, std::uint64_t nonZero[2]) {
    DctQuantOne(a, stride, quantizer, levelsA, nonZero[0]);
    DctQuantOne(b, stride, quantizer, levelsB, nonZero[1]);
}

void DctQuant2(const TKernels& kernels, const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride,
               std::int32_t quantizer, std::int16_t levelsA[64], std::int16_t levelsB[64], std::uint64_t nonZero[2]) {
    if (IsFlat(a, stride) && IsFlat(b, stride)) {
        FlatLevels(a[0], levelsA, nonZero[0]);
        FlatLevels(b[0], levelsB, nonZero[1]);
        return;
    }
    kernels.DctQuant2(a, b, stride, quantizer, levelsA, levelsB, nonZero);
}

void WriteFlat(TMpegStream* stream, std::uint8_t value, std::int32_t kind) {
    stream->MvPredH = 0;
    stream->MvPredV = 0;
    std::int32_t* predictor = &stream->DcPredictor(kind);
    const std::int32_t dc = Tables.FlatLevel[value];
    const std::int32_t chroma = kind != 0 ? 1 : 0;
    const std::int32_t d = dc - *predictor + 255;
    // The DC code and end of block in one piece.
    stream->PutBitsWide((static_cast<std::uint64_t>(Tables.DcCode[chroma][d]) << 2) | 2, Tables.DcLen[chroma][d] + 2);
    *predictor = dc;
}

// ---------------------------------------------------------------------------
// Code lookup and block writing

void AcCode(std::int32_t run, std::int32_t level, std::int32_t& length, std::int32_t& code) {
    const std::int32_t m = level < 0 ? -level : level;
    // The bounds are tested before the lookup because they are the dimensions of the table; longer
    // runs and larger levels go straight to the escape.
    if (run < 32 && m <= 40) {
        const std::uint32_t e = Tables.Ac[run][m];
        if (e != 0) {
            length = static_cast<std::int32_t>(e & 0x1FF);
            code = static_cast<std::int32_t>(e >> 8) | (level < 0 ? 1 : 0);
            return;
        }
    }
    // Escape: 000001, the run in 6 bits, the level in 8 or 16 bits.
    if (m < 128) {
        length = 20;
        // 64 is the escape prefix 000001 placed above the six run bits, so run must be below 64.
        // Run 3 with level -50 gives (67 << 8) | 206 = 17358.
        code = ((64 + run) << 8) | (level & 255);
    } else {
        length = 28;
        // The long form holds magnitudes 128 to 255: a first byte of 0 or 128 for the sign, then
        // the level modulo 256. Level 200 ends in 0x00C8 and level -200 in 0x8038.
        code = ((64 + run) << 16) | (level > 0 ? level : 32768 + (256 - m));
    }
}

namespace {

// The codes of one block from its levels after the first n bits of acc (its
// DC code), to a stream or a bit string. Codes gather in a local word and go
// out up to 57 bits at a time; the bits and their order are those of one
// PutBits per code.
template <class TSink>
inline void PutBlockCodes(TSink& sink, std::uint64_t acc, std::int32_t n, const std::int16_t levels[64],
                          std::uint64_t nonZero) {
    auto put = [&](std::uint32_t code, std::int32_t length) {
        if (n + length > 57) {
            sink.PutBitsWide(acc, n);
            acc = 0;
            n = 0;
        }
        acc = (acc << length) | code;
        n += length;
    };

    std::uint64_t scan = 0;
    if ((nonZero & ~std::uint64_t{1}) != 0) {
        for (std::int32_t row = 0; row < 8; ++row)
            scan |= Tables.ZigZagBits[row][(nonZero >> (8 * row)) & 0xFF];
        scan &= ~std::uint64_t{1};
    }
    std::int32_t last = 0;
    while (scan != 0) {
        const std::int32_t k = __builtin_ctzll(scan);
        scan &= scan - 1;
        const std::int32_t run = k - last - 1;
        last = k;
        const std::int32_t level = levels[Tables.ScanToRaster[k]];
        const std::int32_t m = level < 0 ? -level : level;
        const std::uint32_t e = (run < 32 && m <= 40) ? Tables.Ac[run][m] : 0;
        if (e != 0) {
            put((e >> 8) | (level < 0 ? 1u : 0u), static_cast<std::int32_t>(e & 0x1FF));
        } else {
            std::int32_t length, code;
            AcCode(run, level, length, code);
            put(static_cast<std::uint32_t>(code), length);
        }
    }
    put(2, 2);  // end of block
    sink.PutBitsWide(acc, n);
}

}  // namespace

void WriteLevels(TMpegStream* stream, const std::int16_t levels[64], std::uint64_t nonZero, std::int32_t kind) {
    stream->MvPredH = 0;
    stream->MvPredV = 0;
    std::int32_t* predictor = &stream->DcPredictor(kind);
    const std::int32_t dc = levels[0];
    const std::int32_t chroma = kind != 0 ? 1 : 0;
    const std::int32_t d = dc - *predictor + 255;
    PutBlockCodes(*stream, Tables.DcCode[chroma][d], Tables.DcLen[chroma][d], levels, nonZero);
    *predictor = dc;
}

void DcCode(std::int32_t difference, std::int32_t kind, std::uint32_t& code, std::int32_t& length) {
    const std::int32_t chroma = kind != 0 ? 1 : 0;
    code = Tables.DcCode[chroma][difference + 255];
    length = Tables.DcLen[chroma][difference + 255];
}

namespace {

// One block into a bit string from its levels (or, flat, from its value),
// its DC code against predictor, which it then replaces; the DC code's
// length. A function of its own, as WriteLevels is for the stream: inlined,
// the macroblock writer runs out of registers.
[[gnu::noinline]] std::int32_t PutBlock(TBitBuffer& string, const std::int16_t* levels, std::uint64_t nonZero,
                                        std::int32_t level, std::int32_t chroma, std::int32_t& predictor) {
    TBitBuffer out = string;  // a copy of the place, which no store of the bytes can alias
    const std::int32_t d = level - predictor + 255;
    const std::int32_t length = Tables.DcLen[chroma][d];
    if (levels == nullptr)
        out.PutBitsWide((static_cast<std::uint64_t>(Tables.DcCode[chroma][d]) << 2) | 2, length + 2);
    else
        PutBlockCodes(out, Tables.DcCode[chroma][d], length, levels, nonZero);
    predictor = level;
    string.Bits = out.Bits;
    return length;
}

}  // namespace

void WriteMacroblockBits(const TKernels& kernels, TBitBuffer& out, const std::uint8_t* y, std::int32_t yStride,
                         const std::uint8_t* cb, const std::uint8_t* cr, std::int32_t cStride, std::int32_t quantizer,
                         std::int32_t predictors[3], TMacroblockDc& dc) {
    const std::uint64_t start = out.Bits;
    out.PutBitsWide(3, 2);  // address increment 1, intra
    const std::uint8_t* blocks[6] = {y, y + 8, y + 8 * yStride, y + 8 * yStride + 8, cb, cr};
    std::int32_t levelOf[6];
    for (std::int32_t pair = 0; pair < 3; ++pair) {
        const std::uint8_t* a = blocks[2 * pair];
        const std::uint8_t* b = blocks[2 * pair + 1];
        const std::int32_t stride = pair == 2 ? cStride : yStride;
        alignas(32) std::int16_t levels[2][64];
        std::uint64_t nonZero[2];
        const bool flat = IsFlat(a, stride) && IsFlat(b, stride);
        if (!flat) kernels.DctQuant2(a, b, stride, quantizer, levels[0], levels[1], nonZero);
        for (std::int32_t half = 0; half < 2; ++half) {
            const std::int32_t i = 2 * pair + half, kind = i < 4 ? 0 : i - 3;
            const std::int32_t level = flat ? Tables.FlatLevel[(half == 0 ? a : b)[0]] : levels[half][0];
            const std::uint32_t at = static_cast<std::uint32_t>(out.Bits - start);
            const std::int32_t length =
                PutBlock(out, flat ? nullptr : levels[half], nonZero[half], level, kind != 0 ? 1 : 0, predictors[kind]);
            // The first luminance block's DC code, the Cb one's and the Cr one's.
            if (i == 0 || i >= 4) {
                dc.At[i == 0 ? 0 : i - 3] = at;
                dc.Length[i == 0 ? 0 : i - 3] = length;
            }
            levelOf[i] = level;
        }
    }
    dc.FirstY = levelOf[0];
    dc.LastY = levelOf[3];
    dc.Cb = levelOf[4];
    dc.Cr = levelOf[5];
}

// ---------------------------------------------------------------------------
// Colour conversion

std::int32_t RgbToY(std::int32_t r, std::int32_t g, std::int32_t b) {
    // White gives 1100 * 255 = 280500, so q is 219, rem is 180 and the result 235; black gives 16.
    const std::int32_t n = 330 * r + 649 * g + 121 * b;
    const std::int32_t q = n / 1280, rem = n - 1280 * q;
    std::int32_t up = rem > 640 ? 1 : 0;
    // Only here does the table matter: for r = 64, g = b = 0 the remainder is exactly 640, and bit
    // 0 of the entry decides between 32 and 33.
    if (rem == 640) up = ((Tables.HalfDown[(g << 8) | b] >> (r >> 7)) & 1) ? 0 : 1;
    return 16 + q + up;
}

void ConvertRowFrom(std::int32_t from, const std::uint8_t* src, std::int32_t bpp, std::int32_t width,
                    std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
    for (std::int32_t x = from; x < width; ++x) {
        const std::uint8_t* p = src + static_cast<std::ptrdiff_t>(x) * bpp;
        y[x] = static_cast<std::uint8_t>(RgbToY(p[2], p[1], p[0]));
    }
    // A null cb asks for luminance alone, and cr is then not touched.
    if (cb == nullptr) return;
    // Starting at from / 2 needs an even from, or pairs would be split. With an odd width the last
    // pixel gets luminance but no chrominance.
    for (std::int32_t i = from / 2; i < width / 2; ++i) {
        const std::uint8_t* p = src + static_cast<std::ptrdiff_t>(2 * i) * bpp;
        const std::uint8_t* q = p + bpp;
        // The average is rounded down before weighting, and the SIMD forms must do the same to
        // give equal samples.
        const std::int32_t r = (p[2] + q[2]) >> 1, g = (p[1] + q[1]) >> 1, b = (p[0] + q[0]) >> 1;
        // The weights sum to 0, so greys give 128. The division truncates toward zero, and results
        // stay within 3 to 253, so the cast loses nothing.
        cb[i] = static_cast<std::uint8_t>(128 + (63 * b - 21 * r - 42 * g) / 128);
        cr[i] = static_cast<std::uint8_t>(128 + (63 * r - 53 * g - 10 * b) / 128);
    }
}

void ConvertRowPlain(const std::uint8_t* src, std::int32_t bpp, std::int32_t width, std::uint8_t* y,
                     std::uint8_t* cb, std::uint8_t* cr, const TRowsAbove*) {
    // The rows above are ignored: copying from them only saves time and does not change the
    // samples.
    ConvertRowFrom(0, src, bpp, width, y, cb, cr);
}

}  // namespace Fast
