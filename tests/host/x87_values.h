#pragma once
// Doubles as the x87 holds them, and results compared as the tests compare them.

#include <bit>
#include <cmath>
#include <cstdint>

#include "contract/float80.h"

namespace hosttest {

inline bool isSignallingNan(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return std::isnan(value) && !(bits & 0x0008000000000000ull);
}

// A value as the x87 loads it: a signalling NaN comes back quiet.
inline double asLoaded(double value) {
    if (!isSignallingNan(value)) return value;
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(value) | 0x0008000000000000ull);
}

// A double handed back unchanged in ST(0): its extended form as the x87 loads it.
inline gaugehost::contract::Float80 x87Loaded(double value) {
    return gaugehost::contract::Float80::fromDouble(asLoaded(value));
}

inline bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// The same bits, or both NaN (a NaN's payload is the x87's to choose).
inline bool sameResult(double actual, double expected) {
    if (std::isnan(expected)) return std::isnan(actual);
    return sameBits(actual, expected);
}

}  // namespace hosttest
