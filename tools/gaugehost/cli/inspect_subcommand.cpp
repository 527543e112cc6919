// gaugehost inspect on the command line.
#include <CLI/CLI.hpp>

#include "cli/command_synopsis.h"
#include "cli/help_texts.h"
#include "cli/subcommands.h"
#include "common/printable.h"

namespace gaugehost::cli {

// Binds each option to a field of `raw`, which CLI11 fills while parsing; inspectOptions reads it
// afterwards. The subcommand is returned so that the caller can pass it to inspectOptions, whose
// usage failures name it through seeHelp.
CLI::App* addInspectSubcommand(CLI::App& app, RawInspect& raw) {
    CLI::App* inspect =
        app.add_subcommand("inspect", "Show the file, the gauge's records and findings");
    // The module operand fills a vector, so several modules may follow inspect.
    inspect->add_option(kModuleOperand, raw.modules, "The gauge modules to read");
    inspect->add_flag("--json", raw.json, "Print JSON instead");
    inspect->add_flag("-q,--findings-only", raw.findingsOnly,
                      "Print only the findings and the verdict");
    inspect->add_flag(
        "-s,--summary", raw.summary,
        "Print a one-screen summary: gauges, size, font, colours, variables, findings");
    inspect->add_flag("-d,--disassemble", raw.disassemble,
                      "Print the module's routines decoded, each instruction's references named");
    inspect->add_option("--syntax", raw.syntax, "Assembly syntax of --disassemble (default att)")
        ->type_name("att|intel");
    inspect->add_option("--gauge", raw.gauge, "Only this gauge, by name")->type_name("NAME");
    inspect->footer(
        "Shows the file (headers, sections, exports, imports, resources, version), every\n"
        "record of the gauge with each field's offset and value (*host* marks the fields the\n"
        "host fills), and the routines it ran: the entry routine, module start and stop, and\n"
        "each gauge's seven routines and text routine, each with its outcome, or why it was\n"
        "not run. The MouseArea lists and module-level bindings that no record points to are\n"
        "found by watching those calls. Every break of the conventions and every routine\n"
        "that faults is a finding. With several modules, each in turn; with --json, one\n"
        "document each (an array for several).\n\n"
        "--summary prints, in place of the listing, each gauge's name, size, font, colours\n"
        "and the variables it reads, then the findings. --disassemble prints each routine\n"
        "the module names (entry point, Linkage, each gauge's routines and text routine,\n"
        "exports) and each routine they call, decoded from its start until every path\n"
        "returns or jumps away, in AT&T syntax as objdump -d prints it (--syntax intel for\n"
        "Intel's); after '#', what an instruction refers to: the panel service a call\n"
        "through the services table reaches, an import, a record's field and the variable\n"
        "a binding holds, another routine, a string. JSON has the summary always and the\n"
        "routines with --disassemble.\n\n" +
        exitStatusText());
    return inspect;
}

// Checks run in this order and the first failure is returned: a module, then -q against --summary
// or --disassemble, then the --syntax value, then --syntax without --disassemble. With -q -s -d
// the message names --summary, since it is tested first.
Outcome<InspectOptions> inspectOptions(const RawInspect& raw, const CLI::App& command) {
    if (raw.modules.empty()) {
        return usageFailure("inspect: MODULE.gau is required" + seeHelp(&command));
    }
    InspectOptions options;
    for (const std::string& module : raw.modules) options.modules.emplace_back(module);
    options.json = raw.json;
    options.findingsOnly = raw.findingsOnly;
    options.summary = raw.summary;
    options.disassemble = raw.disassemble;
    // Anything but "intel" maps to att here, but the check below refuses every value besides "att"
    // and "intel", so only those two ever reach the options returned.
    options.syntax = raw.syntax == "intel" ? AsmSyntax::intel : AsmSyntax::att;
    if (raw.findingsOnly && (raw.summary || raw.disassemble)) {
        return usageFailure(std::string("inspect: -q and ") +
                            (raw.summary ? "--summary" : "--disassemble") + " go separately" +
                            seeHelp(&command));
    }
    // This comes after the -q check, so "-q -s --syntax foo" reports the -q clash, not the bad
    // syntax.
    if (raw.syntax != "att" && raw.syntax != "intel") {
        return usageFailure("--syntax " + singleQuoted(raw.syntax) +
                            " is not a syntax (att, intel)" + seeHelp(&command));
    }
    // Only a value other than "att" needs --disassemble: "--syntax att" alone passes, "--syntax
    // intel" alone fails.
    if (raw.syntax != "att" && !raw.disassemble) {
        return usageFailure("inspect: --syntax is for --disassemble" + seeHelp(&command));
    }
    // An empty name means --gauge was not given, and options.gauge is left as InspectOptions sets
    // it.
    if (!raw.gauge.empty()) options.gauge = raw.gauge;
    return options;
}

}  // namespace gaugehost::cli
