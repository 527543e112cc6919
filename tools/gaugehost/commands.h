#pragma once
// The tool's commands, each given its parsed options and where to print.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "outcome.h"
#include "values.h"

namespace gaugehost::cli {

struct InspectOptions {
    std::filesystem::path module;
    bool json = false;
};

// Where a module's code runs: in the emulated host, or natively in the runner (on this
// processor, or under QEMU where the kernel runs no 32-bit programs).
enum class Engine { emulated, native };

// Options shared by the commands that run a gauge.
struct RunOptions {
    std::filesystem::path module;
    std::vector<VariableSetting> variables;  // later settings of a variable win
    bool trace = false;
    std::uint16_t fpuControlWord = 0x027F;
    Engine engine = Engine::emulated;
};

struct RenderOptions {
    RunOptions run;
    std::filesystem::path output;
    std::uint32_t scale = 1;
};

struct PlayOptions {
    RunOptions run;
    std::optional<std::filesystem::path> scenario;  // default: the gauge's built-in one
    std::optional<std::filesystem::path> output;
    std::uint32_t scale = 1;
};

struct CompareOptions {
    std::filesystem::path module;
    std::uint32_t inputs = 100000;  // text calls per gauge
    std::uint64_t seed = 1;
};

Outcome<void> inspectCommand(const InspectOptions& options, std::ostream& out);
Outcome<void> compareCommand(const CompareOptions& options, std::ostream& out);
Outcome<void> runCommand(const RunOptions& options, std::ostream& out);
Outcome<void> renderCommand(const RenderOptions& options, std::ostream& out);
Outcome<void> playCommand(const PlayOptions& options, std::ostream& out);

}  // namespace gaugehost::cli
