#pragma once
// The host variables a gauge reads: those its text element's sources name, and those its text
// routine fetches through variableLookup, which no record lists and which are found by watching
// one call.

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "panel/module_host.h"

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

}  // namespace gaugehost::cli
