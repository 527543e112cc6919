/*
 * Handles the option groups that several subcommands share. Each add... function binds CLI11
 * options to plain strings and flags of a Raw struct, and once CLI11 has parsed, its partner turns
 * them into typed options or returns a usage failure naming the option. Keeping values as strings
 * lets an empty one mean "not given", so defaults and warnings about options that do nothing are
 * decided here. The helpers sameFile, seeHelp, wholeOption and requiredModule serve the
 * subcommands' own readers.
 */
#include "cli/option_groups.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

#include "cli/command_synopsis.h"
#include "common/printable.h"
#include "render/canvas.h"
#include "reports/output_file.h"

namespace gaugehost::cli {

namespace {

// The engines --engine names, as its value's name shows them.
constexpr const char* kRunEngines = "emulated|native|qemu|windows";
// Emulated is left out, so compare refuses it through engineOptions.
constexpr const char* kCompareEngines = "native|qemu|windows";

// "emulated, native or qemu" of "emulated|native|qemu".
std::string choicesText(std::string_view choices) {
    // Splits at each '|' and joins with ", " and a final " or ": "emulated|native|qemu" gives
    // "emulated, native or qemu"; one choice comes back as it is. Clamping a failed find to size()
    // ends the last piece at the end of the text, and the next start, size()+1, ends the loop.
    std::string out;
    for (std::size_t start = 0; start <= choices.size();) {
        const std::size_t end = std::min(choices.find('|', start), choices.size());
        out += (start == 0 ? "" : end == choices.size() ? " or " : ", ");
        out += choices.substr(start, end - start);
        start = end + 1;
    }
    return out;
}

// Reads decimal, or hexadecimal after 0x or 0X: "0x027f" and "639" both give 639. from_chars into
// a uint16_t refuses a value above 65535 as out of range and a leading sign as invalid; the end
// check refuses trailing text such as "639k", and a bare "0x" leaves no digits.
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

}  // namespace

// equivalent is true only when both names reach one existing file, links included; when either is
// missing it sets `error` and yields false, and the paths are then compared made absolute and
// normalised, so an output not yet written still matches: "out.png" and "./out.png" are one file.
bool sameFile(const std::filesystem::path& one, const std::filesystem::path& other) {
    std::error_code error;
    if (std::filesystem::equivalent(one, other, error)) return true;
    const auto full = [&error](const std::filesystem::path& path) {
        return std::filesystem::absolute(path, error).lexically_normal();
    };
    return full(one) == full(other);
}

void addEngineOptions(CLI::App& command, RawEngine& raw, bool offersEmulated,
                      const std::string& help) {
    // type_name only shows the choices in the help; CLI11 takes any text here and engineOptions
    // checks it.
    command.add_option("--engine", raw.engine, help)
        ->type_name(offersEmulated ? kRunEngines : kCompareEngines);
    command.add_flag("--without-landlock", raw.withoutLandlock,
                     "Under QEMU on a kernel without Landlock, run the module's code anyway, with "
                     "files and TCP open to it");
}

// "emulated" is accepted only when offersEmulated; for compare it fails like any unknown name, and
// the message lists the caller's choices, "native, qemu or windows".
Outcome<EngineOptions> engineOptions(const RawEngine& raw, bool offersEmulated) {
    EngineOptions options{.withoutLandlock = raw.withoutLandlock};
    if (raw.engine == "native") {
        options.engine = Engine::native;
    } else if (raw.engine == "qemu") {
        options.engine = Engine::qemu;
    } else if (raw.engine == "windows") {
        options.engine = Engine::windows;
    } else if (raw.engine == "emulated" && offersEmulated) {
        options.engine = Engine::emulated;
    } else {
        return usageFailure("--engine " + singleQuoted(raw.engine) + " is not an engine (" +
                            choicesText(offersEmulated ? kRunEngines : kCompareEngines) + ")");
    }
    return options;
}

void addVariableOptions(CLI::App& command, std::vector<std::string>& settings) {
    // allow_extra_args(false) makes each --var take exactly one value, so in "--var 73=150
    // MODULE.gau" the module stays the operand instead of being read as a second setting.
    command
        .add_option("--var", settings,
                    "Host variable N holds VALUE (repeatable; the last setting wins)")
        ->type_name("N=VALUE")
        ->allow_extra_args(false);
}

// Stops at the first setting parseVariableSetting refuses, quoting it printably. Settings are kept
// in the order given, duplicates included; nothing here makes the last one win.
Outcome<std::vector<VariableSetting>> variableSettings(const std::vector<std::string>& settings) {
    std::vector<VariableSetting> variables;
    for (const std::string& text : settings) {
        auto setting = parseVariableSetting(text);
        if (!setting) {
            return usageFailure("--var " + printable(text) + ": " + setting.error().message);
        }
        variables.push_back(*setting);
    }
    return variables;
}

void addRunOptions(CLI::App& command, RawRun& raw, bool json) {
    command.add_option(kModuleOperand, raw.module, "The gauge module to load");
    addVariableOptions(command, raw.variables);
    command.add_flag("--trace", raw.trace,
                     "Print each routine call (arguments, EAX, instructions), service call and "
                     "the module's debug output");
    command
        .add_option("--fpu-control-word", raw.fpuControlWord,
                    "x87 control word for the text routine call (default 0x027f)")
        ->type_name("W");
    addEngineOptions(command, raw.engine, true, "Where the module's code runs (default emulated)");
    command.add_option("--gauge", raw.gauge, "The gauge to run, by name (default: the first)")
        ->type_name("NAME");
    // Registered only when `json` is set, so raw.json stays false for a subcommand without it.
    if (json) command.add_flag("--json", raw.json, "Print one JSON document instead");
    command.add_flag("--strict", raw.strict, "Make every warning an error (exit 2), for checks");
}

// Reads the module, the variables, the control word and the engine in that order, returning the
// first failure. An empty control word leaves options.fpuControlWord as RunOptions sets it;
// emulated is always among the engines here.
Outcome<RunOptions> runOptions(const RawRun& raw, const CLI::App& command) {
    auto module = requiredModule(raw.module, command);
    if (!module) return passOn(module);
    RunOptions options;
    options.module = *module;
    options.trace = raw.trace;
    auto variables = variableSettings(raw.variables);
    if (!variables) return passOn(variables);
    options.variables = std::move(*variables);
    if (!raw.fpuControlWord.empty()) {
        auto word = parseControlWord(raw.fpuControlWord);
        if (!word) return passOn(word);
        options.fpuControlWord = *word;
    }
    auto engine = engineOptions(raw.engine, true);
    if (!engine) return passOn(engine);
    options.engine = *engine;
    if (!raw.gauge.empty()) options.gauge = raw.gauge;
    options.json = raw.json;
    options.strict = raw.strict;
    return options;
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

void addScaleOption(CLI::App& command, std::string& scale) {
    command
        .add_option("--scale", scale,
                    "Enlarge by whole pixels (1 to " + std::to_string(render::kMaxScale) + ")")
        ->type_name("K");
}

Outcome<std::uint32_t> scaleOption(const std::string& text) {
    // An empty text means --scale was not given; otherwise wholeOption requires 1 to
    // render::kMaxScale.
    if (text.empty()) return 1;
    auto scale = wholeOption("--scale", text, 1, render::kMaxScale);
    if (!scale) return passOn(scale);
    return static_cast<std::uint32_t>(*scale);
}

// Without --expect nothing is checked, and --diff and --max-diff-pixels only add warnings.
// `output` is the -o path, so --diff can be compared with it as well as with the expected picture.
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
        // Writing the difference picture over either file would destroy the picture compared or
        // the one drawn; sameFile also catches two spellings of one path.
        if (sameFile(raw.diff, raw.expected)) {
            return usageFailure("--diff and --expect name the same file, " + printable(raw.diff));
        }
        if (output && sameFile(raw.diff, *output)) {
            return usageFailure("--diff and -o name the same file, " + printable(raw.diff));
        }
        expectation.diff = raw.diff;
    }
    // An empty text leaves maxDiffPixels as PictureExpectation sets it.
    if (!raw.maxDiffPixels.empty()) {
        // Two pictures differ in at most the pixels of both.
        auto pixels =
            wholeOption("--max-diff-pixels", raw.maxDiffPixels, 0, 2 * render::kMaxPixels);
        if (!pixels) return passOn(pixels);
        expectation.maxDiffPixels = *pixels;
    }
    return expectation;
}

// With no command the hint points at the tool's own help, otherwise at the subcommand's, e.g. "
// (see gaugehost help play)".
std::string seeHelp(const CLI::App* command) {
    return command == nullptr ? " (see gaugehost --help)"
                              : " (see gaugehost help " + command->get_name() + ")";
}

// Prefixes parseWholeNumber's message with the option, so a failure reads "--columns: " followed
// by its reason.
Outcome<std::uint64_t> wholeOption(const std::string& option, const std::string& text,
                                   std::uint64_t min, std::uint64_t max) {
    auto number = parseWholeNumber(text, min, max);
    if (!number) return usageFailure(option + ": " + number.error().message);
    return *number;
}

// The message starts with the subcommand's name: "run: MODULE.gau is required (see gaugehost help
// run)".
Outcome<std::filesystem::path> requiredModule(const std::string& module, const CLI::App& command) {
    if (module.empty()) {
        return usageFailure(command.get_name() + ": MODULE.gau is required" + seeHelp(&command));
    }
    return std::filesystem::path(module);
}

}  // namespace gaugehost::cli
