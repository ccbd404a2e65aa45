#include "mpegdat.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "mpegbits.h"

#include "sysutils.h"

// ---------------------------------------------------------------------------
// Bit writer

void TMpegStream::Open(TStream* output) {
    // Only the byte position and buffer are reset here. The group header restarts TemporalRef and
    // each picture header sets the predictors, so both must precede the first block.
    Output = output;
    BytePos = 0;
    BitMask = 128;
    std::memset(Buffer, 0, sizeof Buffer);
}

// Moving to the next byte is put off until a bit needs it. A byte that has just been filled
// therefore stays current with BitMask 0, which is what ByteAlign and FlushBuffer rely on.
void TMpegStream::PutBit(std::int32_t bit) {
    if (BitMask == 0) {
        if (BytePos == BufferSize - 1) {
            // Only a write that went through moves on: if it throws, the full
            // buffer stays pending (BitMask 0) and the next bit tries again.
            FlushBuffer();
        } else {
            ++BytePos;
            BitMask = 128;
        }
    }
    if (bit != 0) Buffer[BytePos] = static_cast<std::uint8_t>(Buffer[BytePos] | BitMask);
    BitMask >>= 1;
}

// Tests the top wanted bit and shifts the value up beneath a fixed mask, so bits above count are
// ignored. Value 5 with count 3 gives mask 4 and sends 1, 0, 1.
void TMpegStream::PutBitsSlow(std::int32_t value, std::int32_t count) {
    if (count <= 0) return;
    const std::uint32_t mask = std::uint32_t{1} << (count - 1);
    std::uint32_t v = static_cast<std::uint32_t>(value);
    for (std::int32_t i = 0; i < count; ++i) {
        PutBit((v & mask) != 0);
        v <<= 1;
    }
}

void TMpegStream::PutBitString(const std::uint8_t* bytes, std::uint64_t pos, std::uint64_t count) {
    while (count > 0) {
        std::uint32_t p = PendingBitsOf(BytePos, BitMask);
        if ((p & 7) == 0 && count >= 8 && p < BufferSize * 8) {
            // Whole bytes up to the end of the buffer, which the next bit
            // then hands to the output. The bits after them stay 0.
            const std::uint64_t n = std::min<std::uint64_t>(count >> 3, BufferSize - (p >> 3));
            CopyBitsToBytes(Buffer + (p >> 3), bytes, pos, n);
            p += static_cast<std::uint32_t>(8 * n);
            pos += 8 * n;
            count -= 8 * n;
            BytePos = static_cast<std::int32_t>((p - 1) >> 3);
            BitMask = 128u >> (p - static_cast<std::uint32_t>(BytePos) * 8);
            continue;
        }
        // The bits up to the next byte, the last ones, and those at the end
        // of the buffer, where PutBitsWide takes the bit-by-bit road.
        std::int32_t n = count < 57 ? static_cast<std::int32_t>(count) : 57;
        if ((p & 7) != 0) n = std::min<std::int32_t>(n, static_cast<std::int32_t>(8 - (p & 7)));
        PutBitsWide(ReadBits57(bytes, pos) >> (57 - n), n);
        pos += static_cast<std::uint64_t>(n);
        count -= static_cast<std::uint64_t>(n);
    }
}

// A byte that is exactly full has BitMask 0 and gets no padding. Otherwise zeros fill it up, which
// a decoder accepts ahead of a start code.
void TMpegStream::ByteAlign() {
    while (BitMask != 0) PutBit(0);
}

// Sends a partly used last byte whole, its free low bits being 0, and the next bit then starts a
// new byte. Flushing in mid-syntax would thus insert padding.
void TMpegStream::FlushBuffer() {
    if (BytePos == 0 && BitMask == 128) return;
    Output->WriteBuffer(Buffer, static_cast<std::size_t>(BytePos) + 1);
    // Must follow the write: if that throws, data and position are still intact. The clearing
    // itself is needed because PutBit only ever sets bits, so an old 1 would show through a new 0.
    std::memset(Buffer, 0, sizeof Buffer);
    BytePos = 0;
    BitMask = 128;
}

// ---------------------------------------------------------------------------
// Stream headers and skipped pictures

// Motion codes of ISO/IEC 11172-2 Table B.4; a non-zero difference carries its
// sign as the last bit (1 for negative).
const std::int32_t MotionCode[33] = {
    0b00000011001, 0b00000011011, 0b00000011101, 0b00000011111,  // -16..-13
    0b00000100001, 0b00000100011, 0b0000010011,  0b0000010101,   // -12..-9
    0b0000010111,  0b00000111,    0b00001001,    0b00001011,     // -8..-5
    0b0000111,     0b00011,       0b0011,        0b011,          // -4..-1
    0b1,                                                         // 0
    0b010,         0b0010,        0b00010,       0b0000110,      // 1..4
    0b00001010,    0b00001000,    0b00000110,    0b0000010110,   // 5..8
    0b0000010100,  0b0000010010,  0b00000100010, 0b00000100000,  // 9..12
    0b00000011110, 0b00000011100, 0b00000011010, 0b00000011000,  // 13..16
};
// Lengths for the same index as MotionCode, sign bit included. They carry the leading zeros that
// the numbers lose: difference -1 is index 15, code 011 in 3 bits.
const std::int32_t MotionCodeLen[33] = {
    11, 11, 11, 11, 11, 11, 10, 10, 10, 8, 8, 8, 7, 5, 4, 3,
    1,
    3, 4, 5, 7, 8, 8, 8, 10, 10, 10, 11, 11, 11, 11, 11, 11,
};

void TMpegStream::WriteStartCode(std::uint8_t code) {
    // BitMask is 0 after a whole byte and 128 only in the reset state.
    if (BitMask != 0 && BitMask != 128) ByteAlign();
    PutBitsWide(0x00000100u | code, 32);
}

void TMpegStream::WriteSequenceHeader(std::int32_t width, std::int32_t height, std::int32_t rateCode) {
    WriteStartCode(0xB3);
    PutBits(width, 12);
    PutBits(height, 12);
    PutBits(1, 4);  // square pels
    PutBits(rateCode, 4);
    PutBits(0x3FFFF, 18);  // variable bit rate
    PutBit(1);
    PutBits(32, 10);  // vbv_buffer_size
    PutBit(0);        // constrained_parameter_flag
    PutBit(0);        // default intra matrix
    PutBit(0);        // default non-intra matrix
}

void TMpegStream::WriteGopHeader(std::int32_t count, std::int32_t fps) {
    const std::int32_t hours = count / (fps * 3600);
    count -= hours * fps * 3600;
    const std::int32_t minutes = count / (fps * 60);
    count -= minutes * fps * 60;
    const std::int32_t seconds = count / fps;
    const std::int32_t pictures = count - seconds * fps;

    WriteStartCode(0xB8);
    PutBit(0);  // drop_frame_flag
    PutBits(hours, 5);
    PutBits(minutes, 6);
    PutBit(1);
    PutBits(seconds, 6);
    PutBits(pictures, 6);
    PutBit(1);  // closed_gop
    PutBit(0);  // broken_link
    TemporalRef = 0;
}

void TMpegStream::WritePictureHeader(bool isP) {
    MvPredH = 0;
    MvPredV = 0;
    ResetDcPredictors();
    WriteStartCode(0x00);
    PutBits(TemporalRef, 10);
    ++TemporalRef;
    PutBits(isP ? 2 : 1, 3);
    PutBits(0xFFFF, 16);  // vbv_delay
    if (isP) {
        PutBit(1);      // full_pel_forward_vector
        PutBits(1, 3);  // forward_f_code
    }
    PutBit(0);  // extra_bit_picture
}

void TMpegStream::WriteSliceHeader(std::int32_t quantizer) {
    WriteStartCode(0x01);  // slice_vertical_position 1
    PutBits(quantizer, 5);
    PutBit(0);  // extra_bit_slice
}

// Sends each component as its difference from the previous vector, which then becomes the
// predictor.
void TMpegStream::WriteMotionVector(std::int32_t h, std::int32_t v) {
    std::int32_t dh = h - MvPredH;
    std::int32_t dv = v - MvPredV;
    MvPredH = h;
    MvPredV = v;
    // Vectors repeat modulo 32, so a large step is sent the short way round: from -10 to 10 is 20,
    // sent as -12. One correction suffices for differences of -48 to 48; beyond that the table
    // index would leave 0..32.
    if (dh < -16) dh += 32;
    if (dh > 16) dh -= 32;
    if (dv < -16) dv += 32;
    if (dv > 16) dv -= 32;
    PutBits(MotionCode[dh + 16], MotionCodeLen[dh + 16]);
    PutBits(MotionCode[dv + 16], MotionCodeLen[dv + 16]);
}

void TMpegStream::WriteSkipMacroblock(std::int32_t h, std::int32_t v) {
    ResetDcPredictors();
    PutBit(1);          // address increment 1
    PutBits(0b001, 3);  // forward motion, not coded
    WriteMotionVector(h, v);
}

void TMpegStream::WriteSkippedSlice(std::int32_t macroblocks) {
    WriteSliceHeader(1);
    // The first and last macroblock of a slice must be coded; an escape
    // skips the 33 after a coded one while more than 34 remain after it.
    std::int32_t remaining = macroblocks;
    while (remaining > 0) {
        WriteSkipMacroblock(0, 0);
        --remaining;
        if (remaining > 34) {
            PutBits(0b00000001000, 11);  // macroblock_escape
            remaining -= 33;
        }
    }
}

void TMpegStream::PrepareSkippedSlice(std::int32_t macroblocks) {
    if (macroblocks <= 0 || SkippedSliceOf == macroblocks) return;
    TMemoryStream bytes;
    auto slice = std::make_unique<TMpegStream>();
    slice->Open(&bytes);
    slice->WriteSkippedSlice(macroblocks);
    SkippedSliceBits = bytes.Bytes().size() * 8 + PendingBitsOf(slice->BytePos, slice->BitMask);
    slice->FlushBuffer();
    SkippedSlice = bytes.Bytes();
    SkippedSlice.resize(SkippedSlice.size() + 8);  // PutBitString reads up to 8 bytes past its bits
    SkippedSliceOf = macroblocks;
}

void TMpegStream::WriteSkippedPictures(std::int32_t macroblocks, std::int32_t count) {
    for (std::int32_t p = 0; p < count; ++p) {
        WritePictureHeader(true);
        // The header leaves the predictors reset and the slice starts on a
        // byte, so a picture's slice is the same bits every time: they are
        // made once per size, by WriteSkippedSlice on a stream of their own,
        // and copied behind each header.
        if (macroblocks <= 0) {
            WriteSkippedSlice(macroblocks);
            continue;
        }
        PrepareSkippedSlice(macroblocks);
        if (BitMask != 0 && BitMask != 128) ByteAlign();  // as the start code would
        PutBitString(SkippedSlice.data(), 0, SkippedSliceBits);
        ResetDcPredictors();  // where the slice's skipped macroblocks leave them
    }
}

// ---------------------------------------------------------------------------
// Intra block coder

// 4096 sin(n pi/16) and 4096 cos(n pi/16), rounded: S1 S2 S3 S4 S5 S7 C1 C2 C3 C4 C5 C7.
const std::int32_t DctConst[12] = {799, 1567, 2276, 2896, 3406, 4017, 4017, 3784, 3406, 2896, 2276, 799};

// Must equal the default matrix of the standard, in raster order: the sequence header sends no
// matrix, so the decoder scales with its own copy.
const std::int32_t IntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34,
    16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38,
    22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48,
    26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69,
    27, 29, 35, 38, 46, 56, 69, 83,
};

// Maps scan position to raster index 8v + u. Position 2 is index 8, the first vertical frequency.
const std::int32_t ZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Number of bits in a magnitude, which is the DC size category: 5 needs 3 bits, 255 needs 8.
const std::int32_t DcSizeOf[256] = {
    0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
    6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};

// dct_dc_size_luminance and dct_dc_size_chrominance, by size 0..8.
const std::int32_t LumaDcSizeCode[9] = {0b100, 0b00, 0b01, 0b101, 0b110, 0b1110, 0b11110, 0b111110, 0b1111110};
// The lengths keep codes apart that are equal as numbers: size 1 is 00, two bits, though its value
// is 0.
const std::int32_t LumaDcSizeLen[9] = {3, 2, 2, 3, 3, 4, 5, 6, 7};
const std::int32_t ChromaDcSizeCode[9] = {0b00,   0b01,    0b10,     0b110,     0b1110,
                                          0b11110, 0b111110, 0b1111110, 0b11111110};
const std::int32_t ChromaDcSizeLen[9] = {2, 2, 2, 3, 4, 5, 6, 7, 8};

// The dct_coeff_next codes of up to 14 bits (without sign), by length. The
// longer ones are always sent as escapes.
const TAcCode AcTable[80] = {
    {255, 0, 0b10, 2},  // end of block
    {0, 1, 0b11, 2},
    {1, 1, 0b011, 3},
    {0, 2, 0b0100, 4},
    {2, 1, 0b0101, 4},
    {0, 3, 0b00101, 5},
    {3, 1, 0b00111, 5},
    {4, 1, 0b00110, 5},
    {1, 2, 0b000110, 6},
    {5, 1, 0b000111, 6},
    {6, 1, 0b000101, 6},
    {7, 1, 0b000100, 6},
    {0, 4, 0b0000110, 7},
    {2, 2, 0b0000100, 7},
    {8, 1, 0b0000111, 7},
    {9, 1, 0b0000101, 7},
    {0, 5, 0b00100110, 8},
    {0, 6, 0b00100001, 8},
    {1, 3, 0b00100101, 8},
    {3, 2, 0b00100100, 8},
    {10, 1, 0b00100111, 8},
    {11, 1, 0b00100011, 8},
    {12, 1, 0b00100010, 8},
    {13, 1, 0b00100000, 8},
    {0, 7, 0b0000001010, 10},
    {1, 4, 0b0000001100, 10},
    {2, 3, 0b0000001011, 10},
    {4, 2, 0b0000001111, 10},
    {5, 2, 0b0000001001, 10},
    {14, 1, 0b0000001110, 10},
    {15, 1, 0b0000001101, 10},
    {16, 1, 0b0000001000, 10},
    {0, 8, 0b000000011101, 12},
    {0, 9, 0b000000011000, 12},
    {0, 10, 0b000000010011, 12},
    {0, 11, 0b000000010000, 12},
    {1, 5, 0b000000011011, 12},
    {2, 4, 0b000000010100, 12},
    {3, 3, 0b000000011100, 12},
    {4, 3, 0b000000010010, 12},
    {6, 2, 0b000000011110, 12},
    {7, 2, 0b000000010101, 12},
    {8, 2, 0b000000010001, 12},
    {17, 1, 0b000000011111, 12},
    {18, 1, 0b000000011010, 12},
    {19, 1, 0b000000011001, 12},
    {20, 1, 0b000000010111, 12},
    {21, 1, 0b000000010110, 12},
    {0, 12, 0b0000000011010, 13},
    {0, 13, 0b0000000011001, 13},
    {0, 14, 0b0000000011000, 13},
    {0, 15, 0b0000000010111, 13},
    {1, 6, 0b0000000010110, 13},
    {1, 7, 0b0000000010101, 13},
    {2, 5, 0b0000000010100, 13},
    {3, 4, 0b0000000010011, 13},
    {5, 3, 0b0000000010010, 13},
    {9, 2, 0b0000000010001, 13},
    {10, 2, 0b0000000010000, 13},
    {22, 1, 0b0000000011111, 13},
    {23, 1, 0b0000000011110, 13},
    {24, 1, 0b0000000011101, 13},
    {25, 1, 0b0000000011100, 13},
    {26, 1, 0b0000000011011, 13},
    {0, 16, 0b00000000011111, 14},
    {0, 17, 0b00000000011110, 14},
    {0, 18, 0b00000000011101, 14},
    {0, 19, 0b00000000011100, 14},
    {0, 20, 0b00000000011011, 14},
    {0, 21, 0b00000000011010, 14},
    {0, 22, 0b00000000011001, 14},
    {0, 23, 0b00000000011000, 14},
    {0, 24, 0b00000000010111, 14},
    {0, 25, 0b00000000010110, 14},
    {0, 26, 0b00000000010101, 14},
    {0, 27, 0b00000000010100, 14},
    {0, 28, 0b00000000010011, 14},
    {0, 29, 0b00000000010010, 14},
    {0, 30, 0b00000000010001, 14},
    {0, 31, 0b00000000010000, 14},
};

// One 8-point pass. Every quotient truncates toward zero, as C++ division does.
static void Dct8(const std::int32_t* x, std::int32_t* out, std::int32_t outStep) {
    const std::int32_t S1 = DctConst[0], S2 = DctConst[1], S3 = DctConst[2], S4 = DctConst[3];
    const std::int32_t S5 = DctConst[4], S7 = DctConst[5], C1 = DctConst[6], C2 = DctConst[7];
    const std::int32_t C3 = DctConst[8], C4 = DctConst[9], C5 = DctConst[10], C7 = DctConst[11];

    const std::int32_t a07 = x[0] + x[7], a16 = x[1] + x[6], a25 = x[2] + x[5], a34 = x[3] + x[4];
    const std::int32_t d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];

    // Sums feed the even frequencies, differences the odd ones.
    const std::int32_t b0 = a07 + a34, b1 = a16 + a25, b2 = a16 - a25, b3 = a07 - a34;

    // Dividing by 4096 brings the products back to the scale of d07 and d34 before they are
    // combined. This extra truncation is part of the result, so regrouping the arithmetic can
    // change output levels.
    const std::int32_t t1 = ((d16 + d25) * S4) / 4096;
    const std::int32_t t2 = ((d16 - d25) * C4) / 4096;
    const std::int32_t g1 = d34 + t2, g2 = d34 - t2, g3 = d07 - t1, g4 = d07 + t1;

    // 8192 is the table scale of 4096 times 2, the halving each 8-point pass needs for an
    // orthonormal transform.
    out[0 * outStep] = ((b0 + b1) * S4) / 8192;
    out[4 * outStep] = ((b0 - b1) * C4) / 8192;
    out[2 * outStep] = (C2 * b3 + S2 * b2) / 8192;
    out[6 * outStep] = (S2 * b3 - C2 * b2) / 8192;
    out[1 * outStep] = (C1 * g4 + S1 * g1) / 8192;
    out[7 * outStep] = (C7 * g4 - S7 * g1) / 8192;
    out[5 * outStep] = (C5 * g3 + S5 * g2) / 8192;
    out[3 * outStep] = (C3 * g3 - S3 * g2) / 8192;
}

// Works in place, with a DC output of about an eighth of the sample sum. A block of 64 samples at
// 128 gives 362 after the rows and 1023 after the columns, which QuantizeIntra rounds to level
// 128.
void ForwardDct(std::int32_t block[64]) {
    std::int32_t temp[64];
    // Rows, stored transposed: temp[8u + r] is frequency u of row r.
    for (std::int32_t r = 0; r < 8; ++r) Dct8(block + 8 * r, temp + r, 8);
    // Columns: block[8v + u] is vertical frequency v, horizontal u.
    for (std::int32_t u = 0; u < 8; ++u) Dct8(temp + 8 * u, block + u, 8);
}

// Lists each non-zero AC level with the number of zeros before it, from entry 1 because entry 0 is
// left for the DC code. Scanned levels 5, 0, 0, -1 and then zeros give (0, 5), (2, -1) and the end
// marker.
void RunLevelScan(const std::int32_t levels[64], std::int32_t runs[64], std::int32_t values[64]) {
    std::int32_t j = 1;
    std::int32_t zeros = 0;
    for (std::int32_t k = 1; k < 64; ++k) {
        const std::int32_t level = levels[ZigZag[k]];
        if (level == 0) {
            ++zeros;
        } else {
            runs[j] = zeros;
            values[j] = level;
            ++j;
            zeros = 0;
        }
    }
    // Run 255 with level 0 matches entry 0 of AcTable. With 63 non-zero levels the list is full
    // and carries no marker, so callers must also stop at index 63.
    if (j <= 63) {
        runs[j] = 255;
        values[j] = 0;
    }
}

// Magnitudes below 128 take one byte in two's complement, larger ones a prefix byte of 0 or 128
// and a second byte. So -3 becomes 253 in 8 bits, 200 stays 200 in 16, and -200 becomes 32768 +
// 56.
void EncodeEscapeLevel(std::int32_t level, std::int32_t& length, std::int32_t& code) {
    const std::int32_t m = level < 0 ? -level : level;
    if (m == 0 || m >= 256) throw Exception("Escape level");
    if (m < 128) {
        length = 8;
        code = level & 255;
    } else if (level > 0) {
        length = 16;
        code = level;
    } else {
        length = 16;
        code = 32768 + (256 - m);
    }
}

void LookupAcCode(std::int32_t run, std::int32_t level, std::int32_t& length, std::int32_t& code) {
    const std::int32_t m = level < 0 ? -level : level;
    for (std::int32_t i = 0; i < 80; ++i) {
        if (AcTable[i].Run == run && AcTable[i].Level == m) {
            if (i == 0) {
                length = 2;
                code = 2;
            } else {
                // The sign goes after the table code as its last bit: run 0, level -1 turns 11
                // into 111, length 3.
                length = AcTable[i].Length + 1;
                code = AcTable[i].Code * 2 + (level < 0 ? 1 : 0);
            }
            return;
        }
    }
    std::int32_t n = 0, field = 0;
    EncodeEscapeLevel(level, n, field);
    length = n + 12;
    // 64 + run is the six-bit escape 000001 followed by the run in six bits. Run 3, level 5 gives
    // (67 << 8) + 5 in 20 bits.
    code = ((64 + run) << n) + field;
}

// Joins the size code and the difference bits into one code. A difference of 0 has size 0 and no
// extra bits.
static void DcCode(std::int32_t difference, const std::int32_t* sizeCode, const std::int32_t* sizeLen,
                   std::int32_t& length, std::int32_t& code) {
    const std::int32_t m = difference < 0 ? -difference : difference;
    if (m > 255) throw Exception("Invalid DC difference");
    const std::int32_t size = DcSizeOf[m];
    length = sizeLen[size];
    code = sizeCode[size];
    if (difference != 0) {
        // Negative differences are sent as the complement of the magnitude, so their first bit is
        // 0. For -5 the size is 3 and the extra bits 010; luminance gives 101010, length 6.
        const std::int32_t extra = difference > 0 ? m : (~m & ((1 << size) - 1));
        code = (code << size) | extra;
        length += size;
    }
}

void LumaDcCode(std::int32_t difference, std::int32_t& length, std::int32_t& code) {
    DcCode(difference, LumaDcSizeCode, LumaDcSizeLen, length, code);
}

void ChromaDcCode(std::int32_t difference, std::int32_t& length, std::int32_t& code) {
    DcCode(difference, ChromaDcSizeCode, ChromaDcSizeLen, length, code);
}

void QuantizeIntra(std::int32_t quantizer, std::int32_t block[64]) {
    // Nearest level, halves away from zero; the DC divisor ignores the scale.
    for (std::int32_t i = 0; i < 64; ++i) {
        const std::int32_t d = i == 0 ? 8 * IntraMatrix[0] : quantizer * IntraMatrix[i];
        // A level is 8 * coefficient / (quantizer * weight). Coefficient 20 at weight 16 and
        // quantizer 4 gives (160 + 32) / 64 = 3, from 2.5. The quantizer must be at least 1, as it
        // is part of the divisor.
        std::int32_t g = 8 * block[i];
        if (g > 0) g += d / 2;
        if (g < 0) g -= d / 2;
        std::int32_t level = g / d;
        // 255 is the largest magnitude EncodeEscapeLevel accepts. Fine quantizers can exceed it:
        // coefficient 600 at weight 16 and quantizer 1 would give 300.
        if (level > 255) level = 255;
        if (level < -255) level = -255;
        block[i] = level;
    }
}

std::int32_t CodeIntraBlock(std::int32_t quantizer, std::int32_t predictor, std::int32_t block[64],
                            std::int32_t codes[64], std::int32_t lengths[64], bool chroma) {
    ForwardDct(block);
    QuantizeIntra(quantizer, block);

    // The pairs go into the code list itself (runs in codes, levels in
    // lengths); each entry is read before its code replaces it.
    RunLevelScan(block, codes, lengths);
    for (std::int32_t j = 1; j <= 63; ++j) {
        const std::int32_t run = codes[j], level = lengths[j];
        LookupAcCode(run, level, lengths[j], codes[j]);
        // Only end of block has code 2 in 2 bits, as signed table codes have at least 3 and
        // escapes 20. Entries after it are not valid codes.
        if (codes[j] == 2 && lengths[j] == 2) break;
    }

    if (chroma)
        ChromaDcCode(block[0] - predictor, lengths[0], codes[0]);
    else
        LumaDcCode(block[0] - predictor, lengths[0], codes[0]);
    // The level, not the difference, is returned because it predicts the next block of the same
    // component.
    return block[0];
}

void WriteBlock(TMpegStream* stream, const std::int32_t samples[64], std::int32_t quantizer, std::int32_t kind) {
    stream->MvPredH = 0;
    stream->MvPredV = 0;
    if (kind < 0 || kind > 2) throw Exception("Wrong block kind");
    std::int32_t* predictor = &stream->DcPredictor(kind);

    std::int32_t block[64];
    std::memcpy(block, samples, sizeof block);
    std::int32_t codes[64], lengths[64];
    const std::int32_t dc = CodeIntraBlock(quantizer, *predictor, block, codes, lengths, kind != 0);

    for (std::int32_t i = 0; i < 64; ++i) {
        if (codes[i] == 2 && lengths[i] == 2) break;
        stream->PutBits(codes[i], lengths[i]);
    }
    stream->PutBits(2, 2);  // end of block, also after 63 AC codes
    *predictor = dc;
}
