#pragma once
// gaugehost's command line: subcommands, options and help, parsed into a command's options.
// Every problem is a usage failure in the tool's own words; help and the version are text
// to print.

#include <string>
#include <variant>
#include <vector>

#include "commands.h"

namespace gaugehost::cli {

// Text the tool prints and exits 0 with: help, the version.
struct Printout {
    std::string text;
};

using Command = std::variant<InspectOptions, RunOptions, RenderOptions, PlayOptions, CompareOptions,
                             ServeOptions>;

struct Invocation {
    Command command;
    std::vector<std::string> warnings;  // options that do nothing, printed before the work
};

Outcome<std::variant<Invocation, Printout>> parseCommandLine(const std::vector<std::string>& args);

// The names of the subcommands, and each one's options, as the man page and the shell
// completion list them.
struct OptionDoc {
    std::string names;  // "-o, --output"
    std::string value;  // "OUT.png", or empty for a flag
    std::string help;
};
struct CommandDoc {
    std::string name;
    std::string summary;
    std::string usage;
    std::vector<OptionDoc> options;
    std::string footer;
};
std::vector<CommandDoc> commandDocs();
std::string toolVersion();

}  // namespace gaugehost::cli
