// mpegdat: the encoder's tables, the intra block coder and TMpegStream, the bit
// writer that also writes the MPEG-1 syntax above the block level.
#pragma once

#include <cstdint>
#include <vector>

#include "classes.h"

// Bits go out most significant first into a 4096-byte buffer, which is handed
// to the output in one write when the first bit after it arrives.
class TMpegStream {
public:
    static constexpr std::int32_t BufferSize = 4096;

    void Open(TStream* output);
    void PutBit(std::int32_t bit);
    inline void PutBits(std::int32_t value, std::int32_t count);
    inline void PutBitsWide(std::uint64_t bits, std::int32_t count);
    // The plain form of PutBits, one PutBit per bit.
    void PutBitsSlow(std::int32_t value, std::int32_t count);
    // Appends count bits of a bit string (mpegbits.h) from bit pos on, with
    // the same result, writes and failures as PutBit for each of them; 8
    // bytes past the last one read must be readable.
    void PutBitString(const std::uint8_t* bytes, std::uint64_t pos, std::uint64_t count);
    void ByteAlign();
    void FlushBuffer();

    // Every start code goes through here: zero bits up to the next byte
    // boundary (none when the stream is at one, the reset state included),
    // then 00 00 01 and the code's last byte.
    void WriteStartCode(std::uint8_t code);
    void WriteSequenceHeader(std::int32_t width, std::int32_t height, std::int32_t rateCode);
    void WriteGopHeader(std::int32_t count, std::int32_t fps);
    void WritePictureHeader(bool isP);
    void WriteSliceHeader(std::int32_t quantizer);
    void WriteSkippedPictures(std::int32_t macroblocks, std::int32_t count);
    // The slice of one skipped picture of macroblocks, header included,
    // written out one macroblock at a time (WriteSkippedPictures copies it).
    void WriteSkippedSlice(std::int32_t macroblocks);
    // Makes that copy for macroblocks now (TMpeg::Init does, so that no
    // picture allocates); WriteSkippedPictures makes it on a size it lacks.
    void PrepareSkippedSlice(std::int32_t macroblocks);
    void WriteSkipMacroblock(std::int32_t h, std::int32_t v);
    void WriteMotionVector(std::int32_t h, std::int32_t v);

    // The DC predictor of a block kind (0 luminance, 1 Cb, 2 Cr).
    std::int32_t& DcPredictor(std::int32_t kind) { return kind == 0 ? DcPredY : kind == 1 ? DcPredCb : DcPredCr; }
    // 128, the quantised DC level a slice's prediction starts from.
    void ResetDcPredictors() { DcPredY = DcPredCr = DcPredCb = 128; }

    // Unwritten bit positions are always 0, so a 0 bit only moves BitMask on.
    std::uint8_t Buffer[BufferSize] = {};
    std::int32_t BytePos = 0;
    // Next bit position in Buffer[BytePos]; 0 when that byte is full, 128 only
    // in the reset state. A full last byte (BytePos 4095, BitMask 0) means the
    // whole buffer is pending: also after a failed write, which the next bit retries.
    std::uint32_t BitMask = 0;
    std::int32_t TemporalRef = 0;
    TStream* Output = nullptr;
    std::int32_t DcPredY = 0;
    std::int32_t DcPredCr = 0;
    std::int32_t DcPredCb = 0;
    std::int32_t MvPredH = 0;
    std::int32_t MvPredV = 0;
    // WriteSkippedPictures' slice for SkippedSliceOf macroblocks (0: none
    // yet), SkippedSliceBits long, 8 readable bytes after them.
    std::vector<std::uint8_t> SkippedSlice;
    std::uint64_t SkippedSliceBits = 0;
    std::int32_t SkippedSliceOf = 0;
};

// Bits pending in the buffer: BytePos whole bytes and the used part of the
// byte at BytePos (0 in the reset state, 8 when that byte is full).
inline std::uint32_t PendingBitsOf(std::int32_t bytePos, std::uint32_t bitMask) {
    std::uint32_t used = 8;
    if (bitMask != 0) used = 7 - static_cast<std::uint32_t>(31 - __builtin_clz(bitMask));
    return static_cast<std::uint32_t>(bytePos) * 8 + used;
}

// Appends the low count bits of bits (count 1 to 57) with the same result and
// the same state afterwards as PutBit for each of them. The positions after
// the current byte are all 0, so the current byte and the new bits make up a
// whole 64-bit big-endian window that is stored without reading the rest.
// A call that would reach the end of the buffer takes the bit-by-bit road, so
// that the write to the output and its failure happen exactly where PutBit
// has them.
inline void TMpegStream::PutBitsWide(std::uint64_t bits, std::int32_t count) {
    const std::uint32_t p = PendingBitsOf(BytePos, BitMask);
    const std::uint32_t end = p + static_cast<std::uint32_t>(count);
    if ((p >> 3) + 8 > BufferSize || end > BufferSize * 8) {
        if (count > 32) {
            PutBitsSlow(static_cast<std::int32_t>(bits >> 32), count - 32);
            count = 32;
        }
        PutBitsSlow(static_cast<std::int32_t>(bits), count);
        return;
    }
    bits &= ~std::uint64_t{0} >> (64 - count);
    std::uint8_t* at = Buffer + (p >> 3);
    const std::uint32_t off = p & 7;
    const std::uint64_t window = (static_cast<std::uint64_t>(*at) << 56) | (bits << (64 - off - static_cast<std::uint32_t>(count)));
    const std::uint64_t stored = __builtin_bswap64(window);
    __builtin_memcpy(at, &stored, 8);
    BytePos = static_cast<std::int32_t>((end - 1) >> 3);
    BitMask = 128u >> (end - static_cast<std::uint32_t>(BytePos) * 8);
}

inline void TMpegStream::PutBits(std::int32_t value, std::int32_t count) {
    if (count <= 0) return;
    PutBitsWide(static_cast<std::uint32_t>(value), count);
}

// One record of the dct_coeff_next table: level as a magnitude, code and
// length without the sign bit. Entry 0 is end of block.
struct TAcCode {
    std::int32_t Run;
    std::int32_t Level;
    std::int32_t Code;
    std::int32_t Length;
};

extern const std::int32_t DctConst[12];
extern const std::int32_t IntraMatrix[64];
extern const std::int32_t ZigZag[64];
extern const std::int32_t DcSizeOf[256];
extern const std::int32_t LumaDcSizeCode[9];
extern const std::int32_t LumaDcSizeLen[9];
extern const std::int32_t ChromaDcSizeCode[9];
extern const std::int32_t ChromaDcSizeLen[9];
extern const TAcCode AcTable[80];
// Motion codes for the differences -16..16, at index difference + 16.
extern const std::int32_t MotionCode[33];
extern const std::int32_t MotionCodeLen[33];

// Block kinds: 0 luminance, 1 Cb, 2 Cr.
void WriteBlock(TMpegStream* stream, const std::int32_t samples[64], std::int32_t quantizer, std::int32_t kind);
// Fills the code list (entry 0 the DC code, then the AC codes and end of
// block); leaves the levels in block; returns the quantised DC level.
std::int32_t CodeIntraBlock(std::int32_t quantizer, std::int32_t predictor, std::int32_t block[64],
                            std::int32_t codes[64], std::int32_t lengths[64], bool chroma);
void ForwardDct(std::int32_t block[64]);
// Coefficients to levels with the default intra matrix, in place.
void QuantizeIntra(std::int32_t quantizer, std::int32_t block[64]);
void RunLevelScan(const std::int32_t levels[64], std::int32_t runs[64], std::int32_t values[64]);
void LookupAcCode(std::int32_t run, std::int32_t level, std::int32_t& length, std::int32_t& code);
void EncodeEscapeLevel(std::int32_t level, std::int32_t& length, std::int32_t& code);
void LumaDcCode(std::int32_t difference, std::int32_t& length, std::int32_t& code);
void ChromaDcCode(std::int32_t difference, std::int32_t& length, std::int32_t& code);
