#pragma once
// A call the host makes into a module's code as the JSON reports list it: the routine, the gauge
// it belongs to and what it is given. The text reports name calls in words of their own.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

inline RoutineCall entryRoutineCall(std::uint32_t instance, std::uint32_t reason,
                                    std::uint32_t reserved) {
    return {.routine = "entryRoutine", .arguments = {instance, reason, reserved}};
}

// moduleStart or moduleStop, which take nothing.
inline RoutineCall moduleRoutineCall(std::string routine) {
    return {.routine = std::move(routine)};
}

// Of the gauge routines only gaugeInstall and gaugeGenerate take the value.
inline RoutineCall gaugeRoutineCall(panel::GaugeRoutine routine, std::uint32_t value,
                                    unsigned gauge) {
    const bool takesValue =
        routine == panel::GaugeRoutine::install || routine == panel::GaugeRoutine::generate;
    RoutineCall call{.routine = records::kGaugeRoutineNames[static_cast<unsigned>(routine)],
                     .gaugeIndex = gauge};
    if (takesValue) call.arguments = {value};
    return call;
}

inline RoutineCall textRoutineCall(unsigned gauge, std::optional<double> argument,
                                   std::uint16_t fpuControlWord, std::uint16_t fpuStatusWord = 0) {
    return {.routine = "textRoutine",
            .gaugeIndex = gauge,
            .argument = argument,
            .fpuControlWord = fpuControlWord,
            .fpuStatusWord = fpuStatusWord};
}

}  // namespace gaugehost::cli
