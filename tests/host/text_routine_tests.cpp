// Every gauge's text routine on both engines: the cases its folder defines (the text, the result,
// the reference model's agreement, the services called), the caller's x87 settings, and the
// host's buffer. The x87 state a routine leaves is asserted on both engines, but only the native
// engine's x87 sets the flags that would show a routine that leaves its own behind; the emulated
// one sets almost none.

#include <gtest/gtest.h>

#include <cstdio>

#include "host_fixture.h"
#include "text_cases.h"

namespace {

using namespace hosttest;

class TextCases : public testing::TestWithParam<GaugeOnEngine> {
  protected:
    void SetUp() override {
        SKIP_WITHOUT(GetParam().engine);
        REQUIRE_EXPECTATION(gauge, text);
        module = loadOn(GetParam().engine, gauge.name, GetParam().relocated);
    }
    const catalog::Gauge& gauge = catalog::gauge(GetParam().gauge);
    std::unique_ptr<ModuleHost> module;
};

TEST_P(TextCases, ShowWhatTheGaugeFolderDefines) {
    ASSERT_TRUE(module);
    const auto& cases = gauge.text->cases;
    ASSERT_FALSE(cases.empty()) << gauge.name << " defines no text cases";
    const auto calls = callCases(*module, cases);
    ASSERT_EQ(calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(describe(cases[i]));
        expectAsDefined(gauge, cases[i], calls[i]);
    }
    EXPECT_EQ(module->serviceCalls().size(), cases.size() * gauge.text->services.size())
        << "no service calls but those of each text call";
}

INSTANTIATE_TEST_SUITE_P(Gauges, TextCases, everyGaugeOnEveryEngine(), gaugeOnEngineName);

// Only the emulated host can look inside a call: each binding the text routine fetches is
// fetched once per call, before it writes its text, and a value the host changes between two
// calls is picked up by the second.
class TextLookups : public testing::TestWithParam<std::string> {};

TEST_P(TextLookups, FetchEachBindingOnceBeforeWritingTheText) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    REQUIRE_EXPECTATION(gauge, text);
    const auto& services = gauge.text->services;
    if (services.empty()) GTEST_SKIP() << gauge.name << "'s text routine calls no service";
    auto module = loadLinked(gauge.name);
    ASSERT_TRUE(module);
    std::size_t calls = 0;
    module->setServiceObserver([&](const gaugehost::contract::ServiceCall& call) {
        const catalog::TextService& expected = services[calls++ % services.size()];
        EXPECT_EQ(call.slot, expected.slot);
        ASSERT_EQ(call.arguments.size(), 1u);
        const std::uint32_t binding = call.arguments[0];
        EXPECT_EQ(module->machine().readU32(binding).value_or(0), expected.bindingVarId)
            << "the binding of variable " << expected.bindingVarId;
        EXPECT_GE(binding, module->base());
        EXPECT_LT(binding, module->base() + module->imageSize());
        auto buffer = module->machine().read(module->textBufferAddress(), 1);
        ASSERT_TRUE(buffer);
        EXPECT_EQ((*buffer)[0], gaugehost::contract::kUnwrittenByte) << "no text written yet";
    });
    std::size_t made = 0;
    for (const catalog::TextCase& c : gauge.text->cases) {
        SCOPED_TRACE(describe(c));
        const TextCallInput input = inputFor(c);
        module->variables() = input.variables;
        auto call = module->callText(input.options);
        ASSERT_TRUE(call) << call.error().message;
        EXPECT_EQ(call->text, c.text);
        EXPECT_EQ(calls, ++made * services.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Gauges, TextLookups, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

// Caller control words: the Windows default, 24- and 64-bit precision, every rounding mode,
// and exceptions unmasked.
const std::uint16_t kCallerControlWords[] = {0x027F, 0x007F, 0x037F, 0x067F, 0x0A7F,
                                             0x0E7F, 0x0240, 0x0360, 0x0040, 0x0C60};

struct CallerCase {
    std::string gauge;
    Engine engine;
    std::uint16_t controlWord;
};

void PrintTo(const CallerCase& c, std::ostream* out) {
    *out << c.gauge << " on the " << engineLabel(c.engine) << " engine, control word 0x" << std::hex
         << c.controlWord;
}

class CallerControlWord : public testing::TestWithParam<CallerCase> {};

TEST_P(CallerControlWord, ChangesNeitherTextNorResultAndIsRestored) {
    SKIP_WITHOUT(GetParam().engine);
    const catalog::Gauge& gauge = catalog::gauge(GetParam().gauge);
    REQUIRE_EXPECTATION(gauge, text);
    const std::uint16_t controlWord = GetParam().controlWord;
    auto module = loadOn(GetParam().engine, gauge.name);
    ASSERT_TRUE(module);
    const auto& cases = gauge.text->cases;
    const auto calls = callCases(*module, cases, controlWord);
    ASSERT_EQ(calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(describe(cases[i]));
        expectAsDefined(gauge, cases[i], calls[i], controlWord);
    }
}

INSTANTIATE_TEST_SUITE_P(TextRoutines, CallerControlWord, testing::ValuesIn([] {
                             std::vector<CallerCase> cases;
                             for (const std::string& gauge : catalog::gaugeNames()) {
                                 for (const Engine engine : kEngines) {
                                     for (const std::uint16_t word : kCallerControlWords) {
                                         cases.push_back({gauge, engine, word});
                                     }
                                 }
                             }
                             return cases;
                         }()),
                         [](const auto& info) {
                             char name[32];
                             std::snprintf(name, sizeof name, "_%s_cw%04X",
                                           engineLabel(info.param.engine).c_str(),
                                           info.param.controlWord);
                             return catalog::testName(info.param.gauge) + name;
                         });

class CallerStatusWord : public testing::TestWithParam<GaugeOnEngine> {};

TEST_P(CallerStatusWord, KeepsTheExceptionFlagsTheCallerAlreadyHad) {
    SKIP_WITHOUT(GetParam().engine);
    const catalog::Gauge& gauge = catalog::gauge(GetParam().gauge);
    REQUIRE_EXPECTATION(gauge, text);
    auto module = loadOn(GetParam().engine, gauge.name);
    ASSERT_TRUE(module);
    // Flags the caller raised with its exceptions masked: invalid, zero-divide, precision.
    for (std::uint16_t flags : {0x0000, 0x0021, 0x0004, 0x003F}) {
        const auto& cases = gauge.text->cases;
        const auto calls = callCases(*module, cases, 0x027F, flags);
        ASSERT_EQ(calls.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            SCOPED_TRACE(describe(cases[i]) + ", flags " + std::to_string(flags));
            expectCallersX87(calls[i], 0x027F, flags);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(TextRoutines, CallerStatusWord, everyGaugeOnEveryEngineAtItsBase(),
                         gaugeOnEngineName);

}  // namespace
