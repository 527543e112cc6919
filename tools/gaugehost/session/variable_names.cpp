/*
 * Reads a gauge folder's variables.json text into KnownVariable entries and looks up the embedded
 * file for a gauge. parseVariableNames walks the JSON array and hands each entry to readEntry,
 * which checks its keys, id, text fields, kind and range through textField and numberField. It
 * then rejects a second entry with the same id. Every message starts with the source and the
 * entry's place, so a failure points at one entry.
 */
#include "session/variable_names.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "common/printable.h"
#include "session/embedded_file.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::json;
using variables::KnownVariable;

constexpr std::size_t kMaxText = 64;

// An absent key gives an empty string, so a caller that needs the field must test for emptiness,
// as the name check does. Any byte outside 0x20 to 0x7E fails, whether char is signed or not, so
// UTF-8 text is refused.
Result<std::string> textField(const json& entry, const char* key, const std::string& where) {
    if (!entry.contains(key)) return std::string();
    const json& value = entry[key];
    if (!value.is_string()) return fail(where + ": '" + key + "' is not a string");
    const std::string text = value.get<std::string>();
    const bool ascii = std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7F; });
    if (text.size() > kMaxText || !ascii) {
        return fail(where + ": '" + key + "' must be at most " + std::to_string(kMaxText) +
                    " printable ASCII characters");
    }
    return text;
}

// An absent key gives `fallback`; integers and floats alike are converted to double.
Result<double> numberField(const json& entry, const char* key, double fallback,
                           const std::string& where) {
    if (!entry.contains(key)) return fallback;
    if (!entry[key].is_number()) return fail(where + ": '" + key + "' is not a number");
    return entry[key].get<double>();
}

Result<KnownVariable> readEntry(const json& entry, const std::string& where) {
    if (!entry.is_object()) return fail(where + ": not an object");
    // Keys are checked before any value, so a misspelt key such as "units" is reported rather than
    // silently ignored.
    for (const auto& [key, value] : entry.items()) {
        static constexpr std::string_view kKeys[] = {"id",   "name", "unit", "note",
                                                     "kind", "min",  "max",  "step"};
        if (std::ranges::find(kKeys, key) == std::end(kKeys)) {
            return fail(where + ": unknown key '" + printable(key) + "'");
        }
    }
    KnownVariable variable;
    // A missing id becomes a null value and fails the same check as -1, 2.5 or 4294967296.
    const json& id = entry.contains("id") ? entry["id"] : json();
    if (!id.is_number_unsigned() || id.get<std::uint64_t>() > UINT32_MAX) {
        return fail(where + ": 'id' must be a variable number, 0 to 4294967295");
    }
    variable.id = id.get<std::uint32_t>();
    // Later messages name the variable too: "src: entry 3 (variable 73): 'name' is required".
    const std::string of = where + " (variable " + std::to_string(variable.id) + ")";
    auto name = textField(entry, "name", of);
    if (!name) return passOn(name);
    if (name->empty()) return fail(of + ": 'name' is required");
    variable.name = *name;
    auto unit = textField(entry, "unit", of);
    if (!unit) return passOn(unit);
    variable.unit = *unit;
    auto note = textField(entry, "note", of);
    if (!note) return passOn(note);
    variable.note = *note;
    auto kind = textField(entry, "kind", of);
    if (!kind) return passOn(kind);
    // An absent kind or "quantity" leaves the default kind of KnownVariable in place.
    if (*kind == "selector") {
        variable.kind = variables::VariableKind::selector;
    } else if (!kind->empty() && *kind != "quantity") {
        return fail(of + ": 'kind' must be \"quantity\" or \"selector\"");
    }
    // A default VariableRange supplies each bound the entry leaves out.
    const variables::VariableRange fallback;
    auto min = numberField(entry, "min", fallback.min, of);
    if (!min) return passOn(min);
    auto max = numberField(entry, "max", fallback.max, of);
    if (!max) return passOn(max);
    auto step = numberField(entry, "step", fallback.step, of);
    if (!step) return passOn(step);
    // The negated comparisons reject min equal to max and a zero step. The finiteness test rejects
    // spans that overflow, such as min -1e308 with max 1e308, whose difference is infinite.
    if (!(*min < *max) || !(*step > 0) || !std::isfinite(*max - *min)) {
        return fail(of + ": the range needs min below max and a step above 0");
    }
    variable.range = {.min = *min, .max = *max, .step = *step};
    return variable;
}

}  // namespace

Result<std::vector<KnownVariable>> parseVariableNames(std::string_view text,
                                                      const std::string& source) {
    // With exceptions off, malformed JSON yields a discarded value instead of throwing.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) return fail(source + ": not JSON");
    if (!document.is_array()) return fail(source + ": not an array of variables");
    std::vector<KnownVariable> names;
    for (std::size_t i = 0; i < document.size(); ++i) {
        // Entries are numbered from 1 in messages.
        auto entry = readEntry(document[i], source + ": entry " + std::to_string(i + 1));
        if (!entry) return passOn(entry);
        // A repeated id fails the whole file rather than letting one entry override another.
        if (std::ranges::find(names, entry->id, &KnownVariable::id) != names.end()) {
            return fail(source + ": variable " + std::to_string(entry->id) + " named twice");
        }
        names.push_back(std::move(*entry));
    }
    return names;
}

// The first embedded file whose name equals `gaugeName` is used. A parse error in it is returned
// rather than skipped. With no match, the result is a default VariableNames with no gauge entries.
Result<variables::VariableNames> variableNamesFor(std::string_view gaugeName) {
    for (const EmbeddedFile& file : embeddedVariableNames()) {
        if (file.name != gaugeName) continue;
        auto own = parseVariableNames(file.bytes,
                                      "the variable names of gauge '" + printable(gaugeName) + "'");
        if (!own) return passOn(own);
        return variables::VariableNames(std::move(*own));
    }
    return variables::VariableNames();
}

}  // namespace gaugehost::cli
