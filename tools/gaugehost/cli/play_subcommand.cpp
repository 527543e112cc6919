// gaugehost play on the command line.
#include <CLI/CLI.hpp>
#include <cstdint>

#include "cli/command_synopsis.h"
#include "cli/help_texts.h"
#include "cli/option_groups.h"
#include "cli/subcommands.h"
#include "common/printable.h"
#include "reports/output_file.h"

namespace gaugehost::cli {

namespace {

// Upper bound for --columns; the lower bound is 1, so a row holds at least one frame.
constexpr std::uint32_t kMaxColumns = 1000;

}  // namespace

// Adds the run options with --json offered, then play's own. Positional operands fill in the order
// they are added, and addRunOptions adds the module first, so the first operand is the module and
// the second SCENARIO.csv.
CLI::App* addPlaySubcommand(CLI::App& app, RawPlay& raw) {
    CLI::App* play = app.add_subcommand("play", "Run the gauge through a time series of values");
    addRunOptions(*play, raw.run, true);
    play->add_option("SCENARIO.csv", raw.scenario,
                     "The frames (default: the gauge's built-in scenario); - for stdin");
    play->add_option("-o,--output", raw.output, "The PNG strip to write; - for stdout")
        ->type_name("STRIP.png");
    addScaleOption(*play, raw.scale);
    play->add_option("--columns", raw.columns, "Frames per row of the strip")->type_name("N");
    play->add_flag("--csv", raw.csv,
                   "Print the frames as a scenario whose expect column holds what each "
                   "showed");
    play->add_flag("--sweep", raw.sweep,
                   "Play each variable the gauge reads across its range, instead of a "
                   "scenario");
    play->add_flag("--keep-going", raw.keepGoing,
                   "Play on past a frame that fails and report every failure at the end");
    play->add_flag("--labels", raw.labels,
                   "Write each frame's label under it in the strip (the picture --expect "
                   "checks too)");
    addPictureCheckOptions(*play, raw.check);
    play->add_option("--junit", raw.junit,
                     "Write the checks as a JUnit XML report, a test case per frame")
        ->type_name("REPORT.xml");
    play->add_flag("--update", raw.update,
                   "Rewrite the scenario's expect column and the --expect picture to what "
                   "the frames showed, and say what changed");
    // kPictureCheck is wrapped in std::string because the literal before it is a plain char array,
    // and a char array and a const char* cannot be added; everything after it appends to that
    // string.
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
        "A passing check says so after the table: how many frames show the expected text, and\n"
        "that the picture is the same. A text wider than its element's box is drawn centred\n"
        "and cut at both edges, as the host draws it: a warning names the frame, the text and\n"
        "how many of its characters the box shows whole (by where their ink lies), and\n"
        "--strict makes it an error. --junit REPORT.xml writes the checks for CI: a test\n"
        "suite with a test case per frame (its text and its part of the picture; an error\n"
        "where it failed, skipped where nothing checks it) and one for the whole picture\n"
        "with --expect.\n\n"
        "--update rewrites what the checks compare with to what the frames showed: each\n"
        "expect cell of SCENARIO.csv that expects a text (an empty cell stays unchecked; a\n"
        "scenario without an expect column gets one, filled for every frame), everything\n"
        "else in the file kept byte for byte, and the --expect picture. It lists the frames\n"
        "whose text changed (from, to) and whether the picture did, and writes nothing when a\n"
        "frame fails. It needs a file to rewrite: not a scenario from stdin, and not the\n"
        "built-in scenario or --sweep without --expect.\n\n"
        "--labels writes each frame's label under it in the strip, in a band of its own; the\n"
        "picture --expect checks is then labelled too, so a golden strip is best made\n"
        "without (labels depend on the label font, and renaming a frame changes them).\n\n"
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
    return play;
}

// Reads the shared run options and the scale first, then play's own, returning the first failure.
// Options that do nothing add to `warnings`, and the checks that weigh several options against
// each other run after all are read.
Outcome<PlayOptions> playOptions(const RawPlay& raw, const CLI::App& command,
                                 std::vector<std::string>& warnings) {
    auto run = runOptions(raw.run, command);
    if (!run) return passOn(run);
    auto scale = scaleOption(raw.scale);
    if (!scale) return passOn(scale);
    PlayOptions options;
    options.run = std::move(*run);
    options.scale = *scale;
    // An empty operand or -o value means not given; "-" is kept as the path and stands for
    // standard input or output.
    if (!raw.scenario.empty()) options.scenario = raw.scenario;
    if (!raw.output.empty()) options.output = raw.output;
    // Without --columns, options.columns is left as PlayOptions sets it; with it, 1 to 1000.
    if (!raw.columns.empty()) {
        auto columns = wholeOption("--columns", raw.columns, 1, kMaxColumns);
        if (!columns) return passOn(columns);
        options.columns = static_cast<std::uint32_t>(*columns);
    }
    options.sweep = raw.sweep;
    options.keepGoing = raw.keepGoing;
    options.labels = raw.labels;
    options.update = raw.update;
    // The JUnit report is written only to a file: "-" is refused.
    if (!raw.junit.empty()) {
        if (raw.junit == kStandardStream) {
            return usageFailure("--junit: the report must be a file, not - (stdout)");
        }
        options.junit = raw.junit;
    }
    // --json comes from the run options and wins over --csv: with both, the table is JSON and
    // --csv is dropped without a warning.
    options.format = options.run.json ? TableFormat::json
                     : raw.csv        ? TableFormat::csv
                                      : TableFormat::text;
    // options.output is set above, so --diff is checked against -o here too.
    auto expect = pictureExpectation(raw.check, options.output, warnings);
    if (!expect) return passOn(expect);
    options.expect = std::move(*expect);
    // The report may overwrite none of the files the run reads or writes.
    if (options.junit) {
        // An option not given is an empty optional and is skipped; the first clash found is the
        // one named: "--junit r.xml -o ./r.xml" fails as --junit and -o.
        const std::pair<const char*, std::optional<std::filesystem::path>> others[] = {
            {"-o", options.output},
            {"--expect", options.expect ? std::optional(options.expect->expected) : std::nullopt},
            {"--diff", options.expect ? options.expect->diff : std::nullopt},
            {"SCENARIO.csv", options.scenario}};
        for (const auto& [name, other] : others) {
            if (other && sameFile(*options.junit, *other)) {
                return usageFailure("--junit and " + std::string(name) + " name the same file, " +
                                    printable(options.junit->string()));
            }
        }
    }
    // These only shape the drawn strip. --expect compares that strip too, so with --expect and no
    // -o they still matter and are not warned about.
    if (!options.output && !options.expect) {
        if (!raw.scale.empty()) warnings.push_back("--scale does nothing without -o");
        if (options.columns) warnings.push_back("--columns does nothing without -o");
        if (options.labels) warnings.push_back("--labels does nothing without -o");
    }
    // --update rewrites the expect column and the --expect picture, so one of them must be a file
    // it can write back.
    if (options.update) {
        if (raw.csv) return usageFailure("play: --update and --csv go separately");
        // An update checks nothing: a report of its checks would pass whatever was shown.
        if (!raw.junit.empty()) return usageFailure("play: --update and --junit go separately");
        // An update writes the picture instead of comparing it, so the difference picture and the
        // tolerance have no use.
        if (!raw.check.diff.empty()) warnings.push_back("--diff does nothing with --update");
        if (!raw.check.maxDiffPixels.empty()) {
            warnings.push_back("--max-diff-pixels does nothing with --update");
        }
        // Standard input cannot be written back; a scenario from stdin is refused even when an
        // --expect picture could still be updated.
        if (options.scenario && options.scenario->string() == kStandardStream) {
            return usageFailure(
                "play: --update: the scenario comes from standard input, which cannot be "
                "rewritten; give SCENARIO.csv");
        }
        // Neither the sweep nor the built-in scenario is a file, so without --expect there is
        // nothing to rewrite; the message names whichever would be played.
        if (!options.scenario && !options.expect) {
            return usageFailure(std::string("play: --update: nothing to update: ") +
                                (options.sweep ? "the sweep" : "the built-in scenario") +
                                " is no file, and no --expect picture is given");
        }
    }
    // Only "-" for both is refused: the scenario may come from stdin with the strip going to a
    // file, or the strip to stdout with the scenario read from a file.
    if (options.output && options.scenario && options.output->string() == kStandardStream &&
        options.scenario->string() == kStandardStream) {
        return usageFailure("play: the scenario and the strip cannot both be - (stdin, stdout)");
    }
    return options;
}

}  // namespace gaugehost::cli
