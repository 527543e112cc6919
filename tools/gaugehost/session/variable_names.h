#pragma once
// The names the reports give a gauge's variables: the host's (variables/known_variables.h) and
// those a gauge folder adds in its variables.json, built into the tool, for the modules whose
// gauge has the folder's name.
//
// variables.json is an array of entries, each {"id": N, "name": "..."} with, as needed, "unit",
// "note" (what a unit does not say), "kind" ("quantity" or "selector") and the ordinary range,
// "min", "max" and "step". An entry for a variable the host knows replaces it for that gauge.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {

// `source` names the text in messages ("the variable names of gauge 'zephyr'").
Result<std::vector<variables::KnownVariable>> parseVariableNames(std::string_view text,
                                                                 const std::string& source);

// The host's names, with those of the gauge folder named `gaugeName` where it has any.
Result<variables::VariableNames> variableNamesFor(std::string_view gaugeName);

}  // namespace gaugehost::cli
