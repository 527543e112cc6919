#pragma once
// The tool's own help in the forms a system keeps it: a man page (roff) and a bash completion
// script, both made from the command line's description, so that they never drift from it.

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace gaugehost::cli {

std::string manPage(const std::vector<CommandDoc>& commands, const std::string& version);
std::string bashCompletion(const std::vector<CommandDoc>& commands);

}  // namespace gaugehost::cli
