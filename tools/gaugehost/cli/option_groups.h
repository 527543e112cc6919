#pragma once
// Options that several subcommands share, each group added to a subcommand by one function and
// read back by its partner; and the checks every subcommand's options go through. The options
// are kept as typed (Raw...) until CLI11 is done, then turned into typed options, every problem
// a usage failure naming the option.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "session/outcome.h"

namespace CLI {
class App;
}

namespace gaugehost::cli {

// --engine and --without-landlock.
struct RawEngine {
    std::string engine;
    bool withoutLandlock = false;
};
// `offersEmulated`: the emulated engine is one of the choices (run, render, play), not only
// the engine the chosen one is compared with (compare).
void addEngineOptions(CLI::App& command, RawEngine& raw, bool offersEmulated,
                      const std::string& help);
Outcome<EngineOptions> engineOptions(const RawEngine& raw, bool offersEmulated);

// --var N=VALUE, as often as wanted.
void addVariableOptions(CLI::App& command, std::vector<std::string>& settings);
Outcome<std::vector<VariableSetting>> variableSettings(const std::vector<std::string>& settings);

// What run, render and play take alike: the module, the variables, the engine and the rest of
// RunOptions.
struct RawRun {
    std::string module;
    std::vector<std::string> variables;
    bool trace = false;
    std::string fpuControlWord;  // empty: the default
    RawEngine engine{.engine = "emulated"};
    std::string gauge;
    bool json = false;
    bool strict = false;
};
// `json`: the subcommand offers --json.
void addRunOptions(CLI::App& command, RawRun& raw, bool json);
Outcome<RunOptions> runOptions(const RawRun& raw, const CLI::App& command);

// --expect, --diff and --max-diff-pixels.
struct RawPictureCheck {
    std::string expected, diff, maxDiffPixels;
};
void addPictureCheckOptions(CLI::App& command, RawPictureCheck& raw);
// Nothing without --expect (with a warning for each of the others given); --diff may overwrite
// neither the expected picture nor `output`.
Outcome<std::optional<PictureExpectation>> pictureExpectation(
    const RawPictureCheck& raw, const std::optional<std::filesystem::path>& output,
    std::vector<std::string>& warnings);

// --scale K, by which render and play enlarge their pictures; 1 when not given.
void addScaleOption(CLI::App& command, std::string& scale);
Outcome<std::uint32_t> scaleOption(const std::string& text);

// Two names of one file: the same file already (through a link too), or the same path.
bool sameFile(const std::filesystem::path& one, const std::filesystem::path& other);

// " (see gaugehost help run)", or of the tool's help without a command, for usage failures.
std::string seeHelp(const CLI::App* command);
// A whole number from `min` to `max` given to `option`.
Outcome<std::uint64_t> wholeOption(const std::string& option, const std::string& text,
                                   std::uint64_t min, std::uint64_t max);
// The subcommand's MODULE.gau operand, which it must be given.
Outcome<std::filesystem::path> requiredModule(const std::string& module, const CLI::App& command);

}  // namespace gaugehost::cli
