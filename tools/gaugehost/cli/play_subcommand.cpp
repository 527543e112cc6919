// gaugehost play on the command line.
#include <CLI/CLI.hpp>
#include <cstdint>

#include "cli/command_synopsis.h"
#include "cli/help_texts.h"
#include "cli/subcommands.h"
#include "reports/output_file.h"

namespace gaugehost::cli {

namespace {

constexpr std::uint32_t kMaxColumns = 1000;

}  // namespace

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
    addPictureCheckOptions(*play, raw.check);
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
    return play;
}

Outcome<PlayOptions> playOptions(const RawPlay& raw, const CLI::App& command,
                                 std::vector<std::string>& warnings) {
    auto run = runOptions(raw.run, command);
    if (!run) return passOn(run);
    auto scale = scaleOption(raw.scale);
    if (!scale) return passOn(scale);
    PlayOptions options;
    options.run = std::move(*run);
    options.scale = *scale;
    if (!raw.scenario.empty()) options.scenario = raw.scenario;
    if (!raw.output.empty()) options.output = raw.output;
    if (!raw.columns.empty()) {
        auto columns = wholeOption("--columns", raw.columns, 1, kMaxColumns);
        if (!columns) return passOn(columns);
        options.columns = static_cast<std::uint32_t>(*columns);
    }
    options.sweep = raw.sweep;
    options.keepGoing = raw.keepGoing;
    options.format = options.run.json ? TableFormat::json
                     : raw.csv        ? TableFormat::csv
                                      : TableFormat::text;
    auto expect = pictureExpectation(raw.check, options.output, warnings);
    if (!expect) return passOn(expect);
    options.expect = std::move(*expect);
    if (!options.output && !options.expect) {
        if (!raw.scale.empty()) warnings.push_back("--scale does nothing without -o");
        if (options.columns) warnings.push_back("--columns does nothing without -o");
    }
    if (options.output && options.scenario && options.output->string() == kStandardStream &&
        options.scenario->string() == kStandardStream) {
        return usageFailure("play: the scenario and the strip cannot both be - (stdin, stdout)");
    }
    return options;
}

}  // namespace gaugehost::cli
