// Instructions executed inside the module per call, counted by the emulated machine.
//
// The fewest each routine's work needs, derived by hand:
//   plain gauge routine: read the services pointer, push the root element, call its slot,
//     return: 4; gaugeQuery also reads elementRoots from the header: 5; install and generate
//     also push their value: 5.
//   corvan install: elementsInstall without the return (4), then read imageInfo, add 4, push
//     it, push the header, push the list, read the services pointer, call (7), then push,
//     push, read, call (4), return (1): 16. corvan release: 4 + 3 + 1 = 8.
//   readoutText: save the caller's x87 environment, set the control word, load, duplicate,
//     store the integer, store the 80-bit copy, restore the environment (7); push the number,
//     the format and the buffer, call wsprintfA (4); reserve the frame, release it together
//     with wsprintfA's arguments (2); load the result, return (2): 15.
//   clearanceText: the lookup (3); save, set, load, scale, store, load, subtract, store (8);
//     load the selector, test, fetch the flags, pop, test, branch (6); feet: load the factor,
//     multiply, load the scale, multiply, store (5); truncate as readoutText does (6); the
//     print (4); frame (2); load, return (2): 36 in feet, 31 in metres.

#include <cstdio>

#include "bench_report.h"
#include "panel/gauge_module.h"

namespace bench {

namespace {

using gaugehost::panel::GaugeRoutine;

Row countRow(const std::string& what, std::uint64_t measured, unsigned fewest, unsigned goal) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu (fewest %u)", static_cast<unsigned long long>(measured),
                  fewest);
    std::string note = measured <= goal ? "met" : "missed by " + std::to_string(measured - goal);
    return {what, text, "<= " + std::to_string(goal), note};
}

}  // namespace

std::vector<Row> instructionCountRows() {
    std::vector<Row> rows;
    struct Expectation {
        GaugeRoutine routine;
        const char* name;
        unsigned fewest;
    };
    for (const std::string module : {"tolvane", "corvan"}) {
        auto gauge = loadLinked(module);
        const bool mouseAreas = module == "corvan";
        const Expectation routines[] = {
            {GaugeRoutine::query, "gaugeQuery", 5},
            {GaugeRoutine::install, "gaugeInstall", mouseAreas ? 16u : 5u},
            {GaugeRoutine::initialize, "gaugeInitialize", 4},
            {GaugeRoutine::update, "gaugeUpdate", 4},
            {GaugeRoutine::generate, "gaugeGenerate", 5},
            {GaugeRoutine::draw, "gaugeDraw", 4},
            {GaugeRoutine::release, "gaugeRelease", mouseAreas ? 8u : 4u},
        };
        for (const auto& r : routines) {
            auto call = gauge->callGaugeRoutine(r.routine, 0);
            // The goal of 6 is for a plain routine; the mouse-area forms make three calls.
            const bool threeCalls = mouseAreas && (r.routine == GaugeRoutine::install ||
                                                   r.routine == GaugeRoutine::release);
            rows.push_back(
                countRow(module + " " + r.name, call ? call->instructions : 0, r.fewest, 6));
            if (threeCalls) {
                rows.back().goal = "";
                rows.back().note = "mouse-area form: three service calls, no goal";
            }
        }
        if (module == "tolvane") {
            gauge->variables()[86] = -2147483648.0;
            auto call = gauge->callText();
            rows.push_back(
                countRow("tolvane readoutText", call ? call->call.instructions : 0, 15, 30));
        } else {
            gauge->variables()[73] = 150.0;
            gauge->variables()[2] = 12800.0;
            for (double unit : {0.0, 1.0}) {
                gauge->variables()[335] = unit;
                auto call = gauge->callText();
                rows.push_back(countRow(
                    unit == 0.0 ? "corvan clearanceText (feet)" : "corvan clearanceText (metres)",
                    call ? call->call.instructions : 0, unit == 0.0 ? 36 : 31, 60));
            }
        }
    }
    return rows;
}

}  // namespace bench
