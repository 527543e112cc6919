// The seven gauge routines of every module: which services each calls, in which order, with
// which arguments (as its gauge folder's expectations.json gives them), and what it hands back.

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <utility>

#include "host_fixture.h"

namespace {

using namespace hosttest;
using gaugehost::contract::ServiceCall;
using gaugehost::panel::GaugeRoutine;

using catalog::CallArgument;

// Indexes the records' routine name table by the enum's value, so the enum's order must follow
// that table's.
const char* routineName(GaugeRoutine routine) {
    return gaugehost::records::kGaugeRoutineNames[static_cast<unsigned>(routine)];
}

constexpr GaugeRoutine kRoutines[] = {
    GaugeRoutine::query,    GaugeRoutine::install, GaugeRoutine::initialize, GaugeRoutine::update,
    GaugeRoutine::generate, GaugeRoutine::draw,    GaugeRoutine::release};

// The calls the gauge's folder says `routine` makes.
const std::vector<catalog::ServiceCall>& expectedCalls(const catalog::Gauge& gauge,
                                                       GaugeRoutine routine) {
    // The table is indexed by the enum's value and dereferenced without a check, so callers must
    // first have required the routines expectation.
    return (*gauge.routines)[static_cast<unsigned>(routine)];
}

// One case: a gauge, one of its routines, and whether the module is loaded away from its preferred
// base.
struct Case {
    std::string gauge;
    GaugeRoutine routine;
    bool relocated;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.gauge << " " << routineName(c.routine) << (c.relocated ? ", relocated" : "");
}

class GaugeRoutines : public testing::TestWithParam<Case> {
  protected:
    // Skips gauges whose folder gives no routine expectations; runAndCheck relies on expectedCalls
    // finding a table.
    void SetUp() override { REQUIRE_EXPECTATION(gauge, routines); }

    const catalog::Gauge& gauge = catalog::gauge(GetParam().gauge);
    const GaugeRoutine routine = GetParam().routine;
    // Loaded while the fixture is constructed, before SetUp runs, so each test asserts the pointer
    // before using it.
    std::unique_ptr<EmulatedModule> module = loadLinked(gauge.name, GetParam().relocated);

    // Runs the routine with `value` and checks every call it made against the table.
    void runAndCheck(std::uint32_t value) {
        const auto& expected = expectedCalls(gauge, routine);
        const RecordAddresses at = recordAddresses(*module);
        // Each slot answers a distinct value, slot 3 giving 0x5E000303, so the eax check at the
        // end can tell which service's result the routine handed back.
        for (std::uint32_t slot = 0; slot < gaugehost::contract::kServiceTableSlots; ++slot) {
            module->setServiceResult(slot, 0x5E000000 + slot * 0x101);
        }
        // Discards calls recorded earlier, while loading, linking or running with a previous
        // value, so the take after the call holds only this routine's calls.
        module->takeServiceCalls();
        auto result = module->callGaugeRoutine(routine, value);
        ASSERT_TRUE(result) << result.error().message;
        const auto calls = module->takeServiceCalls();
        // Counts must match before expected is indexed by the position of each call.
        ASSERT_EQ(calls.size(), expected.size());

        // The MouseArea list is pointed to by no record: it is what the module hands over, the
        // same wherever the table names it.
        std::uint32_t mouseAreas = 0;
        // The address comes from the first call whose expected argument is mouseAreas; every later
        // mouseAreas argument must then equal it through the switch below, and if none is expected
        // it stays 0 and the list check is skipped.
        for (std::size_t i = 0; i < calls.size() && mouseAreas == 0; ++i) {
            for (std::size_t a = 0; a < expected[i].arguments.size(); ++a) {
                if (expected[i].arguments[a] == CallArgument::mouseAreas) {
                    mouseAreas = calls[i].arguments.at(a);
                    break;
                }
            }
        }
        // The word at offset 60 of the root record holds imageInfo; the argument the table calls
        // imageInfoPlus4 is that word plus 4.
        const std::uint32_t imageInfo = word(*module, at.root + 60);
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].slot, expected[i].slot) << "call " << i;
            // Every call must go through the first services table, the one the module was linked
            // to.
            EXPECT_EQ(calls[i].table, module->servicesTables()[0]);
            ASSERT_EQ(calls[i].arguments.size(), expected[i].arguments.size());
            for (std::size_t a = 0; a < calls[i].arguments.size(); ++a) {
                std::uint32_t want = 0;
                switch (expected[i].arguments[a]) {
                    case CallArgument::root:
                        want = at.root;
                        break;
                    case CallArgument::value:
                        want = value;
                        break;
                    case CallArgument::header:
                        want = at.header;
                        break;
                    case CallArgument::mouseAreas:
                        want = mouseAreas;
                        break;
                    case CallArgument::imageInfoPlus4:
                        want = imageInfo + 4;
                        break;
                }
                EXPECT_EQ(calls[i].arguments[a], want) << "call " << i << " argument " << a;
            }
        }
        if (mouseAreas != 0) {
            // The list handed over lies in the module and ends with areaKind 0 after its areas.
            EXPECT_GE(mouseAreas, module->base());
            EXPECT_LT(mouseAreas, module->base() + module->imageSize());
            if (gauge.records && !gauge.records->mouseAreas.empty()) {
                // The catalog's list counts the end entry, so with three entries the word at
                // mouseAreas + 2 * 44 = mouseAreas + 88 must be zero.
                const auto areas = static_cast<std::uint32_t>(gauge.records->mouseAreas.size() - 1);
                EXPECT_EQ(word(*module, mouseAreas + areas * 44), 0u);
            } else {
                ADD_FAILURE() << gauge.name << " hands over mouse areas its records do not list";
            }
        }
        // Compares with the result set for the slot of the last recorded call.
        EXPECT_EQ(result->eax, 0x5E000000 + calls.back().slot * 0x101)
            << "returns what its last service call returned";
        // The routine must leave the x87 register stack as empty as it found it.
        EXPECT_EQ(result->fpuDepth, 0);
    }
};

TEST_P(GaugeRoutines, ForwardToTheirServicesWithTheRootElement) {
    ASSERT_TRUE(module);
    // Zero, all ones and a mixed pattern show the value reaches the services unchanged wherever
    // the table names it.
    for (std::uint32_t value : {0u, 0xFFFFFFFFu, 0x12345678u}) {
        SCOPED_TRACE(value);
        runAndCheck(value);
    }
}

TEST_P(GaugeRoutines, UseTheServicesTableStoredBeforeEachCall) {
    ASSERT_TRUE(module);
    // Linking to a second table and then back checks that the module reads the table stored at
    // each call, not one fixed at the first link.
    auto second = module->addServicesTable();
    ASSERT_TRUE(second) << second.error().message;
    ASSERT_TRUE(module->link(*second));
    ASSERT_TRUE(module->callGaugeRoutine(routine, 7));
    for (const ServiceCall& call : module->takeServiceCalls()) EXPECT_EQ(call.table, *second);
    ASSERT_TRUE(module->link(module->servicesTables()[0]));
    ASSERT_TRUE(module->callGaugeRoutine(routine, 7));
    for (const ServiceCall& call : module->takeServiceCalls()) {
        EXPECT_EQ(call.table, module->servicesTables()[0]);
    }
}

// Every gauge with every routine, once at its preferred base and once relocated.
INSTANTIATE_TEST_SUITE_P(Gauges, GaugeRoutines, testing::ValuesIn([] {
                             std::vector<Case> cases;
                             for (const std::string& gauge : catalog::gaugeNames()) {
                                 for (const GaugeRoutine routine : kRoutines) {
                                     cases.push_back({gauge, routine, false});
                                     cases.push_back({gauge, routine, true});
                                 }
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return catalog::testName(info.param.gauge) + "_" +
                                    routineName(info.param.routine) +
                                    (info.param.relocated ? "_relocated" : "");
                         });

class GaugeInstall : public testing::TestWithParam<std::string> {};

// Where gaugeInstall passes on the record that elementsInstall left in imageInfo, it passes the
// one the latest call left.
TEST_P(GaugeInstall, PassesTheAddressThatTheLatestElementsInstallLeft) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    REQUIRE_EXPECTATION(gauge, routines);
    const auto& expected = expectedCalls(gauge, GaugeRoutine::install);
    // Holds the last imageInfoPlus4 argument of the first call that has one.
    std::optional<std::pair<std::size_t, std::size_t>> passing;  // call, argument
    for (std::size_t i = 0; i < expected.size() && !passing; ++i) {
        for (std::size_t a = 0; a < expected[i].arguments.size(); ++a) {
            if (expected[i].arguments[a] == CallArgument::imageInfoPlus4) passing = {i, a};
        }
    }
    if (!passing) GTEST_SKIP() << gauge.name << "'s gaugeInstall passes on no imageInfo";
    auto module = loadLinked(gauge.name);
    ASSERT_TRUE(module);
    const RecordAddresses at = recordAddresses(*module);
    std::vector<std::uint32_t> passed;
    // Each install must pass the record held at root + 60 at that moment, plus 4, and the two must
    // differ, so a module that kept the first record fails.
    for (int install = 0; install < 2; ++install) {
        ASSERT_TRUE(module->callGaugeRoutine(GaugeRoutine::install, 0));
        const auto calls = module->takeServiceCalls();
        ASSERT_EQ(calls.size(), expected.size());
        const std::uint32_t argument = calls[passing->first].arguments.at(passing->second);
        EXPECT_EQ(argument, word(*module, at.root + 60) + 4);
        passed.push_back(argument);
    }
    EXPECT_NE(passed[0], passed[1]) << "the host left a different record the second time";
}

INSTANTIATE_TEST_SUITE_P(Gauges, GaugeInstall, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

class GaugeRelease : public testing::TestWithParam<std::string> {};

TEST_P(GaugeRelease, MakesTheSameCallsWithoutAnInstallBefore) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    REQUIRE_EXPECTATION(gauge, routines);
    const auto& expected = expectedCalls(gauge, GaugeRoutine::release);
    auto module = loadLinked(gauge.name);
    ASSERT_TRUE(module);
    // Called on a freshly linked module with no install before it; only the slots are compared,
    // not the arguments.
    ASSERT_TRUE(module->callGaugeRoutine(GaugeRoutine::release));
    const auto calls = module->takeServiceCalls();
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].slot, expected[i].slot) << "call " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Gauges, GaugeRelease, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

}  // namespace
