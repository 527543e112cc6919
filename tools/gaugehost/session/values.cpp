/*
 * Parses variable numbers, whole numbers and 64-bit floats from text, and formats floats back.
 * Parsing uses from_chars, so leading spaces and trailing text are refused. A value starting with
 * 0x is a raw bit pattern. formatExactValue writes the short decimal form only where parseValue
 * reads it back to the same bits.
 */
#include "session/values.h"

#include <bit>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "common/printable.h"

namespace gaugehost::cli {

namespace {

constexpr std::size_t kMaxBitsDigits = 16;

// `prefix` must be lower case; only `text` is lowered.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

Result<double> parseBits(std::string_view text) {
    const std::string_view digits = text.substr(2);
    // At most 16 hex digits fit in 64 bits, so from_chars cannot overflow; e.g.
    // '0x3ff0000000000000' is 1.0 and '0x1' the smallest subnormal.
    if (digits.empty() || digits.size() > kMaxBitsDigits) {
        return fail(singleQuoted(text) + " is not a bit pattern: give 1 to 16 hex digits after 0x");
    }
    std::uint64_t bits = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), bits, 16);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return fail(singleQuoted(text) + " is not a bit pattern: give 1 to 16 hex digits after 0x");
    }
    return std::bit_cast<double>(bits);
}

}  // namespace

Result<std::uint32_t> parseVariableNumber(std::string_view text) {
    std::string_view digits = text;
    if (startsWithIgnoringCase(digits, "var")) digits.remove_prefix(3);
    std::uint32_t number = 0;
    // The digit check refuses signs, spaces and an empty number ('var' alone); from_chars then
    // fails above 4294967295. Leading zeros are taken: '073' is 73.
    const bool allDigits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (!allDigits || error != std::errc() || end != digits.data() + digits.size()) {
        return fail(singleQuoted(text) +
                    " is not a variable number (0 to 4294967295, e.g. 73 or var73)");
    }
    return number;
}

Result<std::uint64_t> parseWholeNumber(std::string_view text, std::uint64_t min,
                                       std::uint64_t max) {
    std::uint64_t number = 0;
    const bool allDigits =
        !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // On overflow, from_chars still consumes every digit, so a too-large number gets the range
    // message below.
    if (!allDigits || end != text.data() + text.size()) {
        return fail(singleQuoted(text) + " is not a whole number");
    }
    if (error != std::errc() || number < min || number > max) {
        return fail(singleQuoted(text) + " is not from " + std::to_string(min) + " to " +
                    std::to_string(max));
    }
    return number;
}

Result<double> parseValue(std::string_view text) {
    if (startsWithIgnoringCase(text, "0x")) return parseBits(text);
    std::string_view number = text;
    // from_chars takes a minus sign but not a plus sign.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
        // One plus sign is dropped; '+-5' is emptied so that it fails.
        if (!number.empty() && number.front() == '-') number = {};
    }
    double value = 0;
    // from_chars also takes 'inf', 'infinity' and 'nan' in any case; '1e400' is out of range.
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || end != number.data() + number.size() ||
        error == std::errc::invalid_argument) {
        return fail(singleQuoted(text) + " is not a number");
    }
    if (error == std::errc::result_out_of_range) {
        return fail(singleQuoted(text) + " is out of the range of a 64-bit float");
    }
    return value;
}

Result<VariableSetting> parseVariableSetting(std::string_view text) {
    const auto equals = text.find('=');
    if (equals == std::string_view::npos) {
        return fail(singleQuoted(text) + " is not N=VALUE (e.g. 73=150)");
    }
    auto variable = parseVariableNumber(text.substr(0, equals));
    if (!variable) return passOn(variable);
    auto value = parseValue(text.substr(equals + 1));
    if (!value) {
        return fail(value.error().message + " for variable " + std::to_string(*variable));
    }
    return VariableSetting{*variable, *value};
}

std::map<std::uint32_t, double> variableMap(std::span<const VariableSetting> settings) {
    std::map<std::uint32_t, double> variables;
    // A variable set more than once keeps its last value.
    for (const VariableSetting& setting : settings) variables[setting.variable] = setting.value;
    return variables;
}

std::string formatValue(double value) {
    char text[64];
    // For finite values this is the shortest text that reads back to the same double; e.g. 150
    // gives '150'.
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) return "?";
    return std::string(text, end);
}

std::string formatExactValue(double value) {
    std::string text = formatValue(value);
    // A value whose text reads back to other bits, as a NaN's payload may, is written as its bit
    // pattern; '-0' reads back with its sign, so -0.0 keeps its text.
    auto readBack = parseValue(text);
    if (readBack &&
        std::bit_cast<std::uint64_t>(*readBack) == std::bit_cast<std::uint64_t>(value)) {
        return text;
    }
    return formatBits(value);
}

std::string formatBits(double value) {
    char text[32];
    // Writes '0x' and 16 zero-padded hex digits, which parseValue reads back exactly; e.g. 1.0
    // gives '0x3ff0000000000000'.
    std::snprintf(text, sizeof text, "0x%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return text;
}

std::string formatBits(std::uint16_t signExponent, std::uint64_t mantissa) {
    char text[32];
    // The 16-bit field, a colon, then the 64-bit field; parseValue does not read this form back.
    std::snprintf(text, sizeof text, "0x%04x:%016llx", static_cast<unsigned>(signExponent),
                  static_cast<unsigned long long>(mantissa));
    return text;
}

}  // namespace gaugehost::cli
