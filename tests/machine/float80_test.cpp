// The 80-bit format against this host's own long double, where that is the x87 format.
#include "contract/float80.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace gaugehost::contract {
namespace {

// This is true only when long double has a 64-bit significand and a 15-bit exponent, the x87
// extended format. Otherwise every comparison against the host is skipped.
constexpr bool kHostHasX87LongDouble = std::numeric_limits<long double>::digits == 64 &&
                                       std::numeric_limits<long double>::max_exponent == 16384;

// This copies the mantissa into bytes 0 to 7 and signExponent into bytes 8 and 9, the
// little-endian x87 layout. Any padding past byte 9 stays zero from the initialiser.
long double hostValue(Float80 value) {
    long double result = 0;
    std::memcpy(&result, &value.mantissa, 8);
    std::memcpy(reinterpret_cast<char*>(&result) + 8, &value.signExponent, 2);
    return result;
}

std::uint64_t bits(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

TEST(Float80Test, DoublesConvertExactlyBothWays) {
    const double cases[] = {0.0,
                            -0.0,
                            1.0,
                            -1.5,
                            1.0 / 3.0,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min() * 12345,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
    for (const double value : cases) {
        const Float80 extended = Float80::fromDouble(value);
        EXPECT_EQ(bits(extended.toDouble()), bits(value)) << value;
        if constexpr (kHostHasX87LongDouble) {
            EXPECT_EQ(hostValue(extended), static_cast<long double>(value)) << value;
        }
    }
    // For 1.0 only the explicit integer bit is set, and the exponent is the bias 0x3FFF.
    EXPECT_EQ(Float80::fromDouble(1.0), (Float80{0x8000'0000'0000'0000ull, 0x3FFF}));
    EXPECT_TRUE(std::isnan(Float80::fromDouble(std::nan("")).toDouble()));
}

TEST(Float80Test, InvalidEncodingsAreNaN) {
    const Float80 invalid[] = {
        {0x4000'0000'0000'0000ull, 0x3FFF},  // unnormal: integer bit clear
        {0x0000'0000'0000'0000ull, 0x7FFF},  // pseudo-infinity
        {0xC000'0000'0000'0000ull, 0xFFFF},  // real indefinite
    };
    for (const Float80& value : invalid) EXPECT_TRUE(std::isnan(value.toDouble()));
    // A pseudo-denormal is a value like any other.
    EXPECT_EQ(Float80(0x8000'0000'0000'0000ull, 0).toDouble(), 0.0);
}

// Rounding to nearest-even across normal, subnormal, overflowing and vanishing results,
// checked against the host's conversion.
TEST(Float80Test, RoundsAsTheHardwareDoes) {
    if constexpr (!kHostHasX87LongDouble) GTEST_SKIP() << "host long double is not x87 extended";
    // A fixed seed makes every run test the same 200000 values.
    std::mt19937_64 random(80);
    // Biased exponents range from 1100 below the bias to 1030 above it. This reaches past double's
    // subnormal floor of 2^-1074 and past its overflow at 2^1024.
    std::uniform_int_distribution<int> exponents(16383 - 1100, 16383 + 1030);
    // Narrowing a normal result to 53 bits drops the low 11. So 0x400 is exactly half an ulp,
    // 0x3FF is just under half, 0x401 is just over, and 0xC00 is a tie whose last kept bit is odd.
    const std::uint64_t tails[] = {0, 0x400, 0x3FF, 0x401, 0xC00, 0x7FF};  // ties and near ties
    for (int i = 0; i < 200000; ++i) {
        Float80 value{random() | (1ull << 63),
                      static_cast<std::uint16_t>(exponents(random) | (random() & 0x8000))};
        // Every third value has its low twelve bits replaced by the tail indexed by i % 6.
        if (i % 3 == 0) value.mantissa = (value.mantissa & ~0xFFFull) | tails[i % 6];
        // Every seventh value keeps a single one bit at position i % 60, with all bits below it
        // cleared. This moves a boundary-like tail across the cut points used by subnormal
        // results.
        if (i % 7 == 0)
            value.mantissa = (value.mantissa & ~((1ull << (i % 60)) - 1)) | (1ull << (i % 60));
        // The expected value is the host's own narrowing of the same extended value.
        const double expected = static_cast<double>(hostValue(value));
        ASSERT_EQ(bits(value.toDouble()), bits(expected))
            << std::hex << value.mantissa << " exp " << value.signExponent;
    }
}

}  // namespace
}  // namespace gaugehost::contract
