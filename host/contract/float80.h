#pragma once
// The x87's 80-bit extended format, as it sits in memory and in the FPU's registers.

#include <cstdint>
#include <span>

#include "common/little_endian.h"

namespace gaugehost::contract {

struct Float80 {
    std::uint64_t mantissa = 0;      // explicit integer bit at bit 63
    std::uint16_t signExponent = 0;  // sign at bit 15, biased exponent (16383) below it

    // Rounded to nearest-even; NaNs keep their payload's top bits, invalid encodings
    // (unnormals, pseudo-NaNs, pseudo-infinities) give a quiet NaN, as the x87 treats them.
    double toDouble() const;
    // Exact: every double is an extended value.
    static Float80 fromDouble(double value);
    // The ten bytes of memory (or of an FPU register), mantissa first, little-endian.
    static Float80 fromBytes(std::span<const std::uint8_t, 10> bytes) {
        return {le64(bytes, 0), le16(bytes, 8)};
    }

    friend bool operator==(const Float80&, const Float80&) = default;
};

}  // namespace gaugehost::contract
