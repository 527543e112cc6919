#pragma once
// The pieces of the benchmark report, each measured on the shipped modules: one for each gauge
// folder (catalog/gauge_catalog.h).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/gauge_catalog.h"
#include "emulated/emulated_module.h"

namespace bench {

// One line of the report: what, measured, goal, and a word on it.
struct Row {
    std::string what;
    std::string measured;
    std::string goal;
    std::string note;
};

std::filesystem::path distFile(const std::string& module);

// A shipped module loaded and linked in the emulated host, with the variables its folder gives
// for the bench; exits the report if it cannot be loaded.
std::unique_ptr<gaugehost::emulated::EmulatedModule> loadLinked(const std::string& module);
catalog::Variables benchVariables(const std::string& module);

std::vector<Row> instructionCountRows();  // per routine, against the fewest its work needs
std::vector<Row> moduleSizeRows();        // file size against the smallest PE32 holding it
std::vector<Row> callRateRows();          // text calls per second on each engine and its ceiling
std::vector<Row> toolInstructionRows();   // whole commands' instructions, callgrind's count
std::vector<Row> toolTimingRows();        // gaugehost inspect and render, wall time
std::vector<Row> serveLoadRows();         // gaugehost serve's frames with many clients at once

}  // namespace bench
