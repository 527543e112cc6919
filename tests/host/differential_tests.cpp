// Each text routine against the oracle on many random inputs, on both engines: text, result
// bits, guard bytes, and the caller's x87 state after the call. The inputs go in batches,
// which the native engine answers in one exchange each.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "common/random_values.h"
#include "host_fixture.h"
#include "oracle.h"

namespace {

using namespace hosttest;
using gaugehost::RandomValues;
using gaugehost::panel::TextCall;
using gaugehost::panel::TextCallInput;

constexpr int kBatch = 10000;

// A hundred thousand inputs at the preferred base; a tenth of that relocated.
int inputsFor(const EnginePlacement& placement) {
    return placement.relocated ? 10000 : 100000;
}

bool sameResult(double actual, double expected) {
    if (std::isnan(expected)) return std::isnan(actual);
    return std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected);
}

bool leavesTheCallersX87(const TextCall& call) {
    return call.call.fpuControl == 0x027F && call.call.fpuStatus == 0x3800 &&
           call.call.fpuDepth == 1;
}

class Differential : public testing::TestWithParam<EnginePlacement> {
  protected:
    void SetUp() override { SKIP_WITHOUT(GetParam().engine); }

    // Runs `inputs` in batches; `check` says what is wrong with one call, or nothing.
    template <class Check>
    void run(ModuleHost& module, std::vector<TextCallInput> inputs, const Check& check) {
        int mismatches = 0;
        for (std::size_t first = 0; first < inputs.size() && mismatches < 10; first += kBatch) {
            const std::span batch(inputs.data() + first,
                                  std::min<std::size_t>(kBatch, inputs.size() - first));
            auto calls = module.callTexts(batch);
            for (std::size_t i = 0; i < calls.size() && mismatches < 10; ++i) {
                ASSERT_TRUE(calls[i]) << calls[i].error().message;
                if (const std::string wrong = check(batch[i], *calls[i]); !wrong.empty()) {
                    ++mismatches;
                    ADD_FAILURE() << wrong;
                }
            }
        }
    }
};

std::string hexBits(double value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
    return text;
}

TEST_P(Differential, ReadoutTextAgreesWithTheOracle) {
    auto module = loadOn(GetParam().engine, "tolvane", GetParam().relocated);
    ASSERT_TRUE(module);
    RandomValues random(0x70177A4E);
    std::vector<TextCallInput> inputs(inputsFor(GetParam()));
    for (TextCallInput& input : inputs) input.options.argument = random.next();
    run(*module, std::move(inputs), [](const TextCallInput& input, const TextCall& call) {
        const double value = *input.options.argument;
        const Expected expected = readoutOracle(value);
        if (call.text == expected.text && call.guardsIntact && call.resultRaw == x87Loaded(value) &&
            leavesTheCallersX87(call)) {
            return std::string();
        }
        return "input " + hexBits(value) + ": text '" + call.text + "', expected '" +
               expected.text + "'";
    });
}

TEST_P(Differential, ClearanceTextAgreesWithTheOracle) {
    auto module = loadOn(GetParam().engine, "corvan", GetParam().relocated);
    ASSERT_TRUE(module);
    RandomValues random(0xC0A7A11);
    std::vector<TextCallInput> inputs(inputsFor(GetParam()));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        inputs[i].options.argument = random.next();
        inputs[i].variables[2] = i % 4 == 0 ? random.next() : std::ldexp(random.next(), 8);
        inputs[i].variables[335] = random.nextSelector();
    }
    run(*module, std::move(inputs), [](const TextCallInput& input, const TextCall& call) {
        const double height = *input.options.argument;
        const double ground = input.variables.at(2);
        const double unit = input.variables.at(335);
        const Expected expected = clearanceOracle(height, ground, unit);
        if (call.text == expected.text && call.guardsIntact &&
            sameResult(call.result, expected.result) && leavesTheCallersX87(call)) {
            return std::string();
        }
        return "height " + hexBits(height) + " ground " + hexBits(ground) + " unit " +
               hexBits(unit) + ": text '" + call.text + "' result " + std::to_string(call.result) +
               ", expected '" + expected.text + "' " + std::to_string(expected.result);
    });
}

INSTANTIATE_TEST_SUITE_P(Engines, Differential, kEnginePlacements, enginePlacementName);

}  // namespace
