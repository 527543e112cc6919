// The native engine runs a module's code outside the emulator, so what that code does wrong
// must end the call with one line naming the module and the routine, never hang the host or
// take it down, and leave it able to load and run modules again. Every module is the subject
// in turn.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "host_fixture.h"
#include "text_cases.h"

namespace {

using namespace hosttest;
using gaugehost::panel::GaugeRoutine;
using Bytes = std::vector<std::uint8_t>;
using gaugehost::le16;
using gaugehost::le32;

// The runner's program file, read as ELF32 (a static program that keeps its symbol table).
class RunnerElf {
  public:
    RunnerElf() {
        std::ifstream file(GAUGE_RUNNER_PATH, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(file), {});
    }

    // Its writable memory (data and bss), past the part made read-only once it started.
    std::pair<std::uint32_t, std::uint32_t> data() const {
        for (int i = 0; i < le16(bytes_, 0x2C); ++i) {
            const std::size_t header =
                le32(bytes_, 0x1C) + static_cast<std::size_t>(i) * le16(bytes_, 0x2A);
            const bool load = le32(bytes_, header) == 1;
            const bool writable = (le32(bytes_, header + 24) & 2) != 0;
            if (load && writable) {
                const std::uint32_t size = le32(bytes_, header + 20);
                return {le32(bytes_, header + 8) + size / 2, size - size / 2};
            }
        }
        ADD_FAILURE() << "the runner has no writable segment";
        return {0, 0};
    }

    std::uint32_t symbol(const std::string& name) const {
        const std::size_t sections = le32(bytes_, 0x20);
        for (int i = 0; i < le16(bytes_, 0x30); ++i) {
            const std::size_t section = sections + static_cast<std::size_t>(i) * le16(bytes_, 0x2E);
            if (le32(bytes_, section + 4) != 2) continue;  // SHT_SYMTAB
            const std::size_t strings = sections + le32(bytes_, section + 24) * le16(bytes_, 0x2E);
            const std::size_t names = le32(bytes_, strings + 16);
            const std::size_t first = le32(bytes_, section + 16);
            for (std::size_t at = first; at < first + le32(bytes_, section + 20); at += 16) {
                if (name ==
                    reinterpret_cast<const char*>(bytes_.data() + names + le32(bytes_, at))) {
                    return le32(bytes_, at + 4);
                }
            }
        }
        ADD_FAILURE() << "the runner has no symbol " << name;
        return 0;
    }

  private:
    Bytes bytes_;
};

struct Misbehaviour {
    std::string name;
    Bytes code;           // written over gaugeUpdate
    std::string message;  // part of the error
};

// mov edi, address; mov ecx, size; mov al, 0x41; rep stosb; ret
Bytes fill(std::uint32_t address, std::uint32_t size) {
    return concat(
        {{0xBF}, le32Bytes(address), {0xB9}, le32Bytes(size), {0xB0, 0x41, 0xF3, 0xAA, 0xC3}});
}

std::vector<Misbehaviour> misbehaviours() {
    const RunnerElf runner;
    const auto [data, size] = runner.data();
    const std::uint32_t state = runner.symbol("runnerState");
    return {
        {"illegalInstruction", {0x0F, 0x0B}, "illegal instruction at eip"},  // ud2
        {"wildWrite",
         {0xC7, 0x05, 0xEF, 0xBE, 0xAD, 0xDE, 1, 0, 0, 0, 0xC3},
         "write at 0xdeadbeef"},
        {"loop", {0xEB, 0xFE}, "within the time budget of 300 ms"},  // jmp $
        // mov dword [esp], 0x41414141; ret: the return address smashed.
        {"smashedReturn", concat({{0xC7, 0x04, 0x24}, le32Bytes(0x41414141), {0xC3}}),
         "fetch at 0x41414141"},
        {"noStack", {0x31, 0xE4, 0x50, 0xC3}, "write at 0xfffffffc"},  // xor esp, esp; push eax
        {"breakpoint", {0xCC}, "breakpoint"},                          // int3
        // xor ecx, ecx; div ecx: the signal's code named.
        {"divideByZero",
         {0x31, 0xC9, 0xF7, 0xF1},
         "arithmetic exception FPE_INTDIV (integer divide by zero)"},
        {"privileged", {0xFA, 0xC3}, "general protection fault"},  // cli; ret
        // The last bytes before the runner's call state, a page into its state: a canary
        // catches it.
        {"touchesTheRunner", fill(state + 4096 - 16, 16), "wrote over the runner's memory at "},
        // Half the runner's data, its call state among it: it breaks down, and says so.
        {"overwritesTheRunner", fill(data, size), ""},
    };
}

class NativeFailures : public testing::TestWithParam<GaugeOnEngine> {
  protected:
    void SetUp() override { SKIP_WITHOUT(engine); }
    const catalog::Gauge& gauge = catalog::gauge(GetParam().gauge);
    const Engine engine = GetParam().engine;
};

TEST_P(NativeFailures, EndTheCallWithOneLineNamingTheRoutineAndTheHostGoesOn) {
    auto reference = loadLinked(gauge.name);
    ASSERT_TRUE(reference);
    const std::uint32_t update = reference->recordsAtLoad().gauges.at(0).routines[3];
    for (const Misbehaviour& bad : misbehaviours()) {
        SCOPED_TRACE(bad.name);
        gaugehost::panel::RunnerOptions runner = runnerOptions();
        runner.budget = {.base = std::chrono::milliseconds(300), .perCall = {}};
        auto module = loadImageOn(engine, withCodeAt(gauge.name, update, bad.code), runner);
        ASSERT_TRUE(module) << module.error().message;
        ASSERT_TRUE((*module)->link());
        auto result = (*module)->callGaugeRoutine(GaugeRoutine::update);
        ASSERT_FALSE(result) << "the call succeeded";
        const std::string& message = result.error().message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(message.rfind("patched-" + gauge.name + ".gau: gaugeUpdate: ", 0), 0u) << message;
        EXPECT_NE(message.find(bad.message), std::string::npos) << message;
        // The runner is gone; the module says so instead of hanging.
        auto after = (*module)->callGaugeRoutine(GaugeRoutine::draw);
        ASSERT_FALSE(after);
        EXPECT_NE(after.error().message.find("load the module again"), std::string::npos)
            << after.error().message;
        // And the host goes on: a fresh load runs.
        auto fresh = loadOn(engine, gauge.name);
        ASSERT_TRUE(fresh);
        expectFirstCaseShows(gauge, *fresh);
    }
}

// On the processor the runner's own filter ends it; under QEMU, which refuses that filter, the
// confiner's allowlist does.
TEST_P(NativeFailures, AForbiddenSystemCallEndsTheRunner) {
    auto reference = loadLinked(gauge.name);
    ASSERT_TRUE(reference);
    const std::uint32_t update = reference->recordsAtLoad().gauges.at(0).routines[3];
    // mov eax, 2 (fork); int 0x80; ret
    const Bytes code = concat({{0xB8}, le32Bytes(2), {0xCD, 0x80, 0xC3}});
    gaugehost::panel::LoadOptions options;
    options.engine = engine;
    options.runner = runnerOptions();
    auto module =
        gaugehost::native::NativeModule::load(withCodeAt(gauge.name, update, code), options);
    ASSERT_TRUE(module) << module.error().message;
    ASSERT_TRUE((*module)->link());
    auto result = (*module)->callGaugeRoutine(GaugeRoutine::update);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("forbidden system call"), std::string::npos)
        << result.error().message;
}

TEST_P(NativeFailures, AServiceSlotNoModuleMayCallIsNamed) {
    auto reference = loadLinked(gauge.name);
    ASSERT_TRUE(reference);
    const std::uint32_t update = reference->recordsAtLoad().gauges.at(0).routines[3];
    // mov eax, [servicesEntry]; call [eax+0x78]; ret
    const Bytes code =
        concat({{0xA1}, le32Bytes(reference->servicesEntryAddress()), {0xFF, 0x50, 0x78, 0xC3}});
    auto module = loadImageOn(engine, withCodeAt(gauge.name, update, code));
    ASSERT_TRUE(module) << module.error().message;
    ASSERT_TRUE((*module)->link());
    auto result = (*module)->callGaugeRoutine(GaugeRoutine::update);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("gaugeUpdate: called panel service slot 30 from 0x"),
              std::string::npos)
        << result.error().message;
}

INSTANTIATE_TEST_SUITE_P(Gauges, NativeFailures, testing::ValuesIn([] {
                             std::vector<GaugeOnEngine> cases;
                             for (const std::string& name : catalog::gaugeNames()) {
                                 for (const Engine engine : kNativeEngines) {
                                     cases.push_back({name, engine, false});
                                 }
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<GaugeOnEngine>& info) {
                             return catalog::testName(info.param.gauge) + "_" +
                                    engineLabel(info.param.engine);
                         });

}  // namespace
