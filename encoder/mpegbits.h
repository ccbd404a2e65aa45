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

// Bits pos to pos + 8 n of src into the n bytes at dst, whole: byte for byte
// where pos is at a byte's start, else each byte from two (src must be
// readable one byte past them).
inline void CopyBitsToBytes(std::uint8_t* dst, const std::uint8_t* src, std::uint64_t pos, std::size_t n) {
    const unsigned shift = static_cast<unsigned>(pos & 7);
    const std::uint8_t* from = src + (pos >> 3);
    if (shift == 0) {
        __builtin_memcpy(dst, from, n);
        return;
    }
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        __builtin_memcpy(&w, from + i, 8);
        const std::uint64_t v = (__builtin_bswap64(w) << shift) | (from[i + 8] >> (8 - shift));
        const std::uint64_t stored = __builtin_bswap64(v);
        __builtin_memcpy(dst + i, &stored, 8);
    }
    for (; i < n; ++i) dst[i] = static_cast<std::uint8_t>((from[i] << shift) | (from[i + 1] >> (8 - shift)));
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
    // Empties the string; it then starts at bit phase (0 to 7) of its first
    // byte, so that copies to a stream at that phase move whole bytes.
    void Clear(std::uint32_t phase = 0) {
        Bits = phase;
        if (Bytes != nullptr) Bytes[0] = 0;
    }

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

    // Appends count bits of src from bit pos on: up to the next byte of the
    // string, then whole bytes, then the rest.
    void Append(const std::uint8_t* src, std::uint64_t pos, std::uint64_t count) {
        // On a copy of the place, which no store of the bytes can alias.
        TBitBuffer out = *this;
        out.AppendHere(src, pos, count);
        Bits = out.Bits;
    }

    std::uint8_t* Bytes = nullptr;
    std::uint64_t CapacityBits = 0;
    std::uint64_t Bits = 0;

private:
    void AppendHere(const std::uint8_t* src, std::uint64_t pos, std::uint64_t count) {
        if (count >= 64) {
            const std::uint64_t head = (8 - (Bits & 7)) & 7;
            if (head != 0) PutBitsWide(ReadBits57(src, pos) >> (57 - head), static_cast<std::int32_t>(head));
            pos += head;
            count -= head;
            const std::uint64_t n = count >> 3;
            CopyBitsToBytes(Bytes + (Bits >> 3), src, pos, n);
            Bits += 8 * n;
            pos += 8 * n;
            count -= 8 * n;
        }
        for (; count >= 57; count -= 57, pos += 57) PutBitsWide(ReadBits57(src, pos), 57);
        if (count > 0)
            PutBitsWide(ReadBits57(src, pos) >> (57 - count), static_cast<std::int32_t>(count));
    }
};
