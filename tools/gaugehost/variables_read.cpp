/*
 * Collects the variables a gauge reads from its text element's sources and from the first argument
 * of each variableLookup service call made during one text call. It then keeps each id once, in
 * first-seen order.
 */
#include "variables_read.h"

#include <algorithm>

#include "panel/panel_services.h"

namespace gaugehost::cli {

VariablesRead variablesRead(panel::ModuleHost& module, unsigned gauge) {
    const records::GaugeView& view = module.recordsAtLoad().gauges[gauge];
    VariablesRead read;
    if (!view.text) return read;
    std::vector<std::uint32_t> ids;
    for (const auto& source : view.elements[*view.text].sources) {
        if (source.varId != 0) ids.push_back(source.varId);
    }
    read.call = module.callText({.argument = std::nullopt,
                                 .fpuControlWord = machine::kDefaultFpuControlWord,
                                 .gauge = gauge,
                                 .fpuStatusWord = 0});
    if (read.call) {
        for (const panel::ServiceCall& service : read.call->services) {
            if (service.slot != panel::kVariableLookup || service.arguments.empty()) continue;
            // The u32 is read at the argument's own address; an address that cannot be read is
            // skipped.
            if (auto id = module.readU32(service.arguments[0])) ids.push_back(*id);
        }
    }
    // Duplicates are removed only after gathering, so source ids stay ahead of fetched ones in
    // element order.
    for (const std::uint32_t id : ids) {
        if (std::ranges::find(read.ids, id) == read.ids.end()) read.ids.push_back(id);
    }
    return read;
}

}  // namespace gaugehost::cli
