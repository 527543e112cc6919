// gaugehost run on the command line.
#include <CLI/CLI.hpp>

#include "cli/command_synopsis.h"
#include "cli/help_texts.h"
#include "cli/subcommands.h"

namespace gaugehost::cli {

// `raw` is filled when CLI11 parses and is read back by runOptions afterwards. It passes true to
// addRunOptions, where render passes false.
CLI::App* addRunSubcommand(CLI::App& app, RawRun& raw) {
    CLI::App* run = app.add_subcommand("run", "Run the gauge once and print its text and result");
    addRunOptions(*run, raw, true);
    // The footer lists the host's cycle in the order run makes its calls, then appends the shared
    // texts.
    run->footer(
        "Loads and links the module, runs the host's cycle (gaugeQuery, gaugeInstall(0),\n"
        "gaugeInitialize, gaugeUpdate, gaugeGenerate(0), gaugeDraw), calls the text routine\n"
        "with the value of its first source's variable, prints the text and the value\n"
        "returned, then releases the gauge.\n\n" +
        std::string(kEngines) + "\n\n" + kValueForms + "\n\n" + kWarnings + "\n\n" +
        exitStatusText());
    return run;
}

}  // namespace gaugehost::cli
