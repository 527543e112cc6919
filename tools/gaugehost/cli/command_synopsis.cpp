#include "cli/command_synopsis.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>

namespace gaugehost::cli {

namespace {

// Options and operands of a subcommand that go separately, by any of their names; with
// `oneRequired`, one of the two must be given (both may be).
struct Alternatives {
    const char* command;
    std::vector<std::string> names;
    bool oneRequired = false;
};

const Alternatives kAlternatives[] = {
    {"inspect", {"--json", "-q"}},
    {"render", {"-o", "--expect"}, true},
    {"play", {"--json", "--csv"}},
    {"play", {"--sweep", "SCENARIO.csv"}},
    {"compare", {"SCENARIO.csv", "--inputs"}},
    {"diff", {"--sweep", "SCENARIO.csv"}},
    {"help", {"--man", "--bash-completion", "SUBCOMMAND"}},
};

std::vector<const Alternatives*> alternativesOf(const CLI::App& command) {
    std::vector<const Alternatives*> found;
    for (const Alternatives& alternatives : kAlternatives) {
        if (command.get_name() == alternatives.command) found.push_back(&alternatives);
    }
    return found;
}

std::vector<const CLI::Option*> documentedOptions(const CLI::App& command) {
    return command.get_options(
        [](const CLI::Option* option) { return option->get_name() != "--help"; });
}

bool named(const CLI::Option& option, const std::string& name) {
    return option.check_name(name);
}

// "-o OUT.png", "--trace", "MODULE.gau": the option by its short name where it has one.
std::string itemCore(const CLI::Option& option) {
    if (option.get_positional()) return option.get_name();
    const std::string name = option.get_snames().empty() ? "--" + option.get_lnames().front()
                                                         : "-" + option.get_snames().front();
    return option.get_expected_max() == 0 ? name : name + " " + option.get_type_name();
}

bool repeatable(const CLI::Option& option) {
    return option.get_items_expected_max() > 1;
}

// What is given (to check) or printed (in the usage and messages) for an option or operand:
// its long name, or an operand's name.
std::string longName(const CLI::Option& option) {
    if (option.get_positional()) return option.get_name();
    return option.get_lnames().empty() ? "-" + option.get_snames().front()
                                       : "--" + option.get_lnames().front();
}

const CLI::Option* optionNamed(const CLI::App& command, const std::string& name) {
    for (const CLI::Option* option : documentedOptions(command)) {
        if (named(*option, name)) return option;
    }
    return nullptr;
}

// One synopsis line: every option and operand in the command's order, alternatives together in
// brackets where the operand among them stands or else the first of them stands; `required`,
// an option that this line requires, without brackets, and `left` one that it leaves out.
SynopsisLine synopsisLine(const CLI::App& command, const CLI::Option* required,
                          const CLI::Option* left) {
    const auto groups = alternativesOf(command);
    const auto groupOf = [&](const CLI::Option& option) -> const Alternatives* {
        for (const Alternatives* group : groups) {
            if (group->oneRequired) continue;
            if (std::ranges::any_of(group->names,
                                    [&](const std::string& name) { return named(option, name); }))
                return group;
        }
        return nullptr;
    };
    const auto options = documentedOptions(command);
    // Where a group is shown: at its operand, or at its first member.
    const auto anchorOf = [&](const Alternatives& group) {
        const CLI::Option* anchor = nullptr;
        for (const CLI::Option* option : options) {
            if (groupOf(*option) != &group) continue;
            if (anchor == nullptr || option->get_positional()) anchor = option;
        }
        return anchor;
    };
    SynopsisLine line{"gaugehost", command.get_name()};
    std::vector<std::string> operands;
    for (const CLI::Option* option : options) {
        if (option == left) continue;
        std::string item;
        if (const Alternatives* group = groupOf(*option)) {
            if (anchorOf(*group) != option) continue;
            for (const std::string& name : group->names) {
                const CLI::Option* member = optionNamed(command, name);
                if (member == nullptr) continue;
                item += (item.empty() ? "" : " | ") + itemCore(*member) +
                        (repeatable(*member) ? "..." : "");
            }
            item = "[" + item + "]";
        } else {
            item = itemCore(*option);
            // The modules are what every subcommand works on: never optional.
            const bool optional = option != required && !(option->get_positional() &&
                                                          option->get_name().ends_with(".gau"));
            if (optional) item = "[" + item + "]";
            if (repeatable(*option)) item += "...";
        }
        // Operands follow the options, as people write them.
        (option->get_positional() ? operands : line).push_back(item);
    }
    line.insert(line.end(), operands.begin(), operands.end());
    return line;
}

class SynopsisFormatter : public CLI::Formatter {
  public:
    std::string make_usage(const CLI::App* app, std::string) const override {
        if (app->get_parent() == nullptr) {
            return "Usage: gaugehost SUBCOMMAND [OPTIONS] [--] OPERANDS...\n"
                   "       gaugehost help [SUBCOMMAND...]\n"
                   "       gaugehost --version\n";
        }
        std::string out;
        const std::string label = "Usage: ";
        for (const SynopsisLine& line : synopsisOf(*app)) {
            // Lines after the first under the first operand or option.
            const std::size_t indent = label.size() + line[0].size() + line[1].size() + 2;
            out += (out.empty() ? label : std::string(label.size(), ' ')) +
                   wrapItems(line, label.size(), indent) + "\n";
        }
        return out;
    }
};

}  // namespace

std::vector<SynopsisLine> synopsisOf(const CLI::App& command) {
    for (const Alternatives* group : alternativesOf(command)) {
        if (!group->oneRequired) continue;
        // One line for each that is required, the others after it left out.
        std::vector<SynopsisLine> lines;
        for (std::size_t i = 0; i < group->names.size(); ++i) {
            const CLI::Option* required = optionNamed(command, group->names[i]);
            const CLI::Option* left = i == 0 ? nullptr : optionNamed(command, group->names[i - 1]);
            lines.push_back(synopsisLine(command, required, left));
        }
        return lines;
    }
    return {synopsisLine(command, nullptr, nullptr)};
}

Outcome<void> checkAlternatives(const CLI::App& command) {
    const std::string see = " (see gaugehost help " + command.get_name() + ")";
    for (const Alternatives* group : alternativesOf(command)) {
        std::vector<const CLI::Option*> given;
        std::vector<const CLI::Option*> members;
        for (const std::string& name : group->names) {
            const CLI::Option* option = optionNamed(command, name);
            if (option == nullptr) continue;
            members.push_back(option);
            if (option->count() > 0) given.push_back(option);
        }
        if (group->oneRequired && given.empty() && members.size() == 2) {
            return usageFailure(command.get_name() + ": " + itemCore(*members[0]) + " or " +
                                itemCore(*members[1]) + " is required" + see);
        }
        if (!group->oneRequired && given.size() > 1) {
            return usageFailure(command.get_name() + ": " + longName(*given[0]) + " and " +
                                longName(*given[1]) + " go separately");
        }
    }
    return {};
}

std::string wrapItems(const std::vector<std::string>& items, std::size_t start,
                      std::size_t indent) {
    constexpr std::size_t kWidth = 80;
    std::string out;
    std::size_t column = start;
    bool lineStart = true;
    for (const std::string& item : items) {
        if (!lineStart && column + 1 + item.size() > kWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += item;
        column += item.size();
        lineStart = false;
    }
    return out;
}

std::shared_ptr<CLI::Formatter> synopsisFormatter() {
    return std::make_shared<SynopsisFormatter>();
}

}  // namespace gaugehost::cli
