#pragma once
// The host variables a gauge reads: those its text element's sources name, and those its text
// routine fetches through variableLookup, which no record lists and which are found by watching
// one call.

#include <cstdint>
#include <vector>

#include "panel/module_host.h"

namespace gaugehost::cli {

// The sources' variables first, in element order, then those fetched, each once. Makes one
// text call of `gauge` with the variables as they are; its service calls stay in the module's
// record for the caller to take.
std::vector<std::uint32_t> variablesRead(panel::ModuleHost& module, unsigned gauge);

}  // namespace gaugehost::cli
