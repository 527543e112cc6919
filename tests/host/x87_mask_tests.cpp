// Unicorn raises no x87 exception, so what a real x87 would trap on cannot be seen. What can be
// seen is the control word in force: every x87 instruction of a text routine that can raise an
// exception must run with all six exceptions masked, whatever the caller unmasked.

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "host_fixture.h"
#include "text_cases.h"

namespace {

using namespace hosttest;

// x87 instructions that raise no exception: the environment and control-word moves, fnstsw,
// fnclex, and loading an 80-bit value (which the routines use to hand back their result).
bool raisesNothing(std::uint8_t opcode, std::uint8_t modrm) {
    const unsigned mod = modrm >> 6;
    const unsigned reg = (modrm >> 3) & 7;
    if (opcode == 0xD9 && mod != 3 && reg >= 4) return true;  // fldenv fldcw fnstenv fnstcw
    if (opcode == 0xDB && mod != 3 && reg == 5) return true;  // fld m80
    if (opcode == 0xDB && (modrm == 0xE2 || modrm == 0xE3)) return true;  // fnclex fninit
    if (opcode == 0xDF && modrm == 0xE0) return true;                     // fnstsw ax
    if (opcode == 0xDD && mod != 3 && reg == 7) return true;              // fnstsw m16
    return false;
}

struct Checked {
    int x87Instructions = 0;
    std::vector<std::string> unmasked;
};

// The gauge's text cases, and each case's variables with arguments at the edges of the x87's
// range; without text cases, those arguments alone.
std::vector<catalog::TextCase> maskInputs(const catalog::Gauge& gauge) {
    std::vector<catalog::TextCase> inputs;
    std::vector<catalog::Variables> variableSets = {{}};
    if (gauge.text && !gauge.text->cases.empty()) {
        inputs = gauge.text->cases;
        variableSets.clear();
        for (const catalog::TextCase& c : gauge.text->cases) variableSets.push_back(c.variables);
    }
    for (const catalog::Variables& variables : variableSets) {
        for (double value : {7.9, -7.9, 1e300, 5e-324, -0.0, 1e19}) {
            inputs.push_back({.why = "",
                              .variables = variables,
                              .argument = value,
                              .text = "",
                              .result = std::nullopt});
        }
    }
    return inputs;
}

class X87Masking : public testing::TestWithParam<std::string> {};

TEST_P(X87Masking, EveryX87InstructionThatCanRaiseRunsWithAllExceptionsMasked) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    ASSERT_EQ(gauge.problem, "");
    auto module = loadLinked(gauge.name);
    ASSERT_TRUE(module);
    Checked checked;
    module->machine().setInstructionObserver([&](std::uint32_t pc, std::uint16_t control) {
        auto bytes = module->machine().read(pc, 2);
        if (!bytes || (*bytes)[0] < 0xD8 || (*bytes)[0] > 0xDF) return;
        ++checked.x87Instructions;
        if (!raisesNothing((*bytes)[0], (*bytes)[1]) && (control & 0x3F) != 0x3F) {
            char text[96];
            std::snprintf(text, sizeof text, "%02x %02x at 0x%08x under 0x%04x", (*bytes)[0],
                          (*bytes)[1], pc, control);
            checked.unmasked.push_back(text);
        }
    });
    const auto inputs = maskInputs(gauge);
    for (std::uint16_t caller : {0x0240, 0x0040, 0x0C60}) {  // every exception unmasked
        for (const TextCall& call : callCases(*module, inputs, caller)) {
            EXPECT_EQ(call.call.fpuControl, caller);
        }
    }
    EXPECT_GT(checked.x87Instructions, 100);
    EXPECT_TRUE(checked.unmasked.empty()) << checked.unmasked.front();
}

INSTANTIATE_TEST_SUITE_P(TextRoutines, X87Masking, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

}  // namespace
