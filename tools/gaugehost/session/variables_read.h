#pragma once
// The host variables a gauge reads: those its text element's sources name, and those its
// routines fetch through variableLookup, which no record lists and which are found by watching
// calls. And the warning for variables a user sets that the gauge does not read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "panel/module_host.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {

struct VariablesRead {
    // The sources' variables first, in element order, then those fetched, each once.
    std::vector<std::uint32_t> ids;
    // The text call that found those fetched; when it failed, `ids` holds the sources' only.
    Result<panel::TextCall> call = std::unexpected(Error{"no text element"});
};

// Makes one text call of `gauge` with the variables as they are; its service calls stay in the
// module's record for the caller to take.
VariablesRead variablesRead(panel::ModuleHost& module, unsigned gauge);

// The variable a variableLookup call fetched: the varId of the binding it named, as the module's
// memory holds it now. Nothing for another service, or a binding that cannot be read.
std::optional<std::uint32_t> variableFetched(panel::ModuleHost& module,
                                             const contract::ServiceCall& service);

// The variables the gauge's text element's sources name, then those `fetched`, each once.
std::vector<std::uint32_t> variablesRead(const records::GaugeView& gauge,
                                         std::span<const std::uint32_t> fetched);

// A variable the user set, and how: "--var 37", "scenario column 37".
struct VariableGiven {
    std::uint32_t id;
    std::string how;
};

// One line naming each variable given that the gauge does not read, and those it reads, by
// name where known; nothing when it reads them all. `gauge` names the gauge: "m.gau: gauge 'g'".
std::optional<std::string> unreadVariablesWarning(const std::string& gauge,
                                                  std::span<const std::uint32_t> read,
                                                  std::span<const VariableGiven> given,
                                                  const variables::VariableNames& names);

}  // namespace gaugehost::cli
