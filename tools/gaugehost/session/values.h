#pragma once
// Host variable values as people type them (--var N=VALUE, scenario cells) and as the tool
// prints them back.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace gaugehost::cli {

// A host variable number: decimal digits, optionally after "var" ("73", "var73").
Result<std::uint32_t> parseVariableNumber(std::string_view text);

// A 64-bit float: a decimal or scientific number ("150", "-0.5", "1e3"), "nan", "inf",
// "-inf" (any case), or "0x" and 1 to 16 hex digits taken as the raw IEEE bits.
// The message is "'TEXT' is not a number" and the like, without context.
Result<double> parseValue(std::string_view text);

// A whole number from `min` to `max` in decimal, as an option takes it. The message is
// "2.5 is not a whole number" or "17 is not from 1 to 16", without the option's name.
Result<std::uint64_t> parseWholeNumber(std::string_view text, std::uint64_t min, std::uint64_t max);

struct VariableSetting {
    std::uint32_t variable;
    double value;
};

// "N=VALUE", as --var takes it.
Result<VariableSetting> parseVariableSetting(std::string_view text);

// The host's variables as the settings leave them: a later setting of a variable wins.
std::map<std::uint32_t, double> variableMap(std::span<const VariableSetting> settings);

// The shortest decimal text that reads back as the same double ("328.08400000000006").
std::string formatValue(double value);
// The shortest text that parseValue reads back to the same bits: formatValue's, or the bits
// where that text loses some (a NaN's payload, a signalling NaN).
std::string formatExactValue(double value);
// The IEEE bits as 0x and 16 hex digits.
std::string formatBits(double value);
// An x87 register's 80 bits as it holds them: 0x, the sign and exponent word in 4 hex digits,
// ':', the mantissa with its integer bit in 16 ("0x4007:a40ac083126e9800").
std::string formatBits(std::uint16_t signExponent, std::uint64_t mantissa);

}  // namespace gaugehost::cli
