#pragma once
// gaugehost's command line: subcommands, options and help, parsed into a command's options.
// Every problem is a usage failure in the tool's own words; help and the version are text
// to print.

#include <string>
#include <variant>
#include <vector>

#include "commands/commands.h"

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

// The subcommands and each one's options and operands, as the man page and the shell
// completion list them.
struct OptionDoc {
    std::vector<std::string> names;  // {"-o", "--output"}, or an operand's {"MODULE.gau"}
    std::string value;               // "OUT.png", "emulated|native|qemu", or empty for a flag
    std::string help;
    bool operand = false;
    bool repeatable = false;  // given as often as wanted: --var, inspect's MODULE.gau
};
struct CommandDoc {
    std::string name;
    std::string summary;
    std::vector<std::vector<std::string>> synopsis;  // lines of items (command_synopsis.h)
    std::vector<OptionDoc> options;
    std::string footer;  // paragraphs, the last its exit status
};
std::vector<CommandDoc> commandDocs();

// Paragraphs of help that several subcommands share, which the man page gives once, under a
// heading of their own.
struct HelpTopic {
    std::string heading;  // "VARIABLE VALUES"
    std::string text;
};
std::vector<HelpTopic> sharedHelpTopics();

// What the tool's exit statuses mean, but where a subcommand's help says otherwise.
struct ExitStatusDoc {
    int status;
    std::string meaning;
};
std::vector<ExitStatusDoc> exitStatuses();
// Those as the help says them: "Exit status: 0 success; 1 ...".
std::string exitStatusText();
std::string toolVersion();

}  // namespace gaugehost::cli
