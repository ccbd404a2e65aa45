// Reads the numbers a fuzz target needs from its input; past the end every
// read gives 0, so any input, the empty one too, is a valid program.
#pragma once

#include <cstddef>
#include <cstdint>

class TFuzzInput {
public:
    TFuzzInput(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}

    std::uint8_t Byte() { return FPos < FSize ? FData[FPos++] : 0; }
    std::uint32_t U32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }
    // A value in low..high (high - low below 2^16).
    int Range(int low, int high) {
        const std::uint32_t span = static_cast<std::uint32_t>(high - low) + 1;
        const std::uint32_t v = (std::uint32_t{Byte()} << 8) | Byte();
        return low + static_cast<int>(v % span);
    }
    bool Bool() { return (Byte() & 1) != 0; }
    bool Empty() const { return FPos >= FSize; }
    std::size_t Left() const { return FPos < FSize ? FSize - FPos : 0; }
    const std::uint8_t* Here() const { return FData + FPos; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FPos = 0;
};
