// mpegbits: a bit string in memory, most significant bit first, as the
// stream's buffer holds its bits, and the copy of any run of bits of one such
// string onto the end of another, at any alignment of either. The macroblock
// reuse builds each picture in one and copies unchanged macroblocks from the
// previous picture's.
#pragma once

#include <cstddef>
#include <cstdint>

// The 57 bits from bit pos on, in the low bits (the 8 bytes from the one pos
// is in must be readable).
inline std::uint64_t ReadBits57(const std::uint8_t* bytes, std::uint64_t pos) {
    std::uint64_t w;
    __builtin_memcpy(&w, bytes + (pos >> 3), 8);
    return (__builtin_bswap64(w) << (pos & 7)) >> 7;
}

class TBitBuffer {
public:
    // Slack after the capacity that the 8-byte stores and loads may touch.
    static constexpr std::size_t Slack = 16;

    // Takes a store of capacityBytes plus Slack; nothing is allocated here.
    void Attach(std::uint8_t* bytes, std::size_t capacityBytes) {
        Bytes = bytes;
        CapacityBits = static_cast<std::uint64_t>(capacityBytes) * 8;
        Clear();
    }
    void Clear() { Bits = 0; }

    // Appends the low count bits of bits (count 1 to 57): one 8-byte store
    // of the bits of the current byte before Bits, the new bits and zeros
    // (the bytes after the last store may hold an older picture's bits).
    void PutBitsWide(std::uint64_t bits, std::int32_t count) {
        bits &= ~std::uint64_t{0} >> (64 - count);
        std::uint8_t* at = Bytes + (Bits >> 3);
        const unsigned off = static_cast<unsigned>(Bits & 7);
        const std::uint64_t before = (static_cast<std::uint64_t>(*at) << 56) & ~(~std::uint64_t{0} >> off);
        const std::uint64_t window = before | (bits << (64 - off - static_cast<unsigned>(count)));
        const std::uint64_t stored = __builtin_bswap64(window);
        __builtin_memcpy(at, &stored, 8);
        Bits += static_cast<std::uint64_t>(count);
    }

    // Appends count bits of src from bit pos on.
    void Append(const std::uint8_t* src, std::uint64_t pos, std::uint64_t count) {
        for (; count >= 57; count -= 57, pos += 57) PutBitsWide(ReadBits57(src, pos), 57);
        if (count > 0)
            PutBitsWide(ReadBits57(src, pos) >> (57 - count), static_cast<std::int32_t>(count));
    }

    std::uint8_t* Bytes = nullptr;
    std::uint64_t CapacityBits = 0;
    std::uint64_t Bits = 0;
};
