#pragma once
// Files built into the tool (embed_files.cmake writes their arrays): the gauges' built-in
// scenarios and their names for their variables here, and the page of `serve` (serve_page.h).

#include <span>

#include "common/embedded_file.h"

namespace gaugehost::cli {

// Each gauge folder's scenario.csv, named by the folder (the gauge's name).
std::span<const EmbeddedFile> embeddedScenarios();
// Each gauge folder's variables.json, named by the folder.
std::span<const EmbeddedFile> embeddedVariableNames();

}  // namespace gaugehost::cli
