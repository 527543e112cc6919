// A text routine that gives its caller back only the control word (fldcw of the saved
// environment's first word) instead of the whole environment (fldenv) leaves the flags of its
// own work set: inexact after truncating 7.9, invalid after truncating NaN. Unicorn's x87 sets
// almost no flags, so the emulated host cannot see it; the native engine must. The fixture is
// tolvane.gau with that one byte changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host_fixture.h"

namespace {

using namespace hosttest;
using gaugehost::pe::Image;

// tolvane.gau with readoutText's `fldenv [esp+disp8]` (D9 64 24) made `fldcw [esp+disp8]`
// (D9 6C 24): the same operand, only the control word restored.
Image withFldcwForFldenv() {
    auto image = Image::load(distFile("tolvane"));
    EXPECT_TRUE(image) << image.error().message;
    auto module = loadLinked("tolvane");
    EXPECT_TRUE(module);
    const auto& gauge = module->recordsAtLoad().gauges.at(0);
    const std::uint32_t routine = gauge.elements.at(*gauge.text).textCallback - module->base();
    auto offset = image->fileOffsetOf(routine, 64, "readoutText");
    EXPECT_TRUE(offset) << offset.error().message;
    std::vector<std::uint8_t> bytes(image->fileBytes().begin(), image->fileBytes().end());
    const auto code = std::span(bytes).subspan(*offset, 64);
    const std::uint8_t fldenv[] = {0xD9, 0x64, 0x24};
    const auto found = std::ranges::search(code, fldenv);
    EXPECT_FALSE(found.empty()) << "readoutText has no fldenv [esp+disp8]";
    EXPECT_TRUE(
        std::ranges::search(found.end(), code.end(), std::begin(fldenv), std::end(fldenv)).empty())
        << "and only one";
    found[1] = 0x6C;
    auto patched = Image::parse(std::move(bytes), "tolvane-fldcw.gau");
    EXPECT_TRUE(patched) << patched.error().message;
    return std::move(*patched);
}

std::unique_ptr<ModuleHost> loadFixture(Engine engine) {
    if (engine == Engine::emulated) return linkedOrNull(GaugeModule::load(withFldcwForFldenv()));
    gaugehost::native::NativeLoadOptions options;
    options.runner = runnerOptions();
    return linkedOrNull(gaugehost::native::NativeModule::load(withFldcwForFldenv(), options));
}

// The flags each call left that the caller did not have.
std::vector<std::string> flagsLeftBehind(ModuleHost& module) {
    std::vector<std::string> left;
    for (double value : {7.9, std::numeric_limits<double>::quiet_NaN(), 1e19, 42.0}) {
        auto call = module.callText({.argument = value});
        EXPECT_TRUE(call) << call.error().message;
        if (!call) continue;
        EXPECT_EQ(call->text, std::isnan(value) || value > 1e18 ? "000"
                              : value == 42.0                   ? "042"
                                                                : "007")
            << "the text itself is right";
        EXPECT_EQ(call->call.fpuControl, 0x027F) << "the control word is restored";
        if ((call->call.fpuStatus & 0x3F) != 0) {
            left.push_back(std::to_string(value) + ": status " +
                           std::to_string(call->call.fpuStatus));
        }
    }
    return left;
}

TEST(X87Contract, AFixtureThatRestoresOnlyTheControlWordPassesTheEmulatedHost) {
    auto module = loadFixture(Engine::emulated);
    ASSERT_TRUE(module);
    EXPECT_TRUE(flagsLeftBehind(*module).empty())
        << "Unicorn sets none of these flags: the check cannot fail there";
}

TEST(X87Contract, AFixtureThatRestoresOnlyTheControlWordFailsOnTheNativeEngine) {
    SKIP_WITHOUT(Engine::native);
    auto module = loadFixture(Engine::native);
    ASSERT_TRUE(module);
    const auto left = flagsLeftBehind(*module);
    EXPECT_GE(left.size(), 3u) << "inexact from 7.9, invalid from NaN and 1e19";
}

TEST(X87Contract, TheShippedModuleLeavesNoFlagOnTheNativeEngine) {
    SKIP_WITHOUT(Engine::native);
    auto module = loadOn(Engine::native, "tolvane");
    ASSERT_TRUE(module);
    EXPECT_TRUE(flagsLeftBehind(*module).empty());
}

}  // namespace
