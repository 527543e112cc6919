#pragma once
// What the text routines must produce, computed natively from the gauges' definitions:
// IEEE double arithmetic (SSE, round to nearest), truncation to 64 bits, the low 32 bits.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "machine/float80.h"

namespace hosttest {

// Truncation toward zero to a signed 64-bit number, of which the low 32 bits are printed.
// NaN, the infinities and values outside the 64-bit range give -2^63, whose low half is 0.
inline std::int32_t toWholeNumber(double value) {
    constexpr double twoTo63 = 9223372036854775808.0;
    if (!(value >= -twoTo63 && value < twoTo63)) return 0;
    const auto whole = static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(whole));
}

inline std::string padded(std::int32_t number, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*d", digits, number);
    return text;
}

struct Expected {
    std::string text;
    double result;
};

inline Expected readoutOracle(double value) {
    return {padded(toWholeNumber(value), 3), value};
}

// The unit selector picks metres only when it compares as different from zero; NaN is feet.
inline Expected clearanceOracle(double height, double groundElevation, double unitSelector) {
    volatile double ground = groundElevation / 256.0;  // each step a double
    volatile double clearance = height - ground;
    const bool metres = unitSelector < 0.0 || unitSelector > 0.0;
    if (!metres) clearance = clearance * 3.28084;
    return {padded(toWholeNumber(clearance), 5), clearance};
}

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
inline gaugehost::machine::Float80 x87Loaded(double value) {
    return gaugehost::machine::Float80::fromDouble(asLoaded(value));
}

}  // namespace hosttest
