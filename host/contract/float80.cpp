#include "contract/float80.h"

#include <bit>
#include <cmath>
#include <limits>

namespace gaugehost::contract {

namespace {

constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr std::uint64_t kIntegerBit = 1ull << 63;
constexpr std::uint64_t kDoubleFraction = (1ull << 52) - 1;

double fromBits(bool negative, std::uint64_t magnitudeBits) {
    return std::bit_cast<double>((negative ? 1ull << 63 : 0) | magnitudeBits);
}

double quietNaN(bool negative) {
    return fromBits(negative, 0x7FF8'0000'0000'0000ull);
}

}  // namespace

double Float80::toDouble() const {
    const bool negative = (signExponent & 0x8000) != 0;
    const int exponent = signExponent & 0x7FFF;
    std::uint64_t m = mantissa;

    if (exponent == 0x7FFF) {
        if ((m & kIntegerBit) == 0) return quietNaN(negative);         // pseudo-infinity or -NaN
        if ((m << 1) == 0) return fromBits(negative, 0x7FFull << 52);  // infinity
        const std::uint64_t payload = (m >> 11) & kDoubleFraction;
        return fromBits(negative, (0x7FFull << 52) | payload | (1ull << 51));
    }
    if (m == 0) return fromBits(negative, 0);
    if (exponent != 0 && (m & kIntegerBit) == 0) return quietNaN(negative);  // unnormal

    // value = m * 2^e, then normalised so that bit 63 of m is set.
    int e = (exponent == 0 ? 1 : exponent) - kExtendedBias - 63;
    const int shift = std::countl_zero(m);
    m <<= shift;
    e -= shift;
    const int unbiased = e + 63;

    // Bits a double keeps: 53, fewer once the result is subnormal.
    const int keep = unbiased >= 1 - kDoubleBias ? 53 : 53 - (1 - kDoubleBias - unbiased);
    if (keep <= 0) {
        // At most half the smallest subnormal: rounds to it only when strictly above half.
        const bool aboveHalf = keep == 0 && m != kIntegerBit;
        return fromBits(negative, aboveHalf ? 1 : 0);
    }
    const int drop = 64 - keep;
    const std::uint64_t half = 1ull << (drop - 1);
    const std::uint64_t dropped = m & ((1ull << drop) - 1);
    std::uint64_t kept = m >> drop;
    if (dropped > half || (dropped == half && (kept & 1) != 0)) ++kept;
    // kept <= 2^53 is exact in a double; the scaling is exact or overflows to infinity.
    const double magnitude = std::ldexp(static_cast<double>(kept), e + drop);
    return negative ? -magnitude : magnitude;
}

Float80 Float80::fromDouble(double value) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const std::uint16_t sign = (bits >> 63) != 0 ? 0x8000 : 0;
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
    std::uint64_t fraction = bits & kDoubleFraction;

    if (exponent == 0x7FF) {
        return {kIntegerBit | (fraction << 11), static_cast<std::uint16_t>(sign | 0x7FFF)};
    }
    if (exponent == 0) {
        if (fraction == 0) return {0, sign};
        // Subnormal double: normalise, the extended range holds it as a normal number.
        const int shift = std::countl_zero(fraction);
        const int unbiased = 1 - kDoubleBias - (shift - 11);
        return {fraction << shift, static_cast<std::uint16_t>(sign | (unbiased + kExtendedBias))};
    }
    const int unbiased = exponent - kDoubleBias;
    return {kIntegerBit | (fraction << 11),
            static_cast<std::uint16_t>(sign | (unbiased + kExtendedBias))};
}

}  // namespace gaugehost::contract
