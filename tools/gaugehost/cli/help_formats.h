#pragma once
// The tool's own help in the forms a system keeps it: a man page (roff) and a bash completion
// script, both made from the command line's description, so that they never drift from it.

#include <string>
#include <vector>

namespace gaugehost::cli {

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

std::string manPage(const std::vector<CommandDoc>& commands, const std::string& version);
std::string bashCompletion(const std::vector<CommandDoc>& commands);

}  // namespace gaugehost::cli
