/*
 * Finds the host variables a gauge reads and warns about variables the user set that it does not
 * read. variablesRead(module, gauge) makes one text call, turns each variableLookup service call
 * into an id through variableFetched, and merges these after the ids its text element's sources
 * name. unreadVariablesWarning then checks the user's settings against that list and names it
 * using `names`.
 */
#include "session/variables_read.h"

#include <algorithm>

#include "contract/panel_services.h"
#include "records/record_layout.h"

namespace gaugehost::cli {

namespace {

// A linear search keeps the first-seen order, which the reports rely on.
void addOnce(std::vector<std::uint32_t>& ids, std::uint32_t id) {
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
}

// "a", "a or b", "a, b or c".
std::string listed(const std::vector<std::string>& items, const std::string& conjunction) {
    // For {"a", "b", "c"} with "or": i=1 adds ", " and i=2 adds " or ", giving "a, b or c". No
    // items give "".
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? " " + conjunction + " " : ", ";
        out += items[i];
    }
    return out;
}

}  // namespace

std::optional<std::uint32_t> variableFetched(panel::ModuleHost& module,
                                             const contract::ServiceCall& service) {
    // Only the first argument is used, as the address of the binding record.
    if (service.slot != contract::kVariableLookup || service.arguments.empty()) return std::nullopt;
    auto id = module.readU32(service.arguments[0] + records::layout::kBindingVarId);
    if (!id) return std::nullopt;
    return *id;
}

std::vector<std::uint32_t> variablesRead(const records::GaugeView& gauge,
                                         std::span<const std::uint32_t> fetched) {
    std::vector<std::uint32_t> ids;
    if (gauge.text) {
        for (const auto& source : gauge.elements[*gauge.text].sources) {
            // Sources with varId 0 are skipped.
            if (source.varId != 0) addOnce(ids, source.varId);
        }
    }
    // Fetched ids come after the sources, so an id a source already names keeps its source
    // position.
    for (const std::uint32_t id : fetched) addOnce(ids, id);
    return ids;
}

VariablesRead variablesRead(panel::ModuleHost& module, unsigned gauge) {
    const records::GaugeView& view = module.recordsAtLoad().gauges[gauge];
    VariablesRead read;
    // Without a text element, `ids` stays empty and `call` keeps its default "no text element"
    // error.
    if (!view.text) return read;
    read.call = module.callText({.argument = std::nullopt, .x87 = {}, .gauge = gauge});
    std::vector<std::uint32_t> fetched;
    // A failed call adds nothing fetched, and the sources' ids are still returned.
    if (read.call) {
        for (const contract::ServiceCall& service : read.call->services) {
            if (auto id = variableFetched(module, service)) fetched.push_back(*id);
        }
    }
    read.ids = variablesRead(view, fetched);
    return read;
}

std::optional<std::string> unreadVariablesWarning(const std::string& gauge,
                                                  std::span<const std::uint32_t> read,
                                                  std::span<const VariableGiven> given,
                                                  const variables::VariableNames& names) {
    std::vector<std::string> unread;
    for (const VariableGiven& variable : given) {
        if (std::ranges::find(read, variable.id) != read.end()) continue;
        const std::string description = names.description(variable.id);
        // A variable with no description is shown by `how` alone, e.g. "--var 37".
        unread.push_back(variable.how + (description.empty() ? "" : " " + description));
    }
    if (unread.empty()) return std::nullopt;
    // A module may read thousands: the line names the first few.
    constexpr std::size_t kMaxNamed = 16;
    std::vector<std::string> reads;
    // With 20 ids read, the first 16 are labelled and "4 more" follows.
    for (std::size_t i = 0; i < read.size() && i < kMaxNamed; ++i) {
        reads.push_back(names.label(read[i]));
    }
    if (read.size() > kMaxNamed) {
        reads.push_back(std::to_string(read.size() - kMaxNamed) + " more");
    }
    // With nothing read: "m.gau: gauge 'g' does not read --var 37; it reads no variable".
    return gauge + " does not read " + listed(unread, "or") + "; it reads " +
           (reads.empty() ? std::string("no variable") : listed(reads, "and"));
}

}  // namespace gaugehost::cli
