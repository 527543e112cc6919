#pragma once
// The x87's 80-bit extended format, as it sits in memory and in the FPU's registers.

#include <cstdint>

namespace gaugehost::machine {

struct Float80 {
    std::uint64_t mantissa = 0;      // explicit integer bit at bit 63
    std::uint16_t signExponent = 0;  // sign at bit 15, biased exponent (16383) below it

    // Rounded to nearest-even; NaNs keep their payload's top bits, invalid encodings
    // (unnormals, pseudo-NaNs, pseudo-infinities) give a quiet NaN, as the x87 treats them.
    double toDouble() const;
    // Exact: every double is an extended value.
    static Float80 fromDouble(double value);

    friend bool operator==(const Float80&, const Float80&) = default;
};

}  // namespace gaugehost::machine
