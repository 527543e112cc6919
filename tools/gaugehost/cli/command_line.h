#pragma once
// gaugehost's command line: subcommands, options and help, parsed into a command's options.
// Every problem is a usage failure in the tool's own words; help and the version are text
// to print.

#include <string>
#include <variant>
#include <vector>

#include "cli/help_formats.h"
#include "commands/commands.h"

namespace gaugehost::cli {

// Text the tool prints and exits 0 with: help, the version.
struct Printout {
    std::string text;
};

using Command = std::variant<InspectOptions, RunOptions, RenderOptions, PlayOptions, CompareOptions,
                             DiffOptions, ServeOptions>;

struct Invocation {
    Command command;
    std::vector<std::string> warnings;  // options that do nothing, printed before the work
};

Outcome<std::variant<Invocation, Printout>> parseCommandLine(const std::vector<std::string>& args);

// The subcommands and each one's options and operands, for the man page and the completion.
std::vector<CommandDoc> commandDocs();

}  // namespace gaugehost::cli
