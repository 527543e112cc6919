#pragma once
// What every JSON document of the tool starts with (the version of its form, raised whenever a
// field changes meaning or goes away, and the command that made it), and the pieces every
// document shares. tools/gaugehost/gaugehost.schema.json describes them all.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "session/outcome.h"
#include "session/values.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {

// gaugehost.schema.json holds the same number (its formatVersion); the tests check each document
// against it.
inline constexpr int kJsonFormatVersion = 3;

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

// A host variable by its number, with what is known of it.
inline nlohmann::ordered_json variableJson(std::uint32_t id,
                                           const variables::VariableNames& names) {
    nlohmann::ordered_json item{{"variable", id}};
    addVariableNames(item, id, names);
    return item;
}

// A host variable by its number, with its value.
inline nlohmann::ordered_json variableValueJson(std::uint32_t id, double value) {
    nlohmann::ordered_json item{{"variable", id}};
    item.update(valueJson(value));
    return item;
}

// Stands in for the codes of a failure that has none: an error that stopped the command.
inline constexpr const char* kErrorCode = "error";

// How a command, or a frame of one, came out: whether it passed, the exit status it ends with,
// the stable codes of what failed, and the message it prints on stderr (null when it passed).
inline nlohmann::ordered_json verdictJson(const Outcome<void>& verdict) {
    using json = nlohmann::ordered_json;
    if (verdict) {
        return {{"passed", true},
                {"exitStatus", kExitOk},
                {"codes", json::array()},
                {"message", nullptr}};
    }
    const Failure& failure = verdict.error();
    json codes = json::array();
    for (const std::string& code : failure.codes) {
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    if (codes.empty()) codes.push_back(kErrorCode);
    return {{"passed", false},
            {"exitStatus", failure.status},
            {"codes", std::move(codes)},
            {"message", failure.message}};
}

// The engine that ran a module's code, and what confined it where it ran natively.
inline void addEngineJson(nlohmann::ordered_json& document, const std::string& engine,
                          const std::string& enginePath, const std::string& confinement,
                          const std::vector<std::string>& loaderDifferences) {
    document["engine"] = engine;
    if (!enginePath.empty()) document["enginePath"] = enginePath;
    if (!confinement.empty()) document["confinement"] = confinement;
    if (!loaderDifferences.empty()) document["loaderDifferences"] = loaderDifferences;
}

// Text from a module may hold any bytes: what is not UTF-8 is replaced rather than thrown on.
inline void printJson(const nlohmann::ordered_json& document, std::ostream& out) {
    out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace gaugehost::cli
