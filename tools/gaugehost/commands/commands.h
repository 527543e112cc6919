#pragma once
// The tool's commands, each given its parsed options and where to print.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "contract/registers.h"
#include "reports/expected_picture.h"
#include "reports/routine_code.h"
#include "session/engine_options.h"
#include "session/outcome.h"
#include "session/values.h"

namespace gaugehost::cli {

struct InspectOptions {
    std::vector<std::filesystem::path> modules;
    bool json = false;
    bool findingsOnly = false;  // the findings and the verdict, no listing
    bool summary = false;       // the one-screen summary in place of the listing
    bool disassemble = false;   // the routines decoded in place of the listing
    AsmSyntax syntax = AsmSyntax::att;
    std::optional<std::string> gauge;  // only this gauge's records and routines
};

// Options shared by the commands that run a gauge.
struct RunOptions {
    std::filesystem::path module;
    std::vector<VariableSetting> variables;  // later settings of a variable win
    bool trace = false;
    std::uint16_t fpuControlWord = contract::kDefaultFpuControlWord;
    EngineOptions engine;
    std::optional<std::string> gauge;  // default: the module's first
    bool json = false;
    bool strict = false;  // every warning is the command's failure
};

struct RenderOptions {
    RunOptions run;
    // "-": standard output, the report going to standard error. Nothing: the picture is only
    // checked against `expect`.
    std::optional<std::filesystem::path> output;
    std::uint32_t scale = 1;
    std::optional<PictureExpectation> expect;
};

enum class TableFormat { text, json, csv };

struct PlayOptions {
    RunOptions run;
    std::optional<std::filesystem::path> scenario;  // default: the gauge's built-in one; "-": stdin
    std::optional<std::filesystem::path> output;    // "-" as for render
    std::uint32_t scale = 1;
    std::optional<std::uint32_t> columns;  // frames per row of the strip; default: all in one
    TableFormat format = TableFormat::text;
    std::optional<PictureExpectation> expect;  // the strip checked against a picture
    bool sweep = false;      // each variable the gauge reads across its range, not a scenario
    bool keepGoing = false;  // play on past a frame that fails; report every failure at the end
    bool labels = false;     // each frame of the strip over its label
    std::optional<std::filesystem::path> junit;  // the checks as a JUnit XML report
    // The scenario's expect column and the --expect picture rewritten to what was shown.
    bool update = false;
};

struct CompareOptions {
    std::filesystem::path module;
    EngineOptions native{.engine = Engine::native};  // the engine compared with the emulated one
    // The frames to compare, exactly, in place of the inputs below.
    std::optional<std::filesystem::path> scenario;
    std::uint32_t inputs = 100000;  // random text calls per gauge, after the chosen ones
    std::uint64_t seed = 1;
    std::uint32_t maxListed = 10;  // calls that did not agree, listed each with its answers
    bool json = false;
};

struct DiffOptions {
    std::filesystem::path a, b;
    // The frames whose texts are compared; default: the built-in scenario of A's gauge, else a
    // sweep. "-": stdin.
    std::optional<std::filesystem::path> scenario;
    bool sweep = false;                // each variable either gauge reads across its range
    std::optional<std::string> gauge;  // default: each module's first
    bool json = false;
};

struct ServeOptions {
    std::vector<std::filesystem::path> modules;     // module files, or folders of them
    std::optional<std::filesystem::path> scenario;  // loaded in every view at start
    std::uint16_t port = 8098;                      // 0: any free port
    std::string host = "127.0.0.1";
    bool strict = false;  // warnings refuse the request, or keep the module from loading
    bool open = false;    // the page opened in the default browser
    EngineOptions engine{.engine = Engine::emulated};  // where the module's code runs
};

// Where a command prints: its report, and warnings (standard error).
struct Streams {
    std::ostream& out;
    std::ostream& err;
    bool outIsTerminal = false;  // where nothing a module wrote may be printed raw
};

Outcome<void> inspectCommand(const InspectOptions& options, Streams streams);
Outcome<void> compareCommand(const CompareOptions& options, Streams streams);
// Exit status 1 when the modules differ.
Outcome<void> diffCommand(const DiffOptions& options, Streams streams);
Outcome<void> runCommand(const RunOptions& options, Streams streams);
Outcome<void> renderCommand(const RenderOptions& options, Streams streams);
Outcome<void> playCommand(const PlayOptions& options, Streams streams);
// Serves until SIGINT or SIGTERM (serve.cpp).
Outcome<void> serveCommand(const ServeOptions& options, Streams streams);

}  // namespace gaugehost::cli
