#pragma once
// A call the host makes into a module's code as the JSON reports list it: the routine, the gauge
// it belongs to and what it is given. The text reports name calls in words of their own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "panel/host_calls.h"
#include "panel/module_host.h"
#include "records/module_records.h"

namespace gaugehost::cli {

struct RoutineCall {
    // "entryRoutine", "moduleStart", "moduleStop", a gauge routine ("gaugeQuery" ...) or
    // "textRoutine"; "all" stands for every routine where none could be run.
    std::string routine;
    std::optional<unsigned> gaugeIndex = std::nullopt;  // a gauge's routine: which of its gauges
    std::vector<std::uint32_t> arguments =
        {};  // word arguments, in the order the routine takes them
    // The text routine's argument where it is known, and the caller's x87 words.
    std::optional<double> argument = std::nullopt;
    std::optional<std::uint16_t> fpuControlWord = std::nullopt;
    std::optional<std::uint16_t> fpuStatusWord = std::nullopt;
    // The host's variables at the call, where a report gives them with the call.
    std::optional<std::map<std::uint32_t, double>> variables = std::nullopt;
};

// A routine as the text reports name it: "entry routine", "text routine", "gaugeQuery".
inline std::string routineName(const std::string& routine) {
    if (routine == "entryRoutine") return "entry routine";
    if (routine == "textRoutine") return "text routine";
    return routine;
}

// A host call as the JSON reports list it; a text call's argument where the call gives one.
inline RoutineCall routineCallOf(const panel::HostCall& call) {
    using Kind = panel::HostCall::Kind;
    switch (call.kind) {
        case Kind::entry:
            return {.routine = "entryRoutine",
                    .arguments = {call.instance, call.reason, call.reserved}};
        case Kind::link:
            return {.routine = "link"};
        case Kind::moduleStart:
            return {.routine = "moduleStart"};
        case Kind::moduleStop:
            return {.routine = "moduleStop"};
        case Kind::gaugeRoutine: {
            RoutineCall routine{
                .routine = records::kGaugeRoutineNames[static_cast<unsigned>(call.routine)],
                .gaugeIndex = call.gauge};
            if (panel::takesValue(call.routine)) routine.arguments = {call.value};
            return routine;
        }
        case Kind::text:
            return {.routine = "textRoutine",
                    .gaugeIndex = call.gauge,
                    .argument = call.argument,
                    .fpuControlWord = call.x87.controlWord,
                    .fpuStatusWord = call.x87.statusWord};
    }
    return {.routine = "?"};
}

}  // namespace gaugehost::cli
