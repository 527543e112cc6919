// gaugehost diff on the command line.
#include <CLI/CLI.hpp>

#include "cli/command_synopsis.h"
#include "cli/subcommands.h"

namespace gaugehost::cli {

// Registers diff on app and binds each operand and flag to a field of raw, which CLI11 fills while
// it parses. The three positional options are filled in the order they are declared: the first
// bare argument goes to raw.module, the second to raw.other, and the third to raw.scenario. The
// returned subcommand is what diffOptions takes as command.
CLI::App* addDiffSubcommand(CLI::App& app, RawDiff& raw) {
    CLI::App* diff = app.add_subcommand(
        "diff", "Show how two modules differ: records, routines and the texts they show");
    diff->add_option("A.gau", raw.module, "The module compared from");
    diff->add_option("B.gau", raw.other, "The module compared with");
    diff->add_option("SCENARIO.csv", raw.scenario,
                     "The frames whose texts are compared (play's format); - for stdin");
    diff->add_flag("--sweep", raw.sweep,
                   "Compare the texts over each variable either gauge reads, swept");
    diff->add_option("--gauge", raw.gauge, "The gauge of each module, by name (default: the first)")
        ->type_name("NAME");
    diff->add_flag("--json", raw.json, "Print one JSON document instead");
    diff->footer(
        "Compares A.gau with B.gau: every record by its label, field by field (a pointer by\n"
        "the record it points to, so that records that moved compare the same); every\n"
        "routine as inspect --disassemble finds it, by its name (a routine only called, by\n"
        "its caller and which of its calls), its bytes and then its instructions with the\n"
        "addresses they name written as names and the data they read from the module as its\n"
        "value, so that code that only moved is told from code that changed, and a changed\n"
        "constant or string is found in the code that reads it; and the texts both show over\n"
        "the same frames, played on the emulated host: the built-in scenario of A's gauge\n"
        "(else a sweep), SCENARIO.csv's frames, or with --sweep each variable either gauge\n"
        "reads swept as play --sweep sweeps it. A frame that faults shows its fault.\n\n"
        "Exit status: 0 the modules are the same in all three; 1 they differ (the last line,\n"
        "on standard error, counts what differs); 2 bad usage, or a file that cannot be read\n"
        "or loaded.");
    return diff;
}

// Both modules are checked here rather than marked required in CLI11. A missing one gives a usage
// failure whose message ends with seeHelp's hint for this subcommand.
Outcome<DiffOptions> diffOptions(const RawDiff& raw, const CLI::App& command) {
    if (raw.module.empty() || raw.other.empty()) {
        return usageFailure("diff: A.gau and B.gau are required" + seeHelp(&command));
    }
    DiffOptions options;
    options.a = raw.module;
    options.b = raw.other;
    // An empty scenario or gauge string means it was not given, so the optional field stays unset.
    // A scenario of "-" is passed through as a name.
    if (!raw.scenario.empty()) options.scenario = raw.scenario;
    options.sweep = raw.sweep;
    if (!raw.gauge.empty()) options.gauge = raw.gauge;
    options.json = raw.json;
    return options;
}

}  // namespace gaugehost::cli
