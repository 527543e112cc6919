#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <charconv>

#include "cli/command_synopsis.h"
#include "cli/help_formats.h"
#include "cli/serve_options.h"
#include "common/printable.h"
#include "render/canvas.h"
#include "reports/output_file.h"
#include "reports/warnings.h"

namespace gaugehost::cli {

namespace {

constexpr const char* kValueForms =
    "VALUE: a decimal or scientific number (150, -0.5, 1e3), nan, inf or -inf, or 0x and 1 to 16\n"
    "hex digits taken as the raw bits of the 64-bit float (0x7ff8000000000001: a NaN with\n"
    "payload 1). Variables not set read 0.";

constexpr const char* kWarnings =
    "Warnings (on standard error) name each --var or scenario column that the gauge never\n"
    "reads, with the variables it reads: its text element's sources and those its routines\n"
    "fetch through variableLookup, as its calls show them. --strict makes every warning an\n"
    "error (exit 2).";

constexpr const char* kEngines =
    "--engine native runs the module's code in the native runner instead of the emulator: on\n"
    "this processor where the kernel runs 32-bit programs, else under qemu-i386; --engine qemu\n"
    "under qemu-i386 always. The runner is confined (its own session, resource limits, no\n"
    "privileges, Landlock; under QEMU a seccomp allowlist, on the processor seccomp's strict\n"
    "mode); the output names the engine and its confinement. Under QEMU on a kernel without\n"
    "Landlock it is refused unless --without-landlock says to run it with files and TCP open to\n"
    "the module ($GAUGEHOST_RUNNER names another runner program).";

std::string scaleHelp() {
    return "Enlarge by whole pixels (1 to " + std::to_string(render::kMaxScale) + ")";
}

constexpr const char* kPictureCheck =
    "--expect PICTURE.png compares the picture drawn (as -o writes it, at --scale) with\n"
    "PICTURE.png pixel by pixel, their top-left corners aligned: more differing pixels than\n"
    "--max-diff-pixels (default 0) is a failed check, said in one line with the number, the\n"
    "tolerance and the first differing pixel. A picture of another size differs in every pixel\n"
    "that only one of them has. --diff OUT.png marks each differing pixel in magenta over a\n"
    "faded copy of the picture, written only when some differ.";

// The engines --engine names, as its value's name shows them.
constexpr const char* kRunEngines = "emulated|native|qemu";
constexpr const char* kCompareEngines = "native|qemu";

constexpr std::uint32_t kMaxInputs = 10'000'000;
constexpr std::uint32_t kMaxColumns = 1000;

// Option texts as typed, turned into typed options once CLI11 is done.
struct RawPictureCheck {
    std::string expected, diff, maxDiffPixels;
};

struct RawRun {
    std::string module;
    std::vector<std::string> variables;
    bool trace = false;
    std::string fpuControlWord;  // empty: the default
    std::string engine = "emulated";
    bool withoutLandlock = false;
    std::string gauge;
    bool json = false;
    bool strict = false;
};

struct RawCommands {
    std::vector<std::string> inspectModules;
    bool inspectJson = false;
    bool inspectFindingsOnly = false;
    std::string inspectGauge;
    RawRun run, render, play;
    std::string renderOutput, renderScale;
    RawPictureCheck renderCheck, playCheck;
    std::string playScenario, playOutput, playScale, playColumns;
    bool playCsv = false;
    bool playSweep = false, playKeepGoing = false;
    std::string compareModule, compareInputs, compareSeed, compareMaxListed;
    std::string compareEngine = "native";
    bool compareJson = false;
    bool compareWithoutLandlock = false;
    RawServe serve;
    std::vector<std::string> helpTopic;
    bool helpMan = false;
    bool helpCompletion = false;
    bool version = false;
};

void addWithoutLandlock(CLI::App& command, bool& flag) {
    command.add_flag("--without-landlock", flag,
                     "Under QEMU on a kernel without Landlock, run the module's code anyway, with "
                     "files and TCP open to it");
}

// "emulated, native or qemu" of "emulated|native|qemu".
std::string choicesText(std::string_view choices) {
    std::string out;
    for (std::size_t start = 0; start <= choices.size();) {
        const std::size_t end = std::min(choices.find('|', start), choices.size());
        out += (start == 0 ? "" : end == choices.size() ? " or " : ", ");
        out += choices.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

// --engine's text as an engine; `emulated` only where the command offers it.
Outcome<Engine> engineOption(const std::string& text, bool offersEmulated) {
    if (text == "native") return Engine::native;
    if (text == "qemu") return Engine::qemu;
    if (text == "emulated" && offersEmulated) return Engine::emulated;
    return usageFailure("--engine " + singleQuoted(text) + " is not an engine (" +
                        choicesText(offersEmulated ? kRunEngines : kCompareEngines) + ")");
}

void addRunOptions(CLI::App& command, RawRun& raw, bool json) {
    command.add_option(kModuleOperand, raw.module, "The gauge module to load");
    command
        .add_option("--var", raw.variables,
                    "Host variable N holds VALUE (repeatable; the last setting wins)")
        ->type_name("N=VALUE")
        ->allow_extra_args(false);
    command.add_flag("--trace", raw.trace,
                     "Print each routine call (arguments, EAX, instructions) and service call");
    command
        .add_option("--fpu-control-word", raw.fpuControlWord,
                    "x87 control word for the text routine call (default 0x027f)")
        ->type_name("W");
    command.add_option("--engine", raw.engine, "Where the module's code runs (default emulated)")
        ->type_name(kRunEngines);
    addWithoutLandlock(command, raw.withoutLandlock);
    command.add_option("--gauge", raw.gauge, "The gauge to run, by name (default: the first)")
        ->type_name("NAME");
    if (json) command.add_flag("--json", raw.json, "Print one JSON document instead");
    command.add_flag("--strict", raw.strict, "Make every warning an error (exit 2), for checks");
}

void addPictureCheckOptions(CLI::App& command, RawPictureCheck& raw) {
    command.add_option("--expect", raw.expected, "Fail when the picture differs from this PNG")
        ->type_name("PICTURE.png");
    command
        .add_option("--diff", raw.diff,
                    "With --expect: the differing pixels marked, written when some differ")
        ->type_name("OUT.png");
    command
        .add_option("--max-diff-pixels", raw.maxDiffPixels,
                    "With --expect: how many pixels may differ and still pass (default 0)")
        ->type_name("N");
}

// The whole CLI11 description of the tool.
struct Parser {
    CLI::App app{
        "Loads a gauge module into an emulated panel host: shows its records, runs it, draws\n"
        "it, plays it through a time series and compares it with a real x87, without the\n"
        "simulator.",
        "gaugehost"};
    RawCommands raw;
    CLI::App* inspect = nullptr;
    CLI::App* run = nullptr;
    CLI::App* render = nullptr;
    CLI::App* play = nullptr;
    CLI::App* compare = nullptr;
    CLI::App* serve = nullptr;
    CLI::App* help = nullptr;

    Parser() {
        app.formatter(synopsisFormatter());
        // One subcommand: a later word that names another is an operand (a file named "run").
        app.require_subcommand(0, 1);
        app.footer(exitStatusText());
        app.allow_extras();
        app.add_flag("--version", raw.version, "Print the tool's version");

        inspect = app.add_subcommand("inspect", "Show the file, the gauge's records and findings");
        inspect->add_option(kModuleOperand, raw.inspectModules, "The gauge modules to read");
        inspect->add_flag("--json", raw.inspectJson, "Print JSON instead");
        inspect->add_flag("-q,--findings-only", raw.inspectFindingsOnly,
                          "Print only the findings and the verdict");
        inspect->add_option("--gauge", raw.inspectGauge, "Only this gauge, by name")
            ->type_name("NAME");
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

        run = app.add_subcommand("run", "Run the gauge once and print its text and result");
        addRunOptions(*run, raw.run, true);
        run->footer(
            "Loads and links the module, runs the host's cycle (gaugeQuery, gaugeInstall(0),\n"
            "gaugeInitialize, gaugeUpdate, gaugeGenerate(0), gaugeDraw), calls the text routine\n"
            "with the value of its first source's variable, prints the text and the value\n"
            "returned, then releases the gauge.\n\n" +
            std::string(kEngines) + "\n\n" + kValueForms + "\n\n" + kWarnings + "\n\n" +
            exitStatusText());

        render = app.add_subcommand("render", "Run the gauge once and draw it into a PNG");
        addRunOptions(*render, raw.render, false);
        render->add_option("-o,--output", raw.renderOutput, "The PNG to write; - for stdout")
            ->type_name("OUT.png");
        render->add_option("--scale", raw.renderScale, scaleHelp())->type_name("K");
        addPictureCheckOptions(*render, raw.renderCheck);
        render->footer(
            "Runs as `run` does, then draws the gauge as the host does: the bitmap resource of\n"
            "its bitmap element, then the text in the text element's colour, font, format and\n"
            "box. With -o -, the PNG goes to standard output and the report to standard "
            "error.\n\n" +
            std::string(kPictureCheck) + "\n\n" + kValueForms + "\n\n" + kWarnings + "\n\n" +
            exitStatusText());

        play = app.add_subcommand("play", "Run the gauge through a time series of values");
        addRunOptions(*play, raw.play, true);
        play->add_option("SCENARIO.csv", raw.playScenario,
                         "The frames (default: the gauge's built-in scenario); - for stdin");
        play->add_option("-o,--output", raw.playOutput, "The PNG strip to write; - for stdout")
            ->type_name("STRIP.png");
        play->add_option("--scale", raw.playScale, scaleHelp())->type_name("K");
        play->add_option("--columns", raw.playColumns, "Frames per row of the strip")
            ->type_name("N");
        play->add_flag("--csv", raw.playCsv,
                       "Print the frames as a scenario whose expect column holds what each "
                       "showed");
        play->add_flag("--sweep", raw.playSweep,
                       "Play each variable the gauge reads across its range, instead of a "
                       "scenario");
        play->add_flag("--keep-going", raw.playKeepGoing,
                       "Play on past a frame that fails and report every failure at the end");
        addPictureCheckOptions(*play, raw.playCheck);
        play->footer(
            "Starts the gauge once, then plays each frame (the variables, gaugeUpdate,\n"
            "gaugeGenerate(0), gaugeDraw, the text routine) and prints one table row per frame:\n"
            "the inputs, the text and the value returned. With -o, every frame is drawn, side by\n"
            "side, in rows of --columns frames.\n\n"
            "SCENARIO.csv: the first line names the columns: an optional 'frame' column first,\n"
            "then one column per host variable (73 or var73) and, anywhere after 'frame', an\n"
            "optional 'expect' column. Each later line is a frame: its label (if there is a frame\n"
            "column, at most 32 characters), one VALUE per variable and the text the gauge must\n"
            "show (an empty cell is not checked; \"\" expects no text). Cells may be quoted\n"
            "(\"...\", \"\" for a quote, line breaks kept); a UTF-8 byte-order mark is\n"
            "skipped; '#' starts a comment to the end of the line; blank lines are skipped; at\n"
            "most 1000 frames and 1 MiB. Example:\n"
            "  frame,73,2,335,expect\n"
            "  # 100 m over ground at 50 m (12800 / 256), in feet, then in metres\n"
            "  feet,150,12800,0,00328\n"
            "  metres,150,12800,1,00100\n"
            "--var sets the variables that the scenario does not name.\n\n"
            "Every frame with an expected text is checked, byte for byte: the frames that show\n"
            "another are listed after the table (frame, variables, expected, shown), and play\n"
            "exits 1. --csv prints the frames as such a scenario, its expect column what each\n"
            "showed (--var settings as columns too): one run makes a golden file, the next\n"
            "checks against it. Cells are written as they are, quoted as spreadsheets quote\n"
            "them, and values so that they read back to the same bits.\n\n"
            "A frame that fails (a routine that faults or runs out of time, a text past the\n"
            "host's buffer) stops play; with --keep-going, play goes on with the module loaded\n"
            "afresh and lists every failure at the end.\n\n"
            "Without SCENARIO.csv, the gauge's built-in scenario is played: the scenario.csv of\n"
            "the gauge's folder under gauges/, built into the tool. --sweep, or a gauge without\n"
            "one, plays a sweep instead: each variable the gauge reads in turn, one frame per\n"
            "value (labelled var73=150), through the infinities, the largest magnitudes, the\n"
            "edges of 32-bit integers, both zeros, the smallest subnormals, a few ordinary values\n"
            "(0 and 1 on both sides of a selector) and a quiet and a signalling NaN; the others\n"
            "at rest: at their --var value, else as the first frame of the built-in scenario sets\n"
            "them, else 0.\n\n" +
            std::string(kPictureCheck) +
            "\n\nA failed check names the frame that the first differing pixel lies in.\n\n" +
            kValueForms + "\n\n" + kWarnings + "\n\n" + exitStatusText());

        compare = app.add_subcommand(
            "compare", "Run the module on both engines with the same inputs and compare");
        compare->add_option(kModuleOperand, raw.compareModule, "The gauge module to run");
        compare->add_option("--inputs", raw.compareInputs, "Text calls per gauge (default 100000)")
            ->type_name("N");
        compare->add_option("--seed", raw.compareSeed, "Seed of the random inputs (default 1)")
            ->type_name("S");
        compare
            ->add_option("--engine", raw.compareEngine,
                         "The engine compared with the emulated one (default native)")
            ->type_name(kCompareEngines);
        addWithoutLandlock(*compare, raw.compareWithoutLandlock);
        compare
            ->add_option("--max-listed", raw.compareMaxListed,
                         "Calls that did not agree to list with their answers (default 10)")
            ->type_name("N");
        compare->add_flag("--json", raw.compareJson, "Print one JSON document instead");
        compare->footer(
            "Runs the module's routines (the entry routine for each notification, module start\n"
            "and stop, the seven gauge routines with several values) and its text routine on N\n"
            "inputs (edge values, random bit patterns, ordinary values; for every variable the\n"
            "gauge reads, through its bindings or variableLookup, found by a first text call)\n"
            "under several caller x87 control words, some with exceptions unmasked, some with\n"
            "masked flags already set, on the emulated host and on the native engine, and\n"
            "compares everything each call leaves: the text buffer and its guards, EAX, EDX,\n"
            "ST(0), the x87 control, status and tag words, the argument bytes removed, and the\n"
            "service calls.\n\n"
            "A call fails when it faults, writes outside the text buffer or leaves no NUL in it,\n"
            "runs out of time, calls a service slot no module may call, or changes EBX, ESI, EDI\n"
            "or EBP; after a failure both engines load the module afresh. A call that runs out\n"
            "of time on both engines ends the comparison, as do 100 failed calls, and the\n"
            "summary says how many calls were not made.\n\n"
            "Lists each call that did not agree (up to --max-listed) with its input and both\n"
            "answers, x87 words with their fields named; then each kind (a field that differs,\n"
            "a routine that fails) with its count; then, as the last line, the calls agreed,\n"
            "differing, failed on both engines and failed on one. A progress line goes to\n"
            "standard error when that is a terminal.\n\n"
            "The native engine runs the module's code outside the emulator, confined: on this\n"
            "processor where the kernel runs 32-bit programs (under seccomp's strict mode), else\n"
            "under qemu-i386 (under a seccomp allowlist and Landlock); --engine qemu chooses\n"
            "qemu-i386 always.\n\n"
            "Exit status: 0 every call completed on both engines and agreed; 1 a call failed or\n"
            "the engines disagree; 2 bad usage, a file that cannot be read, or no native engine\n"
            "here.");

        serve = addServeSubcommand(app, raw.serve);

        help = app.add_subcommand("help", "Show the help of the tool or of one subcommand");
        help->add_option("SUBCOMMAND", raw.helpTopic, "The subcommands to show the help of");
        help->add_flag("--man", raw.helpMan, "Print the tool's man page (roff)");
        help->add_flag("--bash-completion", raw.helpCompletion,
                       "Print a bash completion script for the tool");

        for (CLI::App* command : {inspect, run, render, play, compare, serve, help}) {
            command->allow_extras();
            // An operand's name says what it is: "MODULE.gau", not "MODULE.gau TEXT".
            for (CLI::Option* operand : command->get_options(
                     [](const CLI::Option* option) { return option->get_positional(); })) {
                operand->type_name("");
            }
        }
    }
};

std::string seeHelp(const CLI::App* command) {
    return command == nullptr ? " (see gaugehost --help)"
                              : " (see gaugehost help " + command->get_name() + ")";
}

// The first extra argument of `command` (or of the tool), named. "--" ends the options: it is
// no argument, and what follows it is an operand, whatever its first character.
std::optional<std::string> extraArgument(const CLI::App& command, bool topLevel) {
    bool operandsOnly = false;
    for (const std::string& extra : command.remaining()) {
        if (extra == "--" && !operandsOnly) {
            operandsOnly = true;
            continue;
        }
        if (!operandsOnly && extra.size() > 1 && extra[0] == '-') {
            return "unknown option " + singleQuoted(extra);
        }
        return (topLevel ? "unknown subcommand " : "unexpected argument ") + singleQuoted(extra);
    }
    return std::nullopt;
}

Outcome<std::uint64_t> wholeOption(const std::string& option, const std::string& text,
                                   std::uint64_t min, std::uint64_t max) {
    auto number = parseWholeNumber(text, min, max);
    if (!number) return usageFailure(option + ": " + number.error().message);
    return *number;
}

Outcome<std::uint16_t> parseControlWord(const std::string& text) {
    std::string_view digits = text;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint16_t word = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), word, base);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return usageFailure("--fpu-control-word " + singleQuoted(text) +
                            " is not a 16-bit word (e.g. 0x027f or 639)");
    }
    return word;
}

Outcome<std::filesystem::path> requiredModule(const std::string& module, const CLI::App& command) {
    if (module.empty()) {
        return usageFailure(command.get_name() + ": MODULE.gau is required" + seeHelp(&command));
    }
    return std::filesystem::path(module);
}

Outcome<RunOptions> runOptions(const RawRun& raw, const CLI::App& command) {
    auto module = requiredModule(raw.module, command);
    if (!module) return passOn(module);
    RunOptions options;
    options.module = *module;
    options.trace = raw.trace;
    for (const std::string& text : raw.variables) {
        auto setting = parseVariableSetting(text);
        if (!setting) {
            return usageFailure("--var " + printable(text) + ": " + setting.error().message);
        }
        options.variables.push_back(*setting);
    }
    if (!raw.fpuControlWord.empty()) {
        auto word = parseControlWord(raw.fpuControlWord);
        if (!word) return passOn(word);
        options.fpuControlWord = *word;
    }
    auto engine = engineOption(raw.engine, true);
    if (!engine) return passOn(engine);
    options.engine = {.engine = *engine, .withoutLandlock = raw.withoutLandlock};
    if (!raw.gauge.empty()) options.gauge = raw.gauge;
    options.json = raw.json;
    options.strict = raw.strict;
    return options;
}

Outcome<std::uint32_t> scaleOption(const std::string& text) {
    if (text.empty()) return 1;
    auto scale = wholeOption("--scale", text, 1, render::kMaxScale);
    if (!scale) return passOn(scale);
    return static_cast<std::uint32_t>(*scale);
}

// Two names of one file: the same file already (through a link too), or the same path.
bool sameFile(const std::filesystem::path& one, const std::filesystem::path& other) {
    std::error_code error;
    if (std::filesystem::equivalent(one, other, error)) return true;
    const auto full = [&error](const std::filesystem::path& path) {
        return std::filesystem::absolute(path, error).lexically_normal();
    };
    return full(one) == full(other);
}

// --expect, --diff and --max-diff-pixels; nothing without --expect. --diff may overwrite
// neither the expected picture nor -o's.
Outcome<std::optional<PictureExpectation>> pictureExpectation(
    const RawPictureCheck& raw, const std::optional<std::filesystem::path>& output,
    std::vector<std::string>& warnings) {
    if (raw.expected.empty()) {
        if (!raw.diff.empty()) warnings.push_back("--diff does nothing without --expect");
        if (!raw.maxDiffPixels.empty()) {
            warnings.push_back("--max-diff-pixels does nothing without --expect");
        }
        return std::nullopt;
    }
    if (raw.expected == kStandardStream) {
        return usageFailure("--expect: the expected picture must be a file, not - (stdin)");
    }
    PictureExpectation expectation;
    expectation.expected = raw.expected;
    if (!raw.diff.empty()) {
        if (raw.diff == kStandardStream) {
            return usageFailure("--diff: the difference picture must be a file, not - (stdout)");
        }
        if (sameFile(raw.diff, raw.expected)) {
            return usageFailure("--diff and --expect name the same file, " + printable(raw.diff));
        }
        if (output && sameFile(raw.diff, *output)) {
            return usageFailure("--diff and -o name the same file, " + printable(raw.diff));
        }
        expectation.diff = raw.diff;
    }
    if (!raw.maxDiffPixels.empty()) {
        // Two pictures differ in at most the pixels of both.
        auto pixels =
            wholeOption("--max-diff-pixels", raw.maxDiffPixels, 0, 2 * render::kMaxPixels);
        if (!pixels) return passOn(pixels);
        expectation.maxDiffPixels = *pixels;
    }
    return expectation;
}

Outcome<Command> inspectCommandOptions(const Parser& parser) {
    const RawCommands& raw = parser.raw;
    if (raw.inspectModules.empty()) {
        return usageFailure("inspect: MODULE.gau is required" + seeHelp(parser.inspect));
    }
    InspectOptions options;
    for (const std::string& module : raw.inspectModules) options.modules.emplace_back(module);
    options.json = raw.inspectJson;
    options.findingsOnly = raw.inspectFindingsOnly;
    if (!raw.inspectGauge.empty()) options.gauge = raw.inspectGauge;
    return options;
}

Outcome<Command> renderCommandOptions(const Parser& parser, std::vector<std::string>& warnings) {
    auto run = runOptions(parser.raw.render, *parser.render);
    if (!run) return passOn(run);
    auto scale = scaleOption(parser.raw.renderScale);
    if (!scale) return passOn(scale);
    RenderOptions options;
    options.run = std::move(*run);
    options.scale = *scale;
    if (!parser.raw.renderOutput.empty()) options.output = parser.raw.renderOutput;
    auto expect = pictureExpectation(parser.raw.renderCheck, options.output, warnings);
    if (!expect) return passOn(expect);
    options.expect = std::move(*expect);
    return options;
}

Outcome<Command> playCommandOptions(const Parser& parser, std::vector<std::string>& warnings) {
    const RawCommands& raw = parser.raw;
    auto run = runOptions(raw.play, *parser.play);
    if (!run) return passOn(run);
    auto scale = scaleOption(raw.playScale);
    if (!scale) return passOn(scale);
    PlayOptions options;
    options.run = std::move(*run);
    options.scale = *scale;
    if (!raw.playScenario.empty()) options.scenario = raw.playScenario;
    if (!raw.playOutput.empty()) options.output = raw.playOutput;
    if (!raw.playColumns.empty()) {
        auto columns = wholeOption("--columns", raw.playColumns, 1, kMaxColumns);
        if (!columns) return passOn(columns);
        options.columns = static_cast<std::uint32_t>(*columns);
    }
    options.sweep = raw.playSweep;
    options.keepGoing = raw.playKeepGoing;
    options.format = options.run.json ? TableFormat::json
                     : raw.playCsv    ? TableFormat::csv
                                      : TableFormat::text;
    auto expect = pictureExpectation(raw.playCheck, options.output, warnings);
    if (!expect) return passOn(expect);
    options.expect = std::move(*expect);
    if (!options.output && !options.expect) {
        if (!raw.playScale.empty()) warnings.push_back("--scale does nothing without -o");
        if (options.columns) warnings.push_back("--columns does nothing without -o");
    }
    if (options.output && options.scenario && options.output->string() == kStandardStream &&
        options.scenario->string() == kStandardStream) {
        return usageFailure("play: the scenario and the strip cannot both be - (stdin, stdout)");
    }
    return options;
}

Outcome<Command> compareCommandOptions(const Parser& parser) {
    const RawCommands& raw = parser.raw;
    auto module = requiredModule(raw.compareModule, *parser.compare);
    if (!module) return passOn(module);
    CompareOptions options{.module = *module};
    auto engine = engineOption(raw.compareEngine, false);
    if (!engine) return passOn(engine);
    options.native = {.engine = *engine, .withoutLandlock = raw.compareWithoutLandlock};
    if (!raw.compareInputs.empty()) {
        auto inputs = wholeOption("--inputs", raw.compareInputs, 1, kMaxInputs);
        if (!inputs) return passOn(inputs);
        options.inputs = static_cast<std::uint32_t>(*inputs);
    }
    if (!raw.compareSeed.empty()) {
        auto seed = wholeOption("--seed", raw.compareSeed, 0, UINT64_MAX);
        if (!seed) return passOn(seed);
        options.seed = *seed;
    }
    if (!raw.compareMaxListed.empty()) {
        auto listed = wholeOption("--max-listed", raw.compareMaxListed, 0, kMaxInputs);
        if (!listed) return passOn(listed);
        options.maxListed = static_cast<std::uint32_t>(*listed);
    }
    options.json = raw.compareJson;
    return options;
}

// CLI11's own complaints, in the tool's words.
Failure parseFailure(const CLI::ParseError& error) {
    const std::string what = error.what();
    if (error.get_name() == "ArgumentMismatch") {
        const std::string option = what.substr(0, what.find(':'));
        return {kExitUsage, option + " needs a value" + seeHelp(nullptr)};
    }
    return {kExitUsage, "cannot read the command line: " + printable(what) + seeHelp(nullptr)};
}

// gaugehost help: the tool's help, which lists the subcommands; the help of each subcommand
// named, one after the other; the man page; or the completion script.
Outcome<std::variant<Invocation, Printout>> helpPrintout(const Parser& parser) {
    if (parser.raw.helpMan) return Printout{manPage(commandDocs(), toolVersion())};
    if (parser.raw.helpCompletion) return Printout{bashCompletion(commandDocs())};
    const auto& formatter = *parser.app.get_formatter();
    if (parser.raw.helpTopic.empty()) {
        return Printout{formatter.make_help(&parser.app, "gaugehost", CLI::AppFormatMode::Normal)};
    }
    std::string text;
    for (const std::string& topic : parser.raw.helpTopic) {
        const auto known = parser.app.get_subcommands(
            [&](const CLI::App* command) { return command->get_name() == topic; });
        if (known.empty()) {
            return usageFailure("unknown subcommand " + singleQuoted(topic) + seeHelp(nullptr));
        }
        text += (text.empty() ? "" : "\n") + known.front()->help("gaugehost");
    }
    return Printout{text};
}

}  // namespace

std::vector<ExitStatusDoc> exitStatuses() {
    return {{kExitOk, "success"},
            {kExitCheckFailed,
             "a check failed: inspect found something, a module routine faults, a text overruns "
             "the host's buffer, a frame shows other text than its scenario expects, a picture "
             "differs from --expect's"},
            {kExitUsage,
             "bad usage, a file that cannot be read or parsed, or output that cannot be written"}};
}

std::string exitStatusText() {
    std::vector<std::string> words{"Exit", "status:"};
    const auto statuses = exitStatuses();
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        std::string text = std::to_string(statuses[i].status) + " " + statuses[i].meaning +
                           (i + 1 < statuses.size() ? ";" : ".");
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = std::min(text.find(' ', start), text.size());
            words.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    }
    return wrapItems(words, 0, 0);
}

std::vector<HelpTopic> sharedHelpTopics() {
    return {{"VARIABLE VALUES", kValueForms},
            {"WARNINGS", kWarnings},
            {"ENGINES", kEngines},
            {"CHECKING PICTURES", kPictureCheck}};
}

std::string toolVersion() {
    return "gaugehost " GAUGEHOST_VERSION;
}

Outcome<std::variant<Invocation, Printout>> parseCommandLine(const std::vector<std::string>& args) {
    Parser parser;
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        parser.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return Printout{parser.app.help()};
    } catch (const CLI::CallForAllHelp&) {
        return Printout{parser.app.help("", CLI::AppFormatMode::All)};
    } catch (const CLI::ParseError& error) {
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
    if (parser.raw.version) return Printout{toolVersion() + "\n"};
    if (chosen.empty()) {
        return usageFailure(
            "no subcommand: give one of inspect, run, render, play, compare, serve, help" +
            seeHelp(nullptr));
    }
    CLI::App* command = chosen.front();
    if (auto extra = extraArgument(*command, false)) {
        return usageFailure(command->get_name() + ": " + *extra + seeHelp(command));
    }
    if (const auto operands = parser.app.remaining(); !operands.empty()) {
        return usageFailure(command->get_name() + ": unexpected argument " +
                            singleQuoted(operands.front()) + seeHelp(command));
    }
    if (auto alone = checkAlternatives(*command); !alone) return passOn(alone);
    if (command == parser.help) return helpPrintout(parser);

    Invocation invocation{InspectOptions{}, {}};
    Outcome<Command> options = usageFailure("no such command");
    if (command == parser.inspect) {
        options = inspectCommandOptions(parser);
    } else if (command == parser.run) {
        auto run = runOptions(parser.raw.run, *parser.run);
        if (!run) return passOn(run);
        options = std::move(*run);
    } else if (command == parser.render) {
        options = renderCommandOptions(parser, invocation.warnings);
    } else if (command == parser.play) {
        options = playCommandOptions(parser, invocation.warnings);
    } else if (command == parser.compare) {
        options = compareCommandOptions(parser);
    } else if (command == parser.serve) {
        options = serveOptions(parser.raw.serve, *parser.serve);
    }
    if (!options) return passOn(options);
    const bool strict = parser.raw.render.strict || parser.raw.play.strict;
    if (strict && !invocation.warnings.empty()) {
        return usageFailure(strictError(invocation.warnings.front()));
    }
    invocation.command = std::move(*options);
    return invocation;
}

std::vector<CommandDoc> commandDocs() {
    Parser parser;
    std::vector<CommandDoc> docs;
    for (const CLI::App* command : parser.app.get_subcommands({})) {
        CommandDoc doc{.name = command->get_name(),
                       .summary = command->get_description(),
                       .synopsis = synopsisOf(*command),
                       .options = {},
                       .footer = command->get_footer()};
        for (const CLI::Option* option : command->get_options()) {
            if (option->get_name() == "--help") continue;
            OptionDoc item{.names = {}, .value = {}, .help = option->get_description()};
            item.operand = option->get_positional();
            item.repeatable = option->get_items_expected_max() > 1;
            for (const std::string& name : option->get_snames()) item.names.push_back("-" + name);
            for (const std::string& name : option->get_lnames()) item.names.push_back("--" + name);
            if (item.operand) item.names.push_back(option->get_name());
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
