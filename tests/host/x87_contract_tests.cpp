// A text routine that gives its caller back only the control word (fldcw of the saved
// environment's first word) instead of the whole environment (fldenv) leaves the flags of its
// own work set: inexact after truncating 7.9, invalid after truncating NaN. Unicorn's x87 sets
// almost no flags, so the emulated host cannot see it; the native engine must. The fixture is
// each module with that one byte changed, run through its gauge's text cases.

#include <gtest/gtest.h>

#include <algorithm>

#include "host_fixture.h"
#include "text_cases.h"
#include "x87_values.h"

namespace {

using namespace hosttest;
using gaugehost::pe::Image;

// The module with its text routine's `fldenv [esp+disp8]` (D9 64 24) made `fldcw [esp+disp8]`
// (D9 6C 24): the same operand, only the control word restored.
Image withFldcwForFldenv(const std::string& name) {
    constexpr std::uint32_t kSearched = 160;  // bytes from the routine's start
    auto image = Image::load(distFile(name));
    EXPECT_TRUE(image) << image.error().message;
    auto module = loadLinked(name);
    EXPECT_TRUE(module);
    const auto& gauge = module->recordsAtLoad().gauges.at(0);
    const std::uint32_t routine = gauge.elements.at(*gauge.text).textCallback - module->base();
    auto offset = image->fileOffsetOf(routine, kSearched, "text routine");
    EXPECT_TRUE(offset) << offset.error().message;
    std::vector<std::uint8_t> bytes(image->fileBytes().begin(), image->fileBytes().end());
    const auto code = std::span(bytes).subspan(*offset, kSearched);
    const std::uint8_t fldenv[] = {0xD9, 0x64, 0x24};
    const auto found = std::ranges::search(code, fldenv);
    EXPECT_FALSE(found.empty()) << "the text routine has no fldenv [esp+disp8]";
    EXPECT_TRUE(
        std::ranges::search(found.end(), code.end(), std::begin(fldenv), std::end(fldenv)).empty())
        << "and only one";
    found[1] = 0x6C;
    auto patched = Image::parse(std::move(bytes), name + "-fldcw.gau");
    EXPECT_TRUE(patched) << patched.error().message;
    return std::move(*patched);
}

// The gauge's text cases, less those with a signalling NaN among their inputs: loading one, the
// emulated host raises invalid itself, as the x87 does.
std::vector<catalog::TextCase> withoutSignallingNans(const std::vector<catalog::TextCase>& cases) {
    std::vector<catalog::TextCase> kept;
    for (const catalog::TextCase& c : cases) {
        bool signalling = c.argument && isSignallingNan(*c.argument);
        for (const auto& [id, value] : c.variables)
            signalling = signalling || isSignallingNan(value);
        if (!signalling) kept.push_back(c);
    }
    return kept;
}

// The flags each case left that the caller did not have.
std::vector<std::string> flagsLeftBehind(ModuleHost& module,
                                         const std::vector<catalog::TextCase>& cases) {
    std::vector<std::string> left;
    const auto calls = callCases(module, cases);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(describe(cases[i]));
        EXPECT_EQ(calls[i].text, cases[i].text) << "the text itself is right";
        EXPECT_EQ(calls[i].call.fpuControl, 0x027F) << "the control word is restored";
        if ((calls[i].call.fpuStatus & 0x3F) != 0) {
            left.push_back(describe(cases[i]) + ": status " +
                           std::to_string(calls[i].call.fpuStatus));
        }
    }
    return left;
}

class X87Contract : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { REQUIRE_EXPECTATION(gauge, text); }
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
};

TEST_P(X87Contract, AFixtureThatRestoresOnlyTheControlWordPassesTheEmulatedHost) {
    auto module = linkedOrNull(loadImageOn(Engine::emulated, withFldcwForFldenv(gauge.name)));
    ASSERT_TRUE(module);
    const auto left = flagsLeftBehind(*module, withoutSignallingNans(gauge.text->cases));
    EXPECT_TRUE(left.empty()) << "Unicorn sets none of these flags: the check cannot fail there; "
                              << testing::PrintToString(left);
}

TEST_P(X87Contract, AFixtureThatRestoresOnlyTheControlWordFailsOnTheNativeEngine) {
    onEachNativeEngine([&](Engine engine) {
        auto module = linkedOrNull(loadImageOn(engine, withFldcwForFldenv(gauge.name)));
        ASSERT_TRUE(module);
        const auto left = flagsLeftBehind(*module, gauge.text->cases);
        EXPECT_GE(left.size(), 3u)
            << "the routine's own flags: inexact from a fraction cut off, invalid from NaN";
    });
}

TEST_P(X87Contract, TheShippedModuleLeavesNoFlagOnTheNativeEngine) {
    onEachNativeEngine([&](Engine engine) {
        auto module = loadOn(engine, gauge.name);
        ASSERT_TRUE(module);
        const auto left = flagsLeftBehind(*module, gauge.text->cases);
        EXPECT_TRUE(left.empty()) << left.front();
    });
}

INSTANTIATE_TEST_SUITE_P(Gauges, X87Contract, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

}  // namespace
