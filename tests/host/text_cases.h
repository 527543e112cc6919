#pragma once
// A gauge's text cases (its folder's expectations.json) made as text calls, and what every call
// must show: the case's text and result, the reference model's agreement, the argument handed
// back where the routine does that, the services it calls, the buffer, and the caller's x87.

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "x87_values.h"

namespace hosttest {

using gaugehost::panel::TextCall;
using gaugehost::panel::TextCallInput;

inline std::string hexBits(double value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return text;
}

// "7.9 (0x401f99999999999a)"
inline std::string valueAndBits(double value) {
    return testing::PrintToString(value) + " (" + hexBits(value) + ")";
}

// The case in a line, for a trace: why, the argument and the variables.
inline std::string describe(const catalog::TextCase& c) {
    std::string line = c.why.empty() ? "case" : c.why;
    if (c.argument) line += ", argument " + valueAndBits(*c.argument);
    for (const auto& [id, value] : c.variables) {
        line += ", variable " + std::to_string(id) + " = " + valueAndBits(value);
    }
    return line;
}

inline TextCallInput inputFor(const catalog::TextCase& c, std::uint16_t controlWord = 0x027F,
                              std::uint16_t statusWord = 0) {
    return {.options = {.argument = c.argument, .x87 = {controlWord, statusWord}, .gauge = 0},
            .variables = c.variables};
}

// The cases as one batch of calls (one exchange on the native engine); a call that fails is a
// failure here and a default TextCall in the result.
inline std::vector<TextCall> callCases(ModuleHost& module,
                                       const std::vector<catalog::TextCase>& cases,
                                       std::uint16_t controlWord = 0x027F,
                                       std::uint16_t statusWord = 0) {
    std::vector<TextCallInput> inputs;
    for (const catalog::TextCase& c : cases) inputs.push_back(inputFor(c, controlWord, statusWord));
    std::vector<TextCall> calls;
    for (auto& call : module.callTexts(inputs)) {
        EXPECT_TRUE(call) << call.error().message;
        calls.push_back(call ? std::move(*call) : TextCall{});
    }
    return calls;
}

// After a text call, the x87 as the caller left it (its control word, its flags exactly) but
// for the one result on the stack: TOP 7, only register 7 in use.
inline void expectCallersX87(const TextCall& call, std::uint16_t controlWord,
                             std::uint16_t flags = 0) {
    EXPECT_EQ(call.call.fpuControl, controlWord);
    EXPECT_EQ(call.call.fpuStatus, 0x3800 | flags)
        << std::hex << "status 0x" << call.call.fpuStatus << ": the caller's flags, no more";
    EXPECT_EQ(call.call.fpuTag & 0x3FFF, 0x3FFF) << std::hex << "tag 0x" << call.call.fpuTag;
    EXPECT_EQ(call.call.fpuDepth, 1);
}

// Everything the gauge's folder says of one call, made under `controlWord`.
inline void expectAsDefined(const catalog::Gauge& gauge, const catalog::TextCase& c,
                            const TextCall& call, std::uint16_t controlWord = 0x027F) {
    EXPECT_EQ(call.text, c.text);
    if (const catalog::ReferenceModel model = gauge.referenceModel()) {
        const catalog::ExpectedText expected = model(c.variables, call.argument);
        EXPECT_EQ(call.text, expected.text) << "the reference model agrees";
        EXPECT_TRUE(sameResult(call.result, expected.result))
            << "result " << valueAndBits(call.result) << ", the reference model's "
            << valueAndBits(expected.result);
    }
    if (c.result) {
        EXPECT_TRUE(sameBits(call.result, *c.result))
            << "result " << valueAndBits(call.result) << ", not " << valueAndBits(*c.result);
    }
    if (gauge.text->returnsArgument) {
        EXPECT_EQ(call.resultRaw, x87Loaded(call.argument))
            << "the argument comes back unchanged, as the x87 loads it";
    }
    EXPECT_TRUE(call.guardsIntact);
    EXPECT_TRUE(call.terminated);
    expectCallersX87(call, controlWord);
    ASSERT_EQ(call.services.size(), gauge.text->services.size())
        << "the services the text routine calls on each call";
    for (std::size_t i = 0; i < call.services.size(); ++i) {
        EXPECT_EQ(call.services[i].slot, gauge.text->services[i].slot) << "service call " << i;
    }
}

// The gauge's first text case, shown as defined: for tests of the host that then check that a
// module still works. Without text cases, only that a text call works.
inline void expectFirstCaseShows(const catalog::Gauge& gauge, ModuleHost& module) {
    if (!gauge.text || gauge.text->cases.empty()) {
        auto call = module.callText();
        EXPECT_TRUE(call) << call.error().message;
        return;
    }
    const catalog::TextCase& first = gauge.text->cases.front();
    const TextCallInput input = inputFor(first);
    module.variables() = input.variables;
    auto call = module.callText(input.options);
    ASSERT_TRUE(call) << call.error().message;
    EXPECT_EQ(call->text, first.text) << describe(first);
}

}  // namespace hosttest
