#pragma once
// What every JSON document of the tool starts with: which command made it and the version of
// its form, raised whenever a field changes meaning or goes away (added fields keep it).

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "outcome.h"
#include "values.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {

inline constexpr int kJsonFormatVersion = 2;

inline nlohmann::ordered_json jsonDocument(const std::string& command) {
    return {{"formatVersion", kJsonFormatVersion}, {"command", command}};
}

// A 64-bit float as a number, with its shortest text and its bits. JSON has no NaN or infinity:
// those are null, the bits say which.
inline nlohmann::ordered_json valueJson(double value) {
    using json = nlohmann::ordered_json;
    return {{"value", std::isfinite(value) ? json(value) : json(nullptr)},
            {"text", formatValue(value)},
            {"bits", formatBits(value)}};
}

// What is known of host variable `id`, added to a JSON item: its `name`, `unit` and `note`, each
// null where not known, and its `label` as the text reports show it ("73 height (m)", "37").
template <class Json>
void addVariableNames(Json& item, std::uint32_t id, const variables::VariableNames& names) {
    const variables::KnownVariable* known = names.find(id);
    const auto text = [](const std::string& value) { return value.empty() ? Json() : Json(value); };
    item["label"] = names.label(id);
    item["name"] = known ? text(known->name) : Json();
    item["unit"] = known ? text(known->unit) : Json();
    item["note"] = known ? text(known->note) : Json();
}

// "ok", or what went wrong: a failed check or another failure, and its message.
inline nlohmann::ordered_json verdictJson(const Outcome<void>& verdict) {
    if (verdict) return "ok";
    return {{"code", verdict.error().status == kExitCheckFailed ? "check-failed" : "failed"},
            {"message", verdict.error().message}};
}

// The engine that ran a module's code, and what confined it where it ran natively.
inline void addEngineJson(nlohmann::ordered_json& document, const std::string& engine,
                          const std::string& confinement) {
    document["engine"] = engine;
    if (!confinement.empty()) document["confinement"] = confinement;
}

// Text from a module may hold any bytes: what is not UTF-8 is replaced rather than thrown on.
inline void printJson(const nlohmann::ordered_json& document, std::ostream& out) {
    out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace gaugehost::cli
