// Instructions executed inside the module per call, counted by the emulated machine, for every
// gauge whose folder gives its counts: each routine against the fewest its work needs. The
// fewest counts, derived by hand, are in each gauge folder's expectations.json (bench), each
// with its derivation.

#include <cstdio>

#include "bench_report.h"
#include "catalog/gauge_catalog.h"
#include "emulated/emulated_module.h"

namespace bench {

namespace {

using gaugehost::panel::GaugeRoutine;

Row countRow(const std::string& what, std::uint64_t measured,
             const catalog::InstructionCount& count) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu (fewest %u)", static_cast<unsigned long long>(measured),
                  count.fewest);
    if (!count.goal) return {what, text, "", count.note};
    const unsigned goal = *count.goal;
    std::string note = measured <= goal ? "met" : "missed by " + std::to_string(measured - goal);
    return {what, text, "<= " + std::to_string(goal), note};
}

}  // namespace

std::vector<Row> instructionCountRows() {
    std::vector<Row> rows;
    for (const catalog::Gauge& gauge : catalog::gauges()) {
        if (!gauge.problem.empty()) {
            rows.push_back({gauge.name + " instructions", "-", "", gauge.problem});
            continue;
        }
        if (!gauge.bench) continue;
        auto module = loadLinked(gauge.name);
        for (std::size_t i = 0; i < gauge.bench->routines.size(); ++i) {
            const auto& count = gauge.bench->routines[i];
            if (!count) continue;
            auto call = module->callGaugeRoutine(static_cast<GaugeRoutine>(i), 0);
            rows.push_back(countRow(gauge.name + " " + catalog::kRoutineNames[i],
                                    call ? call->instructions : 0, *count));
        }
        for (const catalog::TextCount& text : gauge.bench->text) {
            module->variables() = text.variables;
            auto call = module->callText();
            rows.push_back(countRow(gauge.name + " " + text.label,
                                    call ? call->call.instructions : 0, text.count));
        }
    }
    return rows;
}

}  // namespace bench
