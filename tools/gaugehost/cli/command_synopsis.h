#pragma once
// Each subcommand's synopsis, made from its CLI11 description: what it must be given and what it
// may be ([...] optional, a | b one or the other, ... as often as wanted). The help's usage line
// and the man page's SYNOPSIS show it; the alternatives it names are checked when parsing.

#include <memory>
#include <string>
#include <vector>

#include "session/outcome.h"

namespace CLI {
class App;
class Formatter;
}  // namespace CLI

namespace gaugehost::cli {

// The operand every subcommand but help requires.
inline constexpr const char* kModuleOperand = "MODULE.gau";

// One way to call the command: the program and subcommand, then one item per option or operand
// ("[--var N=VALUE]...", "[--json | -q]", "MODULE.gau...").
using SynopsisLine = std::vector<std::string>;
std::vector<SynopsisLine> synopsisOf(const CLI::App& command);

// Options and operands given together that go separately, or a pair of which one is required,
// as the command's synopsis says: "play: --json and --csv go separately".
Outcome<void> checkAlternatives(const CLI::App& command);

// Items joined by spaces into lines of at most 80 columns, the first starting at column `start`,
// the others indented by `indent` spaces; an item longer than a line has a line of its own.
std::string wrapItems(const std::vector<std::string>& items, std::size_t start, std::size_t indent);

// CLI11's help with the synopsis as its usage line.
std::shared_ptr<CLI::Formatter> synopsisFormatter();

}  // namespace gaugehost::cli
