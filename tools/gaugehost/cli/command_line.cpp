/*
 * Turns the tool's argument list into one of three things: a chosen command's options with its
 * warnings, text to print (help or the version), or a usage failure. A Parser holds the CLI11
 * description of every subcommand together with the raw values each one binds. parseCommandLine
 * builds a Parser for each call and lets CLI11 fill those raw values. It then checks leftover
 * words, the version flag, alternatives and help, in that order, before converting the chosen
 * subcommand's raw values into its options. commandDocs builds a Parser of its own and never
 * parses it, so it describes every subcommand for the man page and the completion script.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include "cli/command_synopsis.h"
#include "cli/help_texts.h"
#include "cli/option_groups.h"
#include "cli/subcommands.h"
#include "common/printable.h"
#include "reports/warnings.h"

namespace gaugehost::cli {

namespace {

// gaugehost help's operands and options.
struct RawHelp {
    // Subcommand names given after help, in the order typed; if any of them names no subcommand,
    // the whole request fails.
    std::vector<std::string> topics;
    bool man = false;
    bool completion = false;
};

// Binds help's operand and flags to `raw` by reference, as the other subcommands do, so `raw` must
// outlive the parse; checkAlternatives later keeps --man, --bash-completion and the operand apart.
CLI::App* addHelpSubcommand(CLI::App& app, RawHelp& raw) {
    CLI::App* help = app.add_subcommand("help", "Show the help of the tool or of one subcommand");
    help->add_option("SUBCOMMAND", raw.topics, "The subcommands to show the help of");
    help->add_flag("--man", raw.man, "Print the tool's man page (roff)");
    help->add_flag("--bash-completion", raw.completion,
                   "Print a bash completion script for the tool");
    return help;
}

// A subcommand as CLI11 knows it, and its options as typed.
template <class Raw>
struct Subcommand {
    // Filled by CLI11 during the parse, through references taken when the subcommand was added.
    Raw raw;
    // Tells which subcommand was chosen: commandOptions compares the chosen CLI::App pointer
    // against each of these.
    CLI::App* app = nullptr;
};

// The whole CLI11 description of the tool. CLI11 keeps references into it: it stays where it
// was made.
struct Parser {
    CLI::App app{
        "Loads a gauge module into an emulated panel host: shows its records, runs it, draws\n"
        "it, plays it through a time series and compares it with a real x87, without the\n"
        "simulator.",
        "gaugehost"};
    bool version = false;
    Subcommand<RawInspect> inspect;
    Subcommand<RawRun> run;
    Subcommand<RawRender> render;
    Subcommand<RawPlay> play;
    Subcommand<RawCompare> compare;
    Subcommand<RawDiff> diff;
    Subcommand<RawServe> serve;
    Subcommand<RawHelp> help;

    // The add*Subcommand calls bind into this object's own members, which is why copying is
    // deleted below.
    Parser() {
        app.formatter(synopsisFormatter());
        // One subcommand: a later word that names another is an operand (a file named "run").
        app.require_subcommand(0, 1);
        app.footer(exitStatusText());
        // Words CLI11 does not recognise go to remaining() instead of raising an error, so that
        // parseCommandLine can name them in the tool's words; each subcommand is given the same
        // treatment below.
        app.allow_extras();
        app.add_flag("--version", version, "Print the tool's version");
        inspect.app = addInspectSubcommand(app, inspect.raw);
        run.app = addRunSubcommand(app, run.raw);
        render.app = addRenderSubcommand(app, render.raw);
        play.app = addPlaySubcommand(app, play.raw);
        compare.app = addCompareSubcommand(app, compare.raw);
        diff.app = addDiffSubcommand(app, diff.raw);
        serve.app = addServeSubcommand(app, serve.raw);
        help.app = addHelpSubcommand(app, help.raw);
        // An empty filter lists every subcommand added, whether chosen or not.
        for (CLI::App* command : app.get_subcommands({})) {
            command->allow_extras();
            // An operand's name says what it is: "MODULE.gau", not "MODULE.gau TEXT".
            for (CLI::Option* operand : command->get_options(
                     [](const CLI::Option* option) { return option->get_positional(); })) {
                operand->type_name("");
            }
        }
    }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

// The first extra argument of `command` (or of the tool), named. "--" ends the options: it is
// no argument, and what follows it is an operand, whatever its first character.
std::optional<std::string> extraArgument(const CLI::App& command, bool topLevel) {
    // Becomes true at the first "--"; a second "--" after it is an operand and is reported as one.
    bool operandsOnly = false;
    for (const std::string& extra : command.remaining()) {
        if (extra == "--" && !operandsOnly) {
            operandsOnly = true;
            continue;
        }
        // A lone "-" has size 1, so it counts as an operand. At top level, "-x" gives "unknown
        // option" and "foo" gives "unknown subcommand"; after "--", even "-x" is an unexpected
        // argument.
        if (!operandsOnly && extra.size() > 1 && extra[0] == '-') {
            return "unknown option " + singleQuoted(extra);
        }
        // Only the first offending word is reported.
        return (topLevel ? "unknown subcommand " : "unexpected argument ") + singleQuoted(extra);
    }
    return std::nullopt;
}

// The options of the subcommand chosen, as typed, turned into its command's options.
Outcome<Command> commandOptions(const Parser& parser, const CLI::App* command,
                                std::vector<std::string>& warnings) {
    // Pointer identity picks the subcommand. help has no entry here because parseCommandLine
    // answers it before calling this; any other pointer falls to the failure at the end. Only
    // render and play are handed the warnings list.
    if (command == parser.inspect.app) return inspectOptions(parser.inspect.raw, *command);
    if (command == parser.run.app) return runOptions(parser.run.raw, *command);
    if (command == parser.render.app) return renderOptions(parser.render.raw, *command, warnings);
    if (command == parser.play.app) return playOptions(parser.play.raw, *command, warnings);
    if (command == parser.compare.app) return compareOptions(parser.compare.raw, *command);
    if (command == parser.diff.app) return diffOptions(parser.diff.raw, *command);
    if (command == parser.serve.app) return serveOptions(parser.serve.raw, *command);
    return usageFailure("no such command");
}

// CLI11's own complaints, in the tool's words.
Failure parseFailure(const CLI::ParseError& error) {
    const std::string what = error.what();
    // For this error, the option's name is taken as the message text before its first colon, or as
    // the whole message if it has none.
    if (error.get_name() == "ArgumentMismatch") {
        const std::string option = what.substr(0, what.find(':'));
        return {kExitUsage, option + " needs a value" + seeHelp(nullptr)};
    }
    // Other CLI11 messages pass through printable before they are shown.
    return {kExitUsage, "cannot read the command line: " + printable(what) + seeHelp(nullptr)};
}

// gaugehost help: the tool's help, which lists the subcommands; the help of each subcommand
// named, one after the other; the man page; or the completion script.
Outcome<std::variant<Invocation, Printout>> helpPrintout(const Parser& parser) {
    // Checked in this order: --man, then --bash-completion, then topics. checkAlternatives has
    // already refused more than one of them given together.
    if (parser.help.raw.man) return Printout{manPage(commandDocs(), toolVersion())};
    if (parser.help.raw.completion) return Printout{bashCompletion(commandDocs())};
    const auto& formatter = *parser.app.get_formatter();
    if (parser.help.raw.topics.empty()) {
        return Printout{formatter.make_help(&parser.app, "gaugehost", CLI::AppFormatMode::Normal)};
    }
    std::string text;
    for (const std::string& topic : parser.help.raw.topics) {
        const auto known = parser.app.get_subcommands(
            [&](const CLI::App* command) { return command->get_name() == topic; });
        if (known.empty()) {
            return usageFailure("unknown subcommand " + singleQuoted(topic) + seeHelp(nullptr));
        }
        // Each topic's help in the order named, joined by a newline; a topic named twice is
        // printed twice.
        text += (text.empty() ? "" : "\n") + known.front()->help("gaugehost");
    }
    return Printout{text};
}

}  // namespace

Outcome<std::variant<Invocation, Printout>> parseCommandLine(const std::vector<std::string>& args) {
    Parser parser;
    // CLI11's vector form of parse reads the arguments last first, so the list is reversed to have
    // them read in the order typed.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        parser.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Printout{parser.app.help()};
    } catch (const CLI::CallForAllHelp&) {
        return Printout{parser.app.help("", CLI::AppFormatMode::All)};
    } catch (const CLI::ParseError& error) {
        // Help requests arrive as exceptions thrown during the parse and become text to print; any
        // other parse error becomes a usage failure.
        return std::unexpected(parseFailure(error));
    }
    const std::vector<CLI::App*> chosen = parser.app.get_subcommands();
    // Words before the subcommand, or without one, are the tool's; those the tool was left after
    // it are the subcommand's operands after "--", which it had no place for.
    if (chosen.empty() || args.front() != chosen.front()->get_name()) {
        if (auto extra = extraArgument(parser.app, true)) {
            return usageFailure(*extra + seeHelp(nullptr));
        }
    }
    // Checked before the missing-subcommand failure, so "gaugehost --version" alone succeeds.
    if (parser.version) return Printout{toolVersion() + "\n"};
    if (chosen.empty()) {
        return usageFailure(
            "no subcommand: give one of inspect, run, render, play, compare, diff, serve, help" +
            seeHelp(nullptr));
    }
    CLI::App* command = chosen.front();
    if (auto extra = extraArgument(*command, false)) {
        return usageFailure(command->get_name() + ": " + *extra + seeHelp(command));
    }
    // Example: "run m.gau -- a b", where run has a place for only one operand, leaves "a" or "b"
    // at the top level, and the first of them is named.
    if (const auto operands = parser.app.remaining(); !operands.empty()) {
        return usageFailure(command->get_name() + ": unexpected argument " +
                            singleQuoted(operands.front()) + seeHelp(command));
    }
    // Runs before help is answered, so "help --man run" fails as alternatives given together.
    if (auto alone = checkAlternatives(*command); !alone) return passOn(alone);
    if (command == parser.help.app) return helpPrintout(parser);

    Invocation invocation{InspectOptions{}, {}};
    // Each command's conversion adds its warnings straight into the invocation.
    Outcome<Command> options = commandOptions(parser, command, invocation.warnings);
    if (!options) return passOn(options);
    // Only render and play carry the strict flag; with it set, the first warning becomes a usage
    // failure and nothing runs.
    const bool strict = parser.render.raw.run.strict || parser.play.raw.run.strict;
    if (strict && !invocation.warnings.empty()) {
        return usageFailure(strictError(invocation.warnings.front()));
    }
    invocation.command = std::move(*options);
    return invocation;
}

std::vector<CommandDoc> commandDocs() {
    // A Parser of its own that is never parsed, so the docs describe the definitions rather than
    // any command line.
    Parser parser;
    std::vector<CommandDoc> docs;
    for (const CLI::App* command : parser.app.get_subcommands({})) {
        CommandDoc doc{.name = command->get_name(),
                       .summary = command->get_description(),
                       .synopsis = synopsisOf(*command),
                       .options = {},
                       .footer = command->get_footer()};
        for (const CLI::Option* option : command->get_options()) {
            // Every subcommand has a --help option; it is left out of the docs.
            if (option->get_name() == "--help") continue;
            OptionDoc item{.names = {}, .value = {}, .help = option->get_description()};
            item.operand = option->get_positional();
            // An option that takes more than one item may be repeated, which the synopsis shows
            // with "...".
            item.repeatable = option->get_items_expected_max() > 1;
            for (const std::string& name : option->get_snames()) item.names.push_back("-" + name);
            for (const std::string& name : option->get_lnames()) item.names.push_back("--" + name);
            if (item.operand) item.names.push_back(option->get_name());
            // Flags expect no value (a maximum of 0) and get none; an operand's name already says
            // what it holds.
            if (!item.operand && option->get_expected_max() != 0) {
                item.value = option->get_type_name();
            }
            doc.options.push_back(std::move(item));
        }
        docs.push_back(std::move(doc));
    }
    return docs;
}

}  // namespace gaugehost::cli
