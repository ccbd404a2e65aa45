// Test helpers: an output stream that records its writes and fails on demand,
// and readers for bits and start codes.
#pragma once

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "classes.h"
#include "mpegdat.h"
#include "sysutils.h"

// Records every successful write; the attempts listed in FailOn (counted from
// 1, failed ones included) throw, writing nothing, as a file stream does.
class TRecordingStream : public TStream {
public:
    void WriteBuffer(const void* buffer, std::size_t count) override {
        ++Attempts;
        if (FailOn.count(Attempts) != 0) throw EWriteError("Stream write error");
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        Writes.emplace_back(p, p + count);
    }
    std::vector<std::uint8_t> Bytes() const {
        std::vector<std::uint8_t> all;
        for (const auto& w : Writes) all.insert(all.end(), w.begin(), w.end());
        return all;
    }

    std::set<int> FailOn;
    int Attempts = 0;
    std::vector<std::vector<std::uint8_t>> Writes;
};

inline std::vector<std::uint8_t> Hex(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::uint8_t> out;
    unsigned v;
    while (in >> std::hex >> v) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The first n bits of bytes as '0' and '1'.
inline std::string BitString(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return s;
}

// Number of bits that a stream writer holds and has not handed to its output.
inline std::size_t PendingBitCount(const TMpegStream& s) {
    if (s.BytePos == 0 && s.BitMask == 128) return 0;
    std::size_t used = 8;
    for (std::uint32_t m = s.BitMask; m != 0; m >>= 1) --used;
    return static_cast<std::size_t>(s.BytePos) * 8 + used;
}

inline std::string PendingBits(const TMpegStream& s) {
    std::vector<std::uint8_t> bytes(s.Buffer, s.Buffer + TMpegStream::BufferSize);
    return BitString(bytes, PendingBitCount(s));
}

inline std::vector<std::uint8_t> PendingBytes(const TMpegStream& s) {
    return std::vector<std::uint8_t>(s.Buffer, s.Buffer + (PendingBitCount(s) + 7) / 8);
}

// Strips spaces, so that expected bit strings can be grouped by field.
inline std::string B(const std::string& grouped) {
    std::string s;
    for (char c : grouped)
        if (c == '0' || c == '1') s += c;
    return s;
}

// Reads fields most significant bit first.
class TBitReader {
public:
    explicit TBitReader(const std::vector<std::uint8_t>& bytes, std::size_t bitPos = 0)
        : FBytes(bytes), FPos(bitPos) {}
    std::uint32_t Read(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++FPos) v = (v << 1) | ((FBytes.at(FPos / 8) >> (7 - FPos % 8)) & 1);
        return v;
    }
    std::uint32_t Peek(int n) {
        const std::size_t keep = FPos;
        const std::uint32_t v = Read(n);
        FPos = keep;
        return v;
    }
    std::size_t Pos() const { return FPos; }

private:
    const std::vector<std::uint8_t>& FBytes;
    std::size_t FPos;
};

// The start code values (the byte after 00 00 01) in order, with their offsets.
struct TStartCode {
    std::size_t Offset;
    std::uint8_t Code;
};
inline std::vector<TStartCode> StartCodes(const std::vector<std::uint8_t>& b) {
    std::vector<TStartCode> out;
    for (std::size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) out.push_back({i, b[i + 3]});
    return out;
}
// Start codes as text: S sequence, G group, I and P pictures (by coding type), s slice.
inline std::string StartCodeText(const std::vector<std::uint8_t>& b) {
    std::string s;
    for (const TStartCode& c : StartCodes(b)) {
        switch (c.Code) {
            case 0xB3: s += 'S'; break;
            case 0xB8: s += 'G'; break;
            case 0x00: s += ((b.at(c.Offset + 5) >> 3) & 7) == 1 ? 'I' : 'P'; break;
            case 0x01: s += 's'; break;
            default: s += '?'; break;
        }
    }
    return s;
}
