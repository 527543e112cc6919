// --var values and variable numbers as people type them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "session/values.h"

namespace gaugehost::cli {
namespace {

// Each case pairs typed text with the exact 64-bit pattern expected, so the test tells -0 from 0
// and sees NaN payloads, which comparing doubles with == cannot.
struct ValueCase {
    const char* text;
    std::uint64_t bits;
};

// Texts after 0x are raw bit patterns, not hexadecimal numbers: "0x4062c00000000000" is 150.0, and
// "0x1" gives the smallest subnormal, the same bits as "4.9e-324".
TEST(CliParseValue, TakesDecimalSpecialAndBitPatternForms) {
    const ValueCase cases[] = {
        {"150", std::bit_cast<std::uint64_t>(150.0)},
        {"+150", std::bit_cast<std::uint64_t>(150.0)},
        {"-7.9", std::bit_cast<std::uint64_t>(-7.9)},
        {"-0", 0x8000000000000000},
        {".5", std::bit_cast<std::uint64_t>(0.5)},
        {"1e3", std::bit_cast<std::uint64_t>(1000.0)},
        {"2147483648", std::bit_cast<std::uint64_t>(2147483648.0)},
        {"4.9e-324", 1},  // the smallest subnormal is kept, not refused as underflow
        {"inf", 0x7ff0000000000000},
        {"INF", 0x7ff0000000000000},
        {"-inf", 0xfff0000000000000},
        {"0x4062c00000000000", std::bit_cast<std::uint64_t>(150.0)},
        {"0X7FF8000000000001", 0x7ff8000000000001},  // the payload survives
        {"0x1", 1},
    };
    // ASSERT stops at the first refused text, since *value means nothing once parsing failed.
    for (const auto& [text, bits] : cases) {
        auto value = parseValue(text);
        ASSERT_TRUE(value) << text << ": " << value.error().message;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*value), bits) << text;
    }
}

// Only isnan is checked, not bits, so the sign and payload of a parsed NaN are left open; "-nan"
// only has to be some NaN.
TEST(CliParseValue, NanInAnyCaseIsANan) {
    for (const char* text : {"nan", "NaN", "-nan"}) {
        auto value = parseValue(text);
        ASSERT_TRUE(value) << text;
        EXPECT_TRUE(std::isnan(*value)) << text;
    }
}

// Refused: spaces on either side, doubled signs, an exponent without digits, and a sign before 0x.
// A decimal too large for a double gets its own range message, and 0x with no digits, seventeen
// digits or a non-hex digit gets the bit-pattern message. Every message quotes the text exactly as
// given, the empty text as ''.
TEST(CliParseValue, RefusesWhatIsNotAWholeNumberText) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "'' is not a number"},
        {"abc", "'abc' is not a number"},
        {"1.5x", "'1.5x' is not a number"},
        {" 1", "' 1' is not a number"},
        {"1 ", "'1 ' is not a number"},
        {"+-1", "'+-1' is not a number"},
        {"1e", "'1e' is not a number"},
        {"-0x10", "'-0x10' is not a number"},
        {"1e999", "'1e999' is out of the range of a 64-bit float"},
        {"0x", "'0x' is not a bit pattern: give 1 to 16 hex digits after 0x"},
        {"0x12345678901234567",
         "'0x12345678901234567' is not a bit pattern: give 1 to 16 hex digits after 0x"},
        {"0xfg", "'0xfg' is not a bit pattern: give 1 to 16 hex digits after 0x"},
    };
    for (const auto& [text, message] : cases) {
        auto value = parseValue(text);
        ASSERT_FALSE(value) << text;
        EXPECT_EQ(value.error().message, message);
    }
}

// The var prefix is taken in any case and numbers cover the whole 32-bit unsigned range; a sign,
// 4294967296, an inner space, hex, trailing letters or a bare "var" are all refused with one
// message quoting the text.
TEST(CliParseVariableNumber, TakesDigitsWithOrWithoutVarPrefix) {
    EXPECT_EQ(parseVariableNumber("73"), 73u);
    EXPECT_EQ(parseVariableNumber("var335"), 335u);
    EXPECT_EQ(parseVariableNumber("VAR2"), 2u);
    EXPECT_EQ(parseVariableNumber("4294967295"), 4294967295u);
    for (const char* text : {"", "var", "x", "-1", "+1", "4294967296", "7 3", "0x49", "73a"}) {
        auto number = parseVariableNumber(text);
        ASSERT_FALSE(number) << text;
        std::string expected = "'";
        expected += text;
        expected += "' is not a variable number (0 to 4294967295, e.g. 73 or var73)";
        EXPECT_EQ(number.error().message, expected);
    }
}

// Splitting at the first '=' makes "73=1=2" variable 73 with value text "1=2", which is then
// refused as a number. Errors in the left part take the variable-number message; errors in the
// right part name the variable they were for.
TEST(CliParseVariableSetting, SplitsAtTheFirstEquals) {
    auto setting = parseVariableSetting("73=150");
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->variable, 73u);
    EXPECT_EQ(setting->value, 150.0);

    const struct {
        const char* text;
        const char* message;
    } errors[] = {
        {"73", "'73' is not N=VALUE (e.g. 73=150)"},
        {"x=1", "'x' is not a variable number (0 to 4294967295, e.g. 73 or var73)"},
        {"=1", "'' is not a variable number (0 to 4294967295, e.g. 73 or var73)"},
        {"73=abc", "'abc' is not a number for variable 73"},
        {"73=", "'' is not a number for variable 73"},
        {"73=1=2", "'1=2' is not a number for variable 73"},
    };
    for (const auto& [text, message] : errors) {
        auto failed = parseVariableSetting(text);
        ASSERT_FALSE(failed) << text;
        EXPECT_EQ(failed.error().message, message);
    }
}

// 0.1 + 0.2 needs 17 significant digits to read back as the same double, so it is not printed as
// 0.3; the loop round-trips a subnormal and the largest finite double through formatValue and
// parseValue.
TEST(CliFormatValue, PrintsTheShortestTextThatReadsBack) {
    EXPECT_EQ(formatValue(150.0), "150");
    EXPECT_EQ(formatValue(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(formatValue(-0.0), "-0");
    EXPECT_EQ(formatValue(std::numeric_limits<double>::infinity()), "inf");
    for (const double value : {0.1, -12.7, 1e-310, 1.7976931348623157e308, 507.2}) {
        EXPECT_EQ(parseValue(formatValue(value)), value) << formatValue(value);
    }
    // With a double, formatBits gives 0x and all 16 lowercase hex digits of its pattern, leading
    // zeros included.
    EXPECT_EQ(formatBits(150.0), "0x4062c00000000000");
    EXPECT_EQ(formatBits(-0.0), "0x8000000000000000");
}

// With a sign-and-exponent word and a mantissa, formatBits shows an 80-bit x87 register as 4 and
// 16 hex digits joined by a colon, zero-padded and not normalised, so NaNs and pseudo-denormals
// show as they are.
TEST(CliFormatBits, ShowsAnX87RegisterAsItIs) {
    const struct {
        std::uint16_t signExponent;
        std::uint64_t mantissa;
        const char* text;
    } cases[] = {
        {0x4007, 0xa40ac083126e9800, "0x4007:a40ac083126e9800"},  // 328.084
        {0x7fff, 0xa000000000000000, "0x7fff:a000000000000000"},  // signalling NaN, quiet bit clear
        {0x8000, 0x0000000000000000, "0x8000:0000000000000000"},  // -0: leading zeros kept
        {0x0000, 0x0000000000000001, "0x0000:0000000000000001"},  // pseudo-denormal's last bit
        {0xffff, 0xffffffffffffffff, "0xffff:ffffffffffffffff"},
    };
    for (const auto& [signExponent, mantissa, text] : cases) {
        EXPECT_EQ(formatBits(signExponent, mantissa), text);
    }
}

}  // namespace
}  // namespace gaugehost::cli
