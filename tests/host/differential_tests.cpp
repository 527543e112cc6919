// Each text routine against the oracle on many random inputs: text, result bits, guard bytes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "host_fixture.h"
#include "oracle.h"
#include "random_values.h"

namespace {

using namespace hosttest;

constexpr int kInputsPerModule = 10000;

bool sameResult(double actual, double expected) {
    if (std::isnan(expected)) return std::isnan(actual);
    return std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected);
}

class Differential : public testing::TestWithParam<bool> {};

TEST_P(Differential, ReadoutTextAgreesWithTheOracle) {
    auto module = loadLinked("tolvane", GetParam());
    ASSERT_TRUE(module);
    RandomValues random(0x70177A4E);
    int mismatches = 0;
    for (int i = 0; i < kInputsPerModule && mismatches < 10; ++i) {
        const double value = random.next();
        auto call = module->callText({.argument = value, .fpuControlWord = 0x027F, .gauge = 0});
        ASSERT_TRUE(call) << call.error().message;
        const Expected expected = readoutOracle(value);
        const bool ok = call->text == expected.text && call->guardsIntact &&
                        isX87LoadOf(call->resultRaw, value);
        if (!ok) {
            ++mismatches;
            ADD_FAILURE() << std::hex << "input bits 0x" << std::bit_cast<std::uint64_t>(value)
                          << ": text '" << call->text << "', expected '" << expected.text << "'";
        }
    }
}

TEST_P(Differential, ClearanceTextAgreesWithTheOracle) {
    auto module = loadLinked("corvan", GetParam());
    ASSERT_TRUE(module);
    RandomValues random(0xC0A7A11);
    int mismatches = 0;
    for (int i = 0; i < kInputsPerModule && mismatches < 10; ++i) {
        const double height = random.next();
        const double ground = i % 4 == 0 ? random.next() : std::ldexp(random.next(), 8);
        const double unit = random.nextSelector();
        module->variables()[2] = ground;
        module->variables()[335] = unit;
        auto call = module->callText({.argument = height, .fpuControlWord = 0x027F, .gauge = 0});
        ASSERT_TRUE(call) << call.error().message;
        const Expected expected = clearanceOracle(height, ground, unit);
        const bool ok = call->text == expected.text && call->guardsIntact &&
                        sameResult(call->result, expected.result);
        if (!ok) {
            ++mismatches;
            ADD_FAILURE() << std::hex << "height 0x" << std::bit_cast<std::uint64_t>(height)
                          << " ground 0x" << std::bit_cast<std::uint64_t>(ground) << " unit 0x"
                          << std::bit_cast<std::uint64_t>(unit) << ": text '" << call->text
                          << "' result " << call->result << ", expected '" << expected.text << "' "
                          << expected.result;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Placements, Differential, testing::Bool(), [](const auto& info) {
    return info.param ? "relocated" : "preferredBase";
});

}  // namespace
