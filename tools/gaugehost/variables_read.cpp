#include "variables_read.h"

#include <algorithm>

#include "panel/panel_services.h"

namespace gaugehost::cli {

std::vector<std::uint32_t> variablesRead(panel::ModuleHost& module, unsigned gauge) {
    const records::GaugeView& view = module.recordsAtLoad().gauges[gauge];
    std::vector<std::uint32_t> ids;
    if (!view.text) return ids;
    for (const auto& source : view.elements[*view.text].sources) {
        if (source.varId != 0) ids.push_back(source.varId);
    }
    auto call = module.callText({.argument = std::nullopt,
                                 .fpuControlWord = machine::kDefaultFpuControlWord,
                                 .gauge = gauge,
                                 .fpuStatusWord = 0});
    if (call) {
        for (const panel::ServiceCall& service : call->services) {
            if (service.slot != panel::kVariableLookup || service.arguments.empty()) continue;
            if (auto id = module.readU32(service.arguments[0])) ids.push_back(*id);
        }
    }
    std::vector<std::uint32_t> unique;
    for (const std::uint32_t id : ids) {
        if (std::ranges::find(unique, id) == unique.end()) unique.push_back(id);
    }
    return unique;
}

}  // namespace gaugehost::cli
