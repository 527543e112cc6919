// The seven gauge routines of both modules: which services each calls, in which order, with
// which arguments, and what it hands back.

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using namespace hosttest;
using gaugehost::panel::GaugeRoutine;
using gaugehost::panel::ServiceCall;

// Symbolic arguments, resolved against the loaded module.
enum class Arg { root, value, mouseAreas, header, imageInfoPlus4 };

struct ExpectedCall {
    std::uint32_t slot;
    std::vector<Arg> arguments;
};

struct RoutineCase {
    std::string module;
    GaugeRoutine routine;
    std::vector<ExpectedCall> calls;
};

const std::vector<RoutineCase> plainRoutines(const std::string& module) {
    return {
        {module, GaugeRoutine::query, {{24, {Arg::root}}}},
        {module, GaugeRoutine::initialize, {{26, {Arg::root}}}},
        {module, GaugeRoutine::update, {{27, {Arg::root}}}},
        {module, GaugeRoutine::generate, {{28, {Arg::root, Arg::value}}}},
        {module, GaugeRoutine::draw, {{29, {Arg::root}}}},
    };
}

std::vector<RoutineCase> allCases() {
    std::vector<RoutineCase> cases = plainRoutines("tolvane");
    cases.push_back({"tolvane", GaugeRoutine::install, {{25, {Arg::root, Arg::value}}}});
    cases.push_back({"tolvane", GaugeRoutine::release, {{31, {Arg::root}}}});
    for (auto& plain : plainRoutines("corvan")) cases.push_back(plain);
    cases.push_back({"corvan",
                     GaugeRoutine::install,
                     {{25, {Arg::root, Arg::value}},
                      {32, {Arg::mouseAreas, Arg::header, Arg::imageInfoPlus4}},
                      {33, {Arg::mouseAreas, Arg::header}}}});
    cases.push_back({"corvan",
                     GaugeRoutine::release,
                     {{34, {Arg::mouseAreas, Arg::header}}, {31, {Arg::root}}}});
    return cases;
}

const char* routineName(GaugeRoutine routine) {
    return gaugehost::records::kGaugeRoutineNames[static_cast<unsigned>(routine)];
}

struct Case {
    RoutineCase routine;
    bool relocated;
};

class GaugeRoutines : public testing::TestWithParam<Case> {
  protected:
    const RoutineCase& expected = GetParam().routine;
    std::unique_ptr<GaugeModule> module = loadLinked(expected.module, GetParam().relocated);

    // Runs the routine with `value` and checks every call it made against the table.
    void runAndCheck(std::uint32_t value) {
        const RecordAddresses at = recordAddresses(*module);
        for (std::uint32_t slot : {24, 25, 26, 27, 28, 29, 31, 32, 33, 34}) {
            module->setServiceResult(slot, 0x5E000000 + slot * 0x101);
        }
        module->takeServiceCalls();
        auto result = module->callGaugeRoutine(expected.routine, value);
        ASSERT_TRUE(result) << result.error().message;
        const auto calls = module->takeServiceCalls();
        ASSERT_EQ(calls.size(), expected.calls.size());

        // The MouseArea list is pointed to by no record: it is what the module hands over.
        std::uint32_t mouseAreas = 0;
        for (const ServiceCall& call : calls) {
            if (call.slot >= 32 && call.slot <= 34) mouseAreas = call.arguments.at(0);
        }
        const std::uint32_t imageInfo = word(*module, at.root + 60);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].slot, expected.calls[i].slot) << "call " << i;
            EXPECT_EQ(calls[i].table, module->servicesTables()[0]);
            ASSERT_EQ(calls[i].arguments.size(), expected.calls[i].arguments.size());
            for (std::size_t a = 0; a < calls[i].arguments.size(); ++a) {
                std::uint32_t want = 0;
                switch (expected.calls[i].arguments[a]) {
                    case Arg::root:
                        want = at.root;
                        break;
                    case Arg::value:
                        want = value;
                        break;
                    case Arg::header:
                        want = at.header;
                        break;
                    case Arg::mouseAreas:
                        want = mouseAreas;
                        break;
                    case Arg::imageInfoPlus4:
                        want = imageInfo + 4;
                        break;
                }
                EXPECT_EQ(calls[i].arguments[a], want) << "call " << i << " argument " << a;
            }
        }
        if (mouseAreas != 0) {
            // The list handed over lies in the module and ends with areaKind 0 after 4 areas.
            EXPECT_GE(mouseAreas, module->base());
            EXPECT_LT(mouseAreas, module->base() + module->imageSize());
            EXPECT_EQ(word(*module, mouseAreas + 4 * 44), 0u);
        }
        EXPECT_EQ(result->eax, 0x5E000000 + calls.back().slot * 0x101)
            << "returns what its last service call returned";
        EXPECT_EQ(result->fpuDepth, 0);
    }
};

TEST_P(GaugeRoutines, ForwardToTheirServicesWithTheRootElement) {
    ASSERT_TRUE(module);
    for (std::uint32_t value : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        SCOPED_TRACE(value);
        runAndCheck(value);
    }
}

TEST_P(GaugeRoutines, UseTheServicesTableStoredBeforeEachCall) {
    ASSERT_TRUE(module);
    auto second = module->addServicesTable();
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(module->link(*second));
    ASSERT_TRUE(module->callGaugeRoutine(expected.routine, 7));
    for (const ServiceCall& call : module->takeServiceCalls()) EXPECT_EQ(call.table, *second);
    ASSERT_TRUE(module->link(module->servicesTables()[0]));
    ASSERT_TRUE(module->callGaugeRoutine(expected.routine, 7));
    for (const ServiceCall& call : module->takeServiceCalls()) {
        EXPECT_EQ(call.table, module->servicesTables()[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, GaugeRoutines, testing::ValuesIn([] {
                             std::vector<Case> cases;
                             for (const auto& routine : allCases()) {
                                 cases.push_back({routine, false});
                                 cases.push_back({routine, true});
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return info.param.routine.module + "_" +
                                    routineName(info.param.routine.routine) +
                                    (info.param.relocated ? "_relocated" : "");
                         });

TEST(CorvanInstall, PassesTheAddressThatTheLatestElementsInstallLeft) {
    auto module = loadLinked("corvan");
    ASSERT_TRUE(module);
    const RecordAddresses at = recordAddresses(*module);
    std::vector<std::uint32_t> passed;
    for (int install = 0; install < 2; ++install) {
        ASSERT_TRUE(module->callGaugeRoutine(GaugeRoutine::install, 0));
        const auto calls = module->takeServiceCalls();
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1].arguments[2], word(*module, at.root + 60) + 4);
        passed.push_back(calls[1].arguments[2]);
    }
    EXPECT_NE(passed[0], passed[1]) << "the host left a different record the second time";
}

TEST(CorvanRelease, MakesTheSameCallsWithoutAnInstallBefore) {
    auto module = loadLinked("corvan");
    ASSERT_TRUE(module);
    ASSERT_TRUE(module->callGaugeRoutine(GaugeRoutine::release));
    const auto calls = module->takeServiceCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, 34u);
    EXPECT_EQ(calls[1].slot, 31u);
}

}  // namespace
