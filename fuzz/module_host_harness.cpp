// A module file loaded, linked and called in the emulated host: whatever its code does, each
// step ends with a value or an error naming the file, within the instruction budget and the
// machine's memory limit.

#include <algorithm>
#include <numeric>

#include "emulated/emulated_module.h"
#include "harnesses.h"
#include "invariants.h"
#include "machine/layout.h"

namespace gaugehost::fuzz {

namespace {

using emulated::EmulatedModule;
using panel::GaugeRoutine;

// Another base than the modules' own, where relocations must be applied.
constexpr std::uint32_t kOtherBase = 0x2345'0000;
// Gauges called per module: enough to see more than the first, few enough to stay fast.
constexpr std::size_t kMaxGaugesCalled = 2;

void checkCall(Violations& violations, const std::string& stage,
               const Result<contract::CallResult>& result) {
    if (!checked(violations, stage, result, kFileName)) return;
    if (result->instructions > kModuleInstructionBudget) {
        violations.push_back(stage + ": " + std::to_string(result->instructions) +
                             " instructions ran, over the budget");
    }
}

void checkMemory(Violations& violations, EmulatedModule& module) {
    if (module.machine().mappedBytes() > machine::kMaxMappedBytes) {
        violations.push_back("machine: maps more than its limit");
    }
}

void callEverything(Violations& violations, EmulatedModule& module) {
    checkCall(violations, "moduleStart", module.callModuleStart());
    const std::size_t gauges = std::min(module.recordsAtLoad().gauges.size(), kMaxGaugesCalled);
    for (unsigned gauge = 0; gauge < gauges; ++gauge) {
        for (unsigned r = 0; r < 7; ++r) {
            const std::string stage =
                std::string(records::kGaugeRoutineNames[r]) + " of gauge " + std::to_string(gauge);
            checkCall(violations, stage,
                      module.callGaugeRoutine(static_cast<GaugeRoutine>(r), 0, gauge));
        }
        module.variables()[86] = 12.5;
        auto text = module.callText({.argument = std::nullopt, .x87 = {}, .gauge = gauge});
        if (checked(violations, "text of gauge " + std::to_string(gauge), text, kFileName)) {
            const bool fills = text->text.size() == contract::kTextBufferCapacity;
            if (text->text.size() > contract::kTextBufferCapacity || text->terminated == fills) {
                violations.push_back("text: " + std::to_string(text->text.size()) +
                                     " characters do not fit the host's buffer and its NUL");
            }
        }
    }
    checkCall(violations, "moduleStop", module.callModuleStop());
    checkCall(violations, "entry routine (detach)",
              module.callEntry(panel::processDetach, module.base(), 0));
}

}  // namespace

Violations fuzzModuleHost(std::span<const std::uint8_t> input) {
    Violations violations;
    auto image = pe::Image::parse(std::vector<std::uint8_t>(input.begin(), input.end()), kFileName);
    if (!image) return violations;  // the PE reader's harness covers what parse refuses

    panel::LoadOptions options;
    options.instructionBudget = kModuleInstructionBudget;
    options.timeout = std::chrono::microseconds(0);  // the budget alone must end every call
    if (std::accumulate(input.begin(), input.end(), 0u) % 2 == 1) options.base = kOtherBase;
    auto module = EmulatedModule::load(std::move(*image), options);
    if (!checked(violations, "load", module, kFileName)) return violations;
    EmulatedModule& loaded = **module;
    checkMemory(violations, loaded);

    if (!checked(violations, "link", loaded.link(), kFileName)) return violations;
    checked(violations, "readRecords", loaded.readRecords(), kFileName);
    callEverything(violations, loaded);
    checkMemory(violations, loaded);
    return violations;
}

}  // namespace gaugehost::fuzz
