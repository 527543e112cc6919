// The host's own errors: a module routine that loops, writes wildly, pops the wrong number of
// argument bytes or calls a slot no module may call, and a module with an import the host
// does not provide. Each ends with its message; the host then goes on working. Every module is
// the subject in turn.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host_fixture.h"
#include "pe/image.h"
#include "text_cases.h"

namespace {

using namespace hosttest;
using gaugehost::panel::GaugeRoutine;

struct Misbehaviour {
    std::string name;
    std::vector<std::uint8_t> code;  // written over the routine
    std::string message;             // part of the error
    gaugehost::Cause cause = gaugehost::Cause::other;
};

// The code of gaugeUpdate is replaced; servicesEntry is the ImportTable's servicePointer word.
std::vector<Misbehaviour> misbehaviours(std::uint32_t servicesEntry) {
    // mov eax, [servicesEntry]; call [eax+0x78]; ret
    const std::vector<std::uint8_t> slot30 =
        concat({{0xA1}, le32Bytes(servicesEntry), {0xFF, 0x50, 0x78, 0xC3}});
    return {
        {"loop", {0xEB, 0xFE}, "instruction budget", gaugehost::Cause::outOfTime},  // jmp $
        {"wildWrite", {0xC7, 0x05, 0xEF, 0xBE, 0xAD, 0xDE, 1, 0, 0, 0, 0xC3}, "0xdeadbeef"},
        {"wrongPop", {0xC2, 0x04, 0x00}, "removed 4 bytes of arguments"},  // ret 4
        {"slot30", slot30, "slot 30"},
        {"jumpIntoData", {0xFF, 0x25, 0, 0, 0, 0}, ""},  // jmp [0]: a fault on fetch or read
    };
}

class HostErrors : public testing::TestWithParam<std::string> {
  protected:
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
};

TEST_P(HostErrors, EndTheCallWithTheirMessageAndTheHostGoesOn) {
    auto module = loadLinked(gauge.name);
    ASSERT_TRUE(module);
    const RecordAddresses at = recordAddresses(*module);
    const std::uint32_t update = word(*module, at.header + 24);
    auto original = module->machine().read(update, 16);
    ASSERT_TRUE(original);
    for (const Misbehaviour& bad : misbehaviours(module->servicesEntryAddress())) {
        SCOPED_TRACE(bad.name);
        ASSERT_TRUE(module->machine().write(update, bad.code));
        auto result = module->callGaugeRoutine(GaugeRoutine::update);
        ASSERT_FALSE(result) << "the call succeeded";
        EXPECT_NE(result.error().message.find(gauge.name + ".gau"), std::string::npos)
            << result.error().message;
        EXPECT_NE(result.error().message.find(bad.message), std::string::npos)
            << result.error().message;
        EXPECT_EQ(result.error().cause, bad.cause);
        // The host goes on: the same module, its other routines and its text.
        ASSERT_TRUE(module->machine().write(update, *original));
        EXPECT_TRUE(module->callGaugeRoutine(GaugeRoutine::update));
        expectFirstCaseShows(gauge, *module);
    }
}

TEST_P(HostErrors, AnImportTheHostDoesNotProvideIsNamedAtLink) {
    std::ifstream file(distFile(gauge.name), std::ios::binary);
    std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    const std::string name = "wsprintfA";
    auto found = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(found, bytes.end());
    found[8] = 'W';  // wsprintfW
    auto image = gaugehost::pe::Image::parse(bytes, "renamed.gau");
    ASSERT_TRUE(image) << image.error().message;
    auto module = EmulatedModule::load(std::move(*image));
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().message,
              "renamed.gau: imports USER32.dll!wsprintfW, which this host does not provide");
    EXPECT_TRUE(loadLinked(gauge.name)) << "and the next load works";
}

INSTANTIATE_TEST_SUITE_P(Gauges, HostErrors, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

}  // namespace
