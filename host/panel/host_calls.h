#pragma once
// The calls the host makes of a loaded module over its life, each one a value, made the one way
// on any engine. In the host's order: the entry routine for process attach, the services
// linked, moduleStart; for each gauge its query, install and initialize, then cycles of update,
// generate, draw and the text routine, then its release; moduleStop, and the entry routine for
// process detach.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "contract/registers.h"
#include "panel/module_host.h"

namespace gaugehost::panel {

// One call the host makes of a module.
struct HostCall {
    // `link` stores the host's first services table into the module's ImportTable; no routine
    // runs.
    enum class Kind { entry, link, moduleStart, moduleStop, gaugeRoutine, text };
    Kind kind = Kind::entry;
    // The entry routine's words: Windows' reason, the instance and the reserved word.
    std::uint32_t reason = 0;
    std::uint32_t instance = 0;
    std::uint32_t reserved = 0;
    // A gauge routine, and the value install and generate take.
    GaugeRoutine routine = GaugeRoutine::query;
    std::uint32_t value = 0;
    // A gauge routine's or text routine's gauge, and the caller's x87 state.
    unsigned gauge = 0;
    contract::CallerX87 x87{};
    // The text routine's argument; by default the value of its element's first source.
    std::optional<double> argument = std::nullopt;

    static HostCall entry(std::uint32_t reason, std::uint32_t instance, std::uint32_t reserved);
    static HostCall link();
    static HostCall moduleStart();
    static HostCall moduleStop();
    static HostCall gaugeRoutine(GaugeRoutine routine, unsigned gauge, std::uint32_t value = 0,
                                 contract::CallerX87 x87 = {});
    static HostCall text(unsigned gauge, contract::CallerX87 x87 = {},
                         std::optional<double> argument = std::nullopt);
};

// "process detach", "process attach", "thread attach", "thread detach"; else the number.
std::string entryReasonName(std::uint32_t reason);

// Whether the call's result is in EAX: the entry routine's and a gauge routine's are; the module
// start and stop routines return nothing, the text routine's result is on the x87 stack, and a
// link runs no routine.
bool returnsInEax(const HostCall& call);

// The host's calls in its order, stage by stage. A module opened: the entry routine for process
// attach (the instance its base), the services linked, moduleStart.
std::vector<HostCall> moduleOpening(std::uint32_t base);
// A gauge opened: query, install(0), initialize.
std::vector<HostCall> gaugeOpening(unsigned gauge);
// A gauge's cycle: update, generate(0), draw and the text routine.
std::vector<HostCall> gaugeCycle(unsigned gauge, contract::CallerX87 x87 = {});
// A gauge closed: release.
std::vector<HostCall> gaugeClosing(unsigned gauge);
// Each of a gauge's seven routines once, in the host's order, install and generate given
// `value`.
std::vector<HostCall> gaugeRoutines(unsigned gauge, std::uint32_t value);
// The module closed: moduleStop, then the entry routine for process detach.
std::vector<HostCall> moduleClosing(std::uint32_t base);
// A module's whole life as a host first shows it: opened, each of its gauges opened, cycled once
// and closed in turn, closed.
std::vector<HostCall> moduleLife(std::uint32_t base, unsigned gauges);

// What a call gave: the registers it left (none for a link), and what a text call wrote; or why
// it failed.
struct HostCallOutcome {
    Result<contract::CallResult> result;
    std::optional<TextCall> text;
};

// Makes the call on the module.
HostCallOutcome makeHostCall(ModuleHost& module, const HostCall& call);

}  // namespace gaugehost::panel
