// gaugehost inspect on the command line.
#include <CLI/CLI.hpp>

#include "cli/command_synopsis.h"
#include "cli/help_texts.h"
#include "cli/subcommands.h"

namespace gaugehost::cli {

CLI::App* addInspectSubcommand(CLI::App& app, RawInspect& raw) {
    CLI::App* inspect =
        app.add_subcommand("inspect", "Show the file, the gauge's records and findings");
    inspect->add_option(kModuleOperand, raw.modules, "The gauge modules to read");
    inspect->add_flag("--json", raw.json, "Print JSON instead");
    inspect->add_flag("-q,--findings-only", raw.findingsOnly,
                      "Print only the findings and the verdict");
    inspect->add_option("--gauge", raw.gauge, "Only this gauge, by name")->type_name("NAME");
    inspect->footer(
        "Shows the file (headers, sections, exports, imports, resources, version), every\n"
        "record of the gauge with each field's offset and value (*host* marks the fields the\n"
        "host fills), and the routines it ran: the entry routine, module start and stop, and\n"
        "each gauge's seven routines and text routine, each with its outcome, or why it was\n"
        "not run. The MouseArea lists and module-level bindings that no record points to are\n"
        "found by watching those calls. Every break of the conventions and every routine\n"
        "that faults is a finding. With several modules, each in turn; with --json, one\n"
        "document each (an array for several).\n\n" +
        exitStatusText());
    return inspect;
}

Outcome<InspectOptions> inspectOptions(const RawInspect& raw, const CLI::App& command) {
    if (raw.modules.empty()) {
        return usageFailure("inspect: MODULE.gau is required" + seeHelp(&command));
    }
    InspectOptions options;
    for (const std::string& module : raw.modules) options.modules.emplace_back(module);
    options.json = raw.json;
    options.findingsOnly = raw.findingsOnly;
    if (!raw.gauge.empty()) options.gauge = raw.gauge;
    return options;
}

}  // namespace gaugehost::cli
