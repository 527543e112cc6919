#pragma once
// The subcommands on gaugehost's command line, each with its options as typed and a pair of
// functions: one that adds the subcommand, its options and its help to the tool's CLI11 app, and
// one that turns what was typed into the command's options once CLI11 is done.

#include <string>
#include <vector>

#include "cli/option_groups.h"
#include "commands/commands.h"
#include "session/outcome.h"

namespace CLI {
class App;
}

namespace gaugehost::cli {

struct RawInspect {
    std::vector<std::string> modules;
    bool json = false;
    bool findingsOnly = false;
    bool summary = false;
    bool disassemble = false;
    std::string syntax = "att";
    std::string gauge;
};
CLI::App* addInspectSubcommand(CLI::App& app, RawInspect& raw);
Outcome<InspectOptions> inspectOptions(const RawInspect& raw, const CLI::App& command);

// run takes the options run, render and play share, read back by runOptions.
CLI::App* addRunSubcommand(CLI::App& app, RawRun& raw);

struct RawRender {
    RawRun run;
    std::string output, scale;
    RawPictureCheck check;
};
CLI::App* addRenderSubcommand(CLI::App& app, RawRender& raw);
// `warnings`: options given that do nothing.
Outcome<RenderOptions> renderOptions(const RawRender& raw, const CLI::App& command,
                                     std::vector<std::string>& warnings);

struct RawPlay {
    RawRun run;
    std::string scenario, output, scale, columns, junit;
    bool csv = false;
    bool sweep = false;
    bool keepGoing = false;
    bool update = false;
    bool labels = false;
    RawPictureCheck check;
};
CLI::App* addPlaySubcommand(CLI::App& app, RawPlay& raw);
Outcome<PlayOptions> playOptions(const RawPlay& raw, const CLI::App& command,
                                 std::vector<std::string>& warnings);

struct RawCompare {
    std::string module, scenario, inputs, seed, maxListed;
    RawEngine engine{.engine = "native"};
    bool json = false;
};
CLI::App* addCompareSubcommand(CLI::App& app, RawCompare& raw);
Outcome<CompareOptions> compareOptions(const RawCompare& raw, const CLI::App& command);

struct RawDiff {
    std::string module, other;  // A.gau and B.gau
    std::string scenario;
    bool sweep = false;
    std::string gauge;
    bool json = false;
};
CLI::App* addDiffSubcommand(CLI::App& app, RawDiff& raw);
Outcome<DiffOptions> diffOptions(const RawDiff& raw, const CLI::App& command);

struct RawServe {
    std::vector<std::string> modules;
    std::string scenario;
    std::string port;
    std::string host;
    RawEngine engine{.engine = "emulated"};
    bool strict = false;
    bool open = false;
};
CLI::App* addServeSubcommand(CLI::App& app, RawServe& raw);
Outcome<ServeOptions> serveOptions(const RawServe& raw, const CLI::App& command);

}  // namespace gaugehost::cli
