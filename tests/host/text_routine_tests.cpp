// readoutText and clearanceText on both engines: the cases the gauges define, the whole-number
// rule, the caller's x87 settings, and the host's buffer. The x87 state a routine leaves is
// asserted on both, but only the native engine's x87 sets the flags that would show a routine
// that leaves its own behind; the emulated one sets almost none.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "host_fixture.h"
#include "oracle.h"

namespace {

using namespace hosttest;
using gaugehost::panel::TextCall;
using gaugehost::panel::TextCallOptions;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TextCall callReadout(ModuleHost& module, double value, std::uint16_t controlWord = 0x027F) {
    auto call = module.callText({.argument = value, .fpuControlWord = controlWord});
    EXPECT_TRUE(call) << call.error().message;
    return call.value_or(TextCall{});
}

TextCall callClearance(ModuleHost& module, double height, double ground, double unit,
                       std::uint16_t controlWord = 0x027F) {
    module.variables()[73] = height;
    module.variables()[2] = ground;
    module.variables()[335] = unit;
    auto call = module.callText({.argument = std::nullopt, .fpuControlWord = controlWord});
    EXPECT_TRUE(call) << call.error().message;
    return call.value_or(TextCall{});
}

bool sameBits(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

struct ReadoutCase {
    double value;
    const char* text;
};

// After a text call, the x87 as the caller left it (its control word, its flags exactly) but
// for the one result on the stack: TOP 7, only register 7 in use.
void expectCallersX87(const TextCall& call, std::uint16_t controlWord, std::uint16_t flags = 0) {
    EXPECT_EQ(call.call.fpuControl, controlWord);
    EXPECT_EQ(call.call.fpuStatus, 0x3800 | flags)
        << std::hex << "status 0x" << call.call.fpuStatus << ": the caller's flags, no more";
    EXPECT_EQ(call.call.fpuTag & 0x3FFF, 0x3FFF) << std::hex << "tag 0x" << call.call.fpuTag;
    EXPECT_EQ(call.call.fpuDepth, 1);
}

class Readout : public testing::TestWithParam<EnginePlacement> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT(GetParam().engine);
        module = loadOn(GetParam().engine, "tolvane", GetParam().relocated);
    }
    std::unique_ptr<ModuleHost> module;
};

TEST_P(Readout, ShowsTheWholePartWithAtLeastThreeDigits) {
    ASSERT_TRUE(module);
    const ReadoutCase cases[] = {
        {0.0, "000"},
        {-0.0, "000"},
        {7.9, "007"},
        {-0.9, "000"},
        {-7.9, "-007"},
        {999.99, "999"},
        {1000.0, "1000"},
        {2147483647.9, "2147483647"},
        {2147483648.0, "-2147483648"},
        {4294967301.0, "005"},
        {kNan, "000"},
        {-kNan, "000"},
        {kInfinity, "000"},
        {-kInfinity, "000"},
        {1e19, "000"},
        {-9223372036854775808.0, "000"},
        {9223372036854774784.0, "-1024"},
        {-2147483648.5, "-2147483648"},
        {4e-320, "000"},
        {-4294967295.0, "001"},
        {123456789012.0, "-1097262572"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const TextCall call = callReadout(*module, c.value);
        EXPECT_EQ(call.text, c.text);
        EXPECT_EQ(call.text, readoutOracle(c.value).text) << "the oracle agrees";
        EXPECT_TRUE(sameBits(call.result, c.value) ||
                    (std::isnan(c.value) && std::isnan(call.result)));
        EXPECT_EQ(call.resultRaw, gaugehost::machine::Float80::fromDouble(c.value))
            << "the argument comes back unchanged, as the x87 holds it";
        EXPECT_TRUE(call.guardsIntact);
        EXPECT_TRUE(call.terminated);
        expectCallersX87(call, 0x027F);
    }
    EXPECT_TRUE(module->serviceCalls().empty()) << "readoutText calls no service";
}

TEST_P(Readout, ASignallingNanComesBackAsTheX87LoadsIt) {
    ASSERT_TRUE(module);
    const double signalling = std::bit_cast<double>(0x7FF0000000001234ull);
    const TextCall call = callReadout(*module, signalling);
    EXPECT_EQ(call.text, "000");
    EXPECT_EQ(call.resultRaw, x87Loaded(signalling)) << "quiet, its payload kept";
    expectCallersX87(call, 0x027F);
}

INSTANTIATE_TEST_SUITE_P(Engines, Readout, kEnginePlacements, enginePlacementName);

struct ClearanceCase {
    double height, ground, unit;
    const char* text;
};

class Clearance : public testing::TestWithParam<EnginePlacement> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT(GetParam().engine);
        module = loadOn(GetParam().engine, "corvan", GetParam().relocated);
    }
    std::unique_ptr<ModuleHost> module;
};

TEST_P(Clearance, ShowsTheHeightAboveGroundInFeetOrMetres) {
    ASSERT_TRUE(module);
    const double signallingNan = std::bit_cast<double>(0x7FF0000000000001ull);
    const ClearanceCase cases[] = {
        {150.0, 12800.0, 0.0, "00328"},
        {150.0, 12800.0, 1.0, "00100"},
        {150.0, 12800.0, -1.0, "00100"},
        {150.0, 12800.0, 5e-324, "00100"},
        {150.0, 12800.0, -0.0, "00328"},
        {150.0, 12800.0, kNan, "00328"},
        {150.0, 12800.0, signallingNan, "00328"},
        {50.0, 12800.0, 0.0, "00000"},
        {49.9, 12800.0, 0.0, "00000"},
        {46.8, 12800.0, 0.0, "-00010"},
        {30479.9, 0.0, 0.0, "99999"},
        {30480.0, 0.0, 0.0, "100000"},
        {150.0, kNan, 0.0, "00000"},
        {kInfinity, 0.0, 0.0, "00000"},
        {1.7976931348623157e308, -1.7976931348623157e308, 1.0, "00000"},
        {-1000.0, 0.0, 0.0, "-03280"},
        {2e-308, 0.0, 0.0, "00000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.height << " m over " << c.ground << "/256 m, unit " << c.unit);
        const TextCall call = callClearance(*module, c.height, c.ground, c.unit);
        const Expected expected = clearanceOracle(c.height, c.ground, c.unit);
        EXPECT_EQ(call.text, c.text);
        EXPECT_EQ(call.text, expected.text) << "the oracle agrees";
        EXPECT_TRUE(sameBits(call.result, expected.result) ||
                    (std::isnan(expected.result) && std::isnan(call.result)))
            << call.result << " vs " << expected.result;
        EXPECT_TRUE(call.guardsIntact);
        expectCallersX87(call, 0x027F);
        ASSERT_EQ(call.services.size(), 1u) << "one lookup of the ground elevation";
        EXPECT_EQ(call.services[0].slot, 40u);
    }
}

TEST_P(Clearance, Returns100Times3Point28084ForTheFirstExample) {
    ASSERT_TRUE(module);
    EXPECT_TRUE(sameBits(callClearance(*module, 150.0, 12800.0, 0.0).result, 100.0 * 3.28084));
    EXPECT_TRUE(sameBits(callClearance(*module, 150.0, 12800.0, 1.0).result, 100.0));
}

TEST_P(Clearance, RoundsASubnormalProductOnceAsADouble) {
    ASSERT_TRUE(module);
    // Products that land below the normal range, where a second rounding would show.
    for (std::uint64_t bits : {0x0000000000000003ull, 0x000123456789abcdull, 0x000fffffffffffffull,
                               0x0000000000012345ull, 0x8004d2a0b3c1e5f7ull}) {
        const double height = std::bit_cast<double>(bits);
        const TextCall call = callClearance(*module, height, 0.0, 0.0);
        EXPECT_TRUE(sameBits(call.result, height * 3.28084)) << std::hex << bits;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, Clearance, kEnginePlacements, enginePlacementName);

// Only the emulated host can look inside a call.
TEST(ClearanceLookup, FetchesTheGroundElevationOnceBeforeWritingTheText) {
    auto module = loadLinked("corvan");
    ASSERT_TRUE(module);
    int lookups = 0;
    module->setServiceObserver([&](const gaugehost::panel::ServiceCall& call) {
        ++lookups;
        EXPECT_EQ(call.slot, 40u);
        ASSERT_EQ(call.arguments.size(), 1u);
        const std::uint32_t binding = call.arguments[0];
        EXPECT_EQ(module->machine().readU32(binding).value_or(0), 2u)
            << "the binding of variable 2";
        EXPECT_GE(binding, module->base());
        EXPECT_LT(binding, module->base() + module->imageSize());
        auto buffer = module->machine().read(module->textBufferAddress(), 1);
        ASSERT_TRUE(buffer);
        EXPECT_EQ((*buffer)[0], gaugehost::panel::kUnwrittenByte) << "no text written yet";
    });
    EXPECT_EQ(callClearance(*module, 150.0, 12800.0, 0.0).text, "00328");
    EXPECT_EQ(lookups, 1);
    // A value the host changes between two calls is picked up by the second.
    EXPECT_EQ(callClearance(*module, 150.0, 25600.0, 1.0).text, "00050");
    EXPECT_EQ(lookups, 2);
}

// Caller control words: the Windows default, 24- and 64-bit precision, every rounding mode,
// and exceptions unmasked.
const std::uint16_t kCallerControlWords[] = {0x027F, 0x007F, 0x037F, 0x067F, 0x0A7F,
                                             0x0E7F, 0x0240, 0x0360, 0x0040, 0x0C60};

struct CallerCase {
    Engine engine;
    std::uint16_t controlWord;
};

class CallerControlWord : public testing::TestWithParam<CallerCase> {};

TEST_P(CallerControlWord, ChangesNeitherTextNorResultAndIsRestored) {
    SKIP_WITHOUT(GetParam().engine);
    const std::uint16_t controlWord = GetParam().controlWord;
    auto tolvane = loadOn(GetParam().engine, "tolvane");
    auto corvan = loadOn(GetParam().engine, "corvan");
    ASSERT_TRUE(tolvane && corvan);
    for (double value : {7.9, -7.9, 2147483648.0, kNan, 1e19, 4e-320, 0.1, -2.5}) {
        const TextCall call = callReadout(*tolvane, value, controlWord);
        EXPECT_EQ(call.text, readoutOracle(value).text) << value;
        EXPECT_EQ(call.resultRaw, gaugehost::machine::Float80::fromDouble(value));
        expectCallersX87(call, controlWord);
    }
    for (auto [height, ground, unit] : {std::tuple{150.0, 12800.0, 0.0},
                                        {46.8, 12800.0, 0.0},
                                        {0.1, 0.3, 0.0},
                                        {1e-310, 0.0, 0.0},
                                        {150.0, kNan, 0.0},
                                        {30479.9, 0.0, 0.0},
                                        {123.456, 7.0, 2.0}}) {
        const TextCall call = callClearance(*corvan, height, ground, unit, controlWord);
        const Expected expected = clearanceOracle(height, ground, unit);
        EXPECT_EQ(call.text, expected.text) << height;
        EXPECT_TRUE(sameBits(call.result, expected.result) ||
                    (std::isnan(call.result) && std::isnan(expected.result)))
            << height << ": " << call.result << " vs " << expected.result;
        expectCallersX87(call, controlWord);
    }
}

class CallerStatusWord : public testing::TestWithParam<Engine> {};

TEST_P(CallerStatusWord, KeepsTheExceptionFlagsTheCallerAlreadyHad) {
    SKIP_WITHOUT(GetParam());
    auto tolvane = loadOn(GetParam(), "tolvane");
    auto corvan = loadOn(GetParam(), "corvan");
    ASSERT_TRUE(tolvane && corvan);
    corvan->variables()[2] = 12800.0;
    // Flags the caller raised with its exceptions masked: invalid, zero-divide, precision.
    for (std::uint16_t flags : {0x0000, 0x0021, 0x0004, 0x003F}) {
        for (ModuleHost* module : {tolvane.get(), corvan.get()}) {
            for (double value : {7.9, std::numeric_limits<double>::quiet_NaN(), 1e-310}) {
                auto call = module->callText({.argument = value,
                                              .fpuControlWord = 0x027F,
                                              .gauge = 0,
                                              .fpuStatusWord = flags});
                ASSERT_TRUE(call) << call.error().message;
                SCOPED_TRACE(module->fileName() + " " + std::to_string(value));
                expectCallersX87(*call, 0x027F, flags);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, CallerStatusWord,
                         testing::Values(Engine::emulated, Engine::native),
                         [](const auto& info) { return engineLabel(info.param); });

INSTANTIATE_TEST_SUITE_P(TextRoutines, CallerControlWord, testing::ValuesIn([] {
                             std::vector<CallerCase> cases;
                             for (const Engine engine : {Engine::emulated, Engine::native}) {
                                 for (const std::uint16_t word : kCallerControlWords) {
                                     cases.push_back({engine, word});
                                 }
                             }
                             return cases;
                         }()),
                         [](const auto& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "%s_cw%04X",
                                           engineLabel(info.param.engine).c_str(),
                                           info.param.controlWord);
                             return std::string(name);
                         });

}  // namespace
