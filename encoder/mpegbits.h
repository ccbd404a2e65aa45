// mpegbits: a bit string in memory, written most significant bit first into
// 64-bit words (bit i of the string is bit 63 - i % 64 of word i / 64), and
// the copy of any run of bits of one such string onto the end of another, at
// any alignment of either. The macroblock reuse builds each picture in one
// and copies unchanged macroblocks from the previous picture's.
#pragma once

#include <cstddef>
#include <cstdint>

// The 64 bits from bit pos on (fewer at the end, padded with what follows:
// the word after the last one must be readable).
inline std::uint64_t ReadBits64(const std::uint64_t* words, std::uint64_t pos) {
    const std::uint64_t* w = words + (pos >> 6);
    const unsigned off = static_cast<unsigned>(pos & 63);
    return off == 0 ? w[0] : (w[0] << off) | (w[1] >> (64 - off));
}

class TBitBuffer {
public:
    // Takes a store of capacity words plus one more, which stays readable
    // past the end; nothing is allocated here.
    void Attach(std::uint64_t* words, std::size_t capacityWords) {
        Words = words;
        CapacityBits = static_cast<std::uint64_t>(capacityWords) * 64;
        Clear();
    }
    void Clear() {
        Bits = 0;
        if (Words != nullptr) Words[0] = 0;
    }
    std::uint64_t Room() const { return CapacityBits - Bits; }

    // Appends the low count bits of bits (count 1 to 64). The word being
    // filled holds nothing beyond Bits: a spill assigns the next word whole.
    void PutBitsWide(std::uint64_t bits, std::int32_t count) {
        if (count < 64) bits &= (std::uint64_t{1} << count) - 1;
        std::uint64_t* w = Words + (Bits >> 6);
        const unsigned off = static_cast<unsigned>(Bits & 63), free = 64 - off;
        const unsigned n = static_cast<unsigned>(count);
        if (n < free) {
            w[0] |= bits << (free - n);
        } else {
            const unsigned spill = n - free;
            w[0] |= spill == 0 ? bits : bits >> spill;
            w[1] = spill == 0 ? 0 : bits << (64 - spill);
        }
        Bits += n;
    }

    // Appends count bits of src from bit pos on.
    void Append(const std::uint64_t* src, std::uint64_t pos, std::uint64_t count) {
        for (; count >= 64; count -= 64, pos += 64) PutBitsWide(ReadBits64(src, pos), 64);
        if (count > 0)
            PutBitsWide(ReadBits64(src, pos) >> (64 - count), static_cast<std::int32_t>(count));
    }

    std::uint64_t* Words = nullptr;
    std::uint64_t CapacityBits = 0;
    std::uint64_t Bits = 0;
};
