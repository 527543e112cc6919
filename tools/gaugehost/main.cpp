// gaugehost: see a gauge module's records, run it, draw it and play it through a time series
// on an emulated panel host, without the simulator.
#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "values.h"

namespace {

using namespace gaugehost::cli;

// Footer text shared by run, render and play, the three commands that take --var; inspect and
// compare take no variable values and leave it out.
constexpr const char* kValueForms =
    "VALUE: a decimal or scientific number (150, -0.5, 1e3), nan, inf or -inf, or 0x and 1 to 16\n"
    "hex digits taken as the raw bits of the 64-bit float (0x7ff8000000000001: a NaN with\n"
    "payload 1). Variables not set read 0.";

// Footer text for the app, inspect, run, render and play; compare writes its own exit-status text,
// because there status 1 means the two engines disagree and 2 also covers a missing native engine.
constexpr const char* kExitStatus =
    "Exit status: 0 success; 1 a check failed (inspect findings, a module routine that faults,\n"
    "a text that overruns the host's buffer); 2 bad usage, or a file that cannot be read or\n"
    "parsed.";

// Raw option texts, turned into typed options once CLI11 is done.
struct RawRunOptions {
    // Path of the module as typed; runOptions copies it unchanged and reading it is left to the
    // command.
    std::string module;
    // Each --var text as typed, in command-line order; runOptions parses them and stops at the
    // first one that does not parse.
    std::vector<std::string> variables;
    bool trace = false;
    // The default is parsed by parseControlWord like a typed value, so it must stay a hexadecimal
    // or decimal 16-bit word, or every run, render and play would end with a usage failure.
    std::string fpuControlWord = "0x027f";
    // Only "emulated" and "native" pass runOptions; any other text is a usage failure.
    std::string engine = "emulated";
};

// Registers the options that run, render and play share; each command gets its own RawRunOptions,
// so values typed for one never reach another.
void addRunOptions(CLI::App& command, RawRunOptions& raw) {
    command.add_option("MODULE.gau", raw.module, "The gauge module to load")->required();
    // allow_extra_args(false) makes each --var take a single N=VALUE, so a word after it is left
    // for the positional MODULE.gau instead of being read as another setting.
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
    command
        .add_option("--engine", raw.engine,
                    "Where the module's code runs: emulated (the default) or native")
        ->type_name("E");
}

// Reads base 16 after a 0x or 0X prefix, else base 10. from_chars into a 16-bit word rejects
// values above 0xffff, signs and leading spaces; for example "0x027f" gives 639, while "0x10000"
// (out of range), "0x" (no digits) and "639k" (trailing text) are usage failures.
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
    // All three tests are needed: from_chars stops quietly at the first character that is not a
    // digit, so only the end position catches trailing text.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return usageFailure("--fpu-control-word '" + text +
                            "' is not a 16-bit word (e.g. 0x027f or 639)");
    }
    return word;
}

// Turns the raw texts into RunOptions in a fixed order (variables, control word, engine), so the
// first bad option is the one reported. Every --var setting is kept in the order given, duplicates
// included.
Outcome<RunOptions> runOptions(const RawRunOptions& raw) {
    // engine is left at RunOptions' default and only changed below when --engine native is given.
    RunOptions options{.module = raw.module, .variables = {}, .trace = raw.trace};
    for (const std::string& text : raw.variables) {
        auto setting = parseVariableSetting(text);
        // The message names the whole --var text, then what the value parser found wrong with it;
        // the status is always usage.
        if (!setting) return usageFailure("--var " + text + ": " + setting.error().message);
        options.variables.push_back(*setting);
    }
    auto word = parseControlWord(raw.fpuControlWord);
    // The control word's failure already carries its usage status and message, so it is passed on
    // as is.
    if (!word) return std::unexpected(word.error());
    options.fpuControlWord = *word;
    if (raw.engine == "native") {
        options.engine = Engine::native;
    } else if (raw.engine != "emulated") {
        return usageFailure("--engine '" + raw.engine + "' is not an engine (emulated or native)");
    }
    return options;
}

// Standard output is flushed before anything goes to stderr, so what a command printed before
// failing comes out ahead of the one-line message when both reach the same terminal. A failure's
// own status becomes the exit status.
int finish(const Outcome<void>& outcome) {
    std::cout.flush();
    if (outcome) return kExitOk;
    std::cerr << "gaugehost: " << outcome.error().message << "\n";
    return outcome.error().status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Loads a gauge module into an emulated panel host: shows its records, runs it,\n"
        "draws it, and plays it through a time series, without the simulator.",
        "gaugehost"};
    app.footer(kExitStatus);
    // Exactly one subcommand must be given; none or more than one is a parse error, which ends
    // below with the usage status.
    app.require_subcommand(1);

    // CLI11 writes --json straight into the options; the module path goes through a separate
    // string and is copied in once parsing has succeeded.
    InspectOptions inspect;
    std::string inspectModule;
    CLI::App* inspectCommandLine =
        app.add_subcommand("inspect", "Show the file, the gauge's records and any findings");
    inspectCommandLine->add_option("MODULE.gau", inspectModule, "The gauge module to read")
        ->required();
    inspectCommandLine->add_flag("--json", inspect.json, "Print one JSON document instead");
    inspectCommandLine->footer(
        "Shows the file (headers, sections, exports, imports, resources, version) and every\n"
        "record of the gauge with each field's offset and value; *host* marks the fields the\n"
        "host fills. The MouseArea lists and module-level bindings that no record points to\n"
        "are found by running gaugeInstall and a text call. Every break of the conventions\n"
        "is a finding.\n\n" +
        std::string(kExitStatus));

    // Each of run, render and play has its own raw options, since all three register the same
    // option names.
    RawRunOptions runRaw;
    CLI::App* runCommandLine =
        app.add_subcommand("run", "Run the gauge once and print its text and result");
    addRunOptions(*runCommandLine, runRaw);
    runCommandLine->footer(
        "Loads and links the module, runs the host's cycle (gaugeQuery, gaugeInstall(0),\n"
        "gaugeInitialize, gaugeUpdate, gaugeGenerate(0), gaugeDraw), calls the text routine with\n"
        "the value of its first source's variable, prints the text and the value returned, then\n"
        "releases the gauge.\n\n"
        "--engine native runs the module's code in the native runner instead of the emulator: on\n"
        "this processor where the kernel runs 32-bit programs, else under qemu-i386; the output\n"
        "names the engine ($GAUGEHOST_RUNNER names another runner program).\n\n" +
        std::string(kValueForms) + "\n\n" + kExitStatus);

    RawRunOptions renderRaw;
    std::string renderOutput;
    // Scale defaults to 1, and the range check below keeps a typed value between 1 and 16.
    std::uint32_t renderScale = 1;
    CLI::App* renderCommandLine =
        app.add_subcommand("render", "Run the gauge once and draw it into a PNG");
    addRunOptions(*renderCommandLine, renderRaw);
    renderCommandLine->add_option("-o,--output", renderOutput, "The PNG to write")
        ->type_name("OUT.png")
        ->required();
    renderCommandLine->add_option("--scale", renderScale, "Enlarge by whole pixels")
        ->type_name("K")
        ->check(CLI::Range(1u, 16u));
    renderCommandLine->footer(
        "Runs as `run` does, then draws the gauge as the host does: the bitmap resource of its\n"
        "bitmap element, then the text in the text element's colour, font, format and box.\n\n" +
        std::string(kValueForms) + "\n\n" + kExitStatus);

    RawRunOptions playRaw;
    std::string playScenario, playOutput;
    std::uint32_t playScale = 1;
    CLI::App* playCommandLine =
        app.add_subcommand("play", "Run the gauge through a time series of variable values");
    addRunOptions(*playCommandLine, playRaw);
    playCommandLine->add_option("SCENARIO.csv", playScenario,
                                "The frames (default: the gauge's built-in scenario)");
    playCommandLine->add_option("-o,--output", playOutput, "The PNG strip to write")
        ->type_name("STRIP.png");
    playCommandLine->add_option("--scale", playScale, "Enlarge by whole pixels")
        ->type_name("K")
        ->check(CLI::Range(1u, 16u));
    playCommandLine->footer(
        "Starts the gauge once, then plays each frame (the variables, gaugeUpdate,\n"
        "gaugeGenerate(0), gaugeDraw, the text routine) and prints one table row per frame: the\n"
        "inputs, the text and the value returned. With -o, every frame is drawn side by side.\n\n"
        "SCENARIO.csv: the first line names the columns: an optional 'frame' column first, then\n"
        "one column per host variable (73 or var73). Each later line is a frame: its label (if\n"
        "there is a frame column), then one VALUE per variable. '#' starts a comment to the end\n"
        "of the line; blank lines are skipped; at most 1000 frames. Example:\n"
        "  frame,73,2,335\n"
        "  # 100 m over ground at 50 m (12800 / 256), in feet, then in metres\n"
        "  feet,150,12800,0\n"
        "  metres,150,12800,1\n"
        "--var sets the variables that the scenario does not name.\n\n"
        "Built-in scenarios: tolvane sweeps variable 86 from -12.7 to 2500; corvan descends from\n"
        "1500 ft to touchdown over ground at 50 m, shown in feet, then the same in metres.\n\n" +
        std::string(kValueForms) + "\n\n" + kExitStatus);

    CompareOptions compare;
    std::string compareModule;
    CLI::App* compareCommandLine = app.add_subcommand(
        "compare", "Run the module on both engines with the same inputs and compare");
    compareCommandLine->add_option("MODULE.gau", compareModule, "The gauge module to run")
        ->required();
    // Inputs are limited to 1 through 10,000,000 text calls per gauge; a value outside that range
    // is a parse error.
    compareCommandLine->add_option("--inputs", compare.inputs, "Text calls per gauge")
        ->type_name("N")
        ->check(CLI::Range(1u, 10'000'000u));
    compareCommandLine->add_option("--seed", compare.seed, "Seed of the random inputs")
        ->type_name("S");
    compareCommandLine->footer(
        "Runs the module's routines (the entry routine for each notification, module start and\n"
        "stop, the seven gauge routines with several values) and its text routine on N inputs\n"
        "(edge values, random bit patterns, ordinary values; for every variable the gauge reads,\n"
        "through its bindings or variableLookup) under several caller x87 control words, some\n"
        "with exceptions unmasked, some with masked flags already set, on the emulated host and\n"
        "on the native engine, and compares everything each call leaves: the text buffer and its\n"
        "guards, EAX, EDX, the callee-saved registers, ST(0), the x87 control, status and tag\n"
        "words, the argument bytes removed, and the service calls. Prints each disagreement with\n"
        "its input and both answers, then a summary.\n\n"
        "The native engine runs the module's code outside the emulator: on this processor where\n"
        "the kernel runs 32-bit programs (under seccomp's strict mode), else under qemu-i386.\n\n"
        "Exit status: 0 the engines agree; 1 they disagree; 2 bad usage, a file that cannot be\n"
        "read, or no native engine here.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::cerr << "gaugehost: " << error.what() << " (see gaugehost --help)\n";
        return kExitUsage;
    }

    // Only one subcommand can be parsed, so these tests pick it; inspect and compare build their
    // options directly, while run, render and play go through runOptions first.
    if (inspectCommandLine->parsed()) {
        inspect.module = inspectModule;
        return finish(inspectCommand(inspect, std::cout));
    }
    if (compareCommandLine->parsed()) {
        compare.module = compareModule;
        return finish(compareCommand(compare, std::cout));
    }
    if (runCommandLine->parsed()) {
        auto options = runOptions(runRaw);
        // Bad run options go through finish like any command failure, so the message is prefixed
        // and the usage status returned.
        if (!options) return finish(std::unexpected(options.error()));
        return finish(runCommand(*options, std::cout));
    }
    if (renderCommandLine->parsed()) {
        auto options = runOptions(renderRaw);
        if (!options) return finish(std::unexpected(options.error()));
        return finish(renderCommand(
            {.run = std::move(*options), .output = renderOutput, .scale = renderScale}, std::cout));
    }
    // With one subcommand required and the other four ruled out above, play is the one parsed
    // here.
    auto options = runOptions(playRaw);
    if (!options) return finish(std::unexpected(options.error()));
    // scenario and output start empty; an empty text means the argument was not given, so the
    // built-in scenario is used and no strip is written.
    PlayOptions play{.run = std::move(*options), .scenario = {}, .output = {}, .scale = playScale};
    if (!playScenario.empty()) play.scenario = playScenario;
    if (!playOutput.empty()) play.output = playOutput;
    return finish(playCommand(play, std::cout));
}
