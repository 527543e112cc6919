#pragma once
// What a gauge's reference model (gauges/NAME/reference_model.h) is made of: the result its text
// routine must give, computed natively in IEEE double arithmetic (SSE, round to nearest), and the
// two steps by which every text routine makes its text of that result, the x87's truncation to a
// whole number and wsprintfA's "%.Nd" of its low 32 bits.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

namespace catalog {

// The host's variables, by number.
using Variables = std::map<std::uint32_t, double>;

struct ExpectedText {
    std::string text;
    double result;
};

// A gauge folder's reference model: the result its text routine gives for the host's variables
// and the argument the host passes (the value of the text element's first source).
using ResultModel = double (*)(const Variables& variables, double argument);

// The text and result a gauge's text routine must give (Gauge::referenceModel).
using ReferenceModel = std::function<ExpectedText(const Variables& variables, double argument)>;

// A variable as the host has it: 0.0 for one it has not been given.
inline double variable(const Variables& variables, std::uint32_t id) {
    const auto found = variables.find(id);
    return found != variables.end() ? found->second : 0.0;
}

// Truncation toward zero to a signed 64-bit number, of which the low 32 bits are printed.
// NaN, the infinities and values outside the 64-bit range give -2^63, whose low half is 0.
inline std::int32_t toWholeNumber(double value) {
    constexpr double twoTo63 = 9223372036854775808.0;
    if (!(value >= -twoTo63 && value < twoTo63)) return 0;
    const auto whole = static_cast<std::int64_t>(value);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(whole));
}

// "%.*d": at least `digits` digits, a minus sign before them.
inline std::string padded(std::int32_t number, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*d", digits, number);
    return text;
}

// The text a routine writes of its result: the whole number, at least `digits` digits.
inline ExpectedText textOf(double result, int digits) {
    return {padded(toWholeNumber(result), digits), result};
}

}  // namespace catalog
