// gaugehost play as a check: scenarios with the text each frame must show, golden files made by
// --csv, --keep-going, and the sweep that stands in for a scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "json_schema.h"
#include "module_fixtures.h"
#include "png_reader.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

using json = nlohmann::json;

// Uses std::regex_match, so a pattern must match a whole line, not just part of it. The patterns
// in this file therefore use ".*" for an unmatched rest and " +" for the runs of spaces that align
// table columns. Empty text has no lines and gives false.
bool hasLine(const std::string& text, const std::string& pattern) {
    const auto all = lines(text);
    return std::ranges::any_of(
        all, [&](const std::string& line) { return std::regex_match(line, std::regex(pattern)); });
}

// One command makes a golden file of the built-in scenario, the next checks the module against
// it; a module printing with another format fails on exactly the frames that differ.
TEST(CliPlayGolden, PassesOnTheModuleItWasMadeFromAndNamesTheFramesThatDiffer) {
    // Each case swaps one printf format for another of the same length, so printingWith needs no
    // padding after the string. The case also gives the summary the changed module must fail with.
    // changedRow is a regex for one row of the difference table: the frame label, its variables,
    // then the expected and the shown text.
    const struct {
        std::string gauge, format, changed;
        std::string message;     // after "gaugehost: "
        std::string changedRow;  // a row of the table of differences
    } cases[] = {
        {"tolvane", "%.3d", "%.4d",
         "9 of 11 frames show other text than expected (1, 2, 3, 4, 5, 6, 7, 8, 9)",
         "6 +42 +042 +0042"},
        {"corvan", "%.5d", "%.4d",
         "26 of 26 frames show other text than expected (1500ft, 1200ft, 1000ft, "
         "800ft, 600ft, 400ft, 300ft, 200ft, 100ft, 50ft and 16 more)",
         "0m +50 +12800 +1 +00000 +0000"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.gauge);
        const auto folder = scratchFolder();
        const auto golden = folder / "golden.csv";
        // With --csv, the built-in scenario is written as a golden file with an expect column.
        // ASSERT_EQ returns from the whole test, so a failure here also skips any later case.
        const ToolRun made =
            runTool({"play", modulePath(test.gauge).string(), "--csv"}, stdoutTo(golden));
        ASSERT_EQ(made.status, 0) << made.err;

        // Giving the golden file as the scenario replays the same frames and checks each text.
        const ToolRun checked = runTool({"play", modulePath(test.gauge).string(), golden.string()});
        EXPECT_EQ(checked.status, 0) << checked.err;
        EXPECT_EQ(checked.err, "");
        // The lines that are not frames are the table header and the appended "texts" summary
        // line. For tolvane's 11 frames that is 13 lines, and 13 - 2 gives 11.
        const std::string frames = std::to_string(lines(checked.out).size() - 2);
        EXPECT_EQ(checked.out, runTool({"play", modulePath(test.gauge).string()}).out +
                                   "texts    " + frames + " of " + frames +
                                   " frames show the expected text\n")
            << "a golden file plays as the scenario it was made from, each text checked";

        // The patched copy is written under the gauge's own file name, so the gauge keeps its name
        // and its built-in scenario.
        const auto changed = folder / (test.gauge + ".gau");
        writeBytes(changed, printingWith(test.gauge, test.format, test.changed));
        const ToolRun differs = runTool({"play", changed.string(), golden.string()});
        // A text mismatch exits with status 1, not the 2 that --strict gives for warnings.
        EXPECT_EQ(differs.status, 1);
        // After any warning of a text now too wide for its box.
        EXPECT_TRUE(differs.err.ends_with("\ngaugehost: " + changed.string() + ": " + test.message +
                                          "\n") ||
                    differs.err == "gaugehost: " + changed.string() + ": " + test.message + "\n")
            << differs.err;
        // "frames? shows?" accepts both "1 frame shows" and "9 frames show".
        EXPECT_TRUE(hasLine(differs.out, ".* frames? shows? other text than expected"))
            << differs.out;
        EXPECT_TRUE(hasLine(differs.out, test.changedRow)) << differs.out;
    }
}

// Text is compared byte for byte. "  001" does not match "001", because nothing is trimmed. An
// unquoted empty field sets no expectation, while a quoted "" expects empty text. So 4 of the 5
// rows are checked, 3 of them fail, and the count is still given out of all 5 frames.
TEST(CliPlayGolden, ChecksOnlyTheRowsThatExpectATextAndComparesBytes) {
    const auto folder = scratchFolder();
    writeText(folder / "expect.csv",
              "frame,86,expect\n"
              "checked,42,042\n"
              "unchecked,7,\n"
              "wrong,5,006\n"
              "empty,3,\"\"\n"
              "spaced,1,\"  001\"\n");
    const std::string tolvane = modulePath("tolvane").string();
    const ToolRun run = runTool({"play", tolvane, (folder / "expect.csv").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "gaugehost: " + tolvane +
                  ": 3 of 5 frames show other text than expected (wrong, empty, spaced)\n");
    // The first table lists every frame. The second lists only the failing ones, and quotes any
    // expected text that is empty or holds spaces so that it stays visible.
    EXPECT_EQ(run.out,
              "frame      var86  text  result\n"
              "checked    42     042   42\n"
              "unchecked  7      007   7\n"
              "wrong      5      005   5\n"
              "empty      3      003   3\n"
              "spaced     1      001   1\n"
              "\n"
              "3 of 5 frames show other text than expected\n"
              "frame   var86  expected  shown\n"
              "wrong   5      006       005\n"
              "empty   3      \"\"        003\n"
              "spaced  1      \"  001\"   001\n");

    const ToolRun asJson = runTool({"play", tolvane, (folder / "expect.csv").string(), "--json"});
    EXPECT_EQ(asJson.status, 1);
    EXPECT_TRUE(matchesSchema(asJson.out));
    const json document = json::parse(asJson.out);
    EXPECT_EQ(document["frames"][0]["expected"], "042");
    // Frame 1, "unchecked", has no "expected" key at all, not an empty one. Frame 3, "empty", has
    // "" as its expectation.
    EXPECT_FALSE(document["frames"][1].contains("expected"));
    EXPECT_EQ(document["frames"][3]["expected"], "");
    EXPECT_EQ(document["frames"][3]["text"], "003");
    EXPECT_EQ(document["frames"][3]["verdict"]["codes"], json({"text-mismatch"}));
    EXPECT_EQ(document["verdict"]["codes"], json({"text-mismatch"}));
}

// Every label and every value form survives the golden file: the labels are quoted as
// spreadsheets quote them, the values written so that they read back to the same bits, and the
// --var settings that no column names become columns.
TEST(CliPlayGolden, ReadsBackEveryLabelAndValueItWrote) {
    // The labels hold a comma, doubled quotes, leading and trailing spaces, UTF-8 and a leading
    // '#'. The values are -0, the smallest denormal, NaN, a NaN with its own payload and -inf.
    // "--var 2=12800" names a variable that no column names, so it must come out as its own var2
    // column.
    const auto folder = scratchFolder();
    writeText(folder / "labels.csv",
              "frame,73,expect\n"
              "\"a, b\",150,\n"
              "\"say \"\"hi\"\"\",-0,\n"
              "\" spaced \",5e-324,\n"
              "h\xC3\xA9ight \xE2\x9C\x93,nan,\n"
              "\"#1\",0x7ff0000000000001,\n"
              "edge,-inf,\n");
    const std::string corvan = modulePath("corvan").string();
    const auto golden = folder / "golden.csv";
    const ToolRun made =
        runTool({"play", corvan, (folder / "labels.csv").string(), "--var", "2=12800", "--csv"},
                stdoutTo(golden));
    ASSERT_EQ(made.status, 0) << made.err;
    // Reading in binary mode keeps the bytes exactly as written, with no newline translation, so
    // the comparison below also covers line endings.
    std::ifstream in(golden, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text,
              "# var73: height (m); var2: ground elevation (1/256 m)\n"
              "frame,var73,var2,expect\n"
              "\"a, b\",150,12800,00328\n"
              "\"say \"\"hi\"\"\",-0,12800,-00164\n"
              "\" spaced \",5e-324,12800,-00164\n"
              "h\xC3\xA9ight \xE2\x9C\x93,nan,12800,00000\n"
              "\"#1\",0x7ff0000000000001,12800,00000\n"
              "edge,-inf,12800,00000\n");

    // Status 0 means every expected text in the golden file matched. The frames are then compared
    // with a run straight from labels.csv. The comparison uses the first variable's bits, not its
    // printed form, so -0 and the NaN payload must read back exactly.
    const ToolRun checked = runTool({"play", corvan, golden.string(), "--json"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    const ToolRun original =
        runTool({"play", corvan, (folder / "labels.csv").string(), "--var", "2=12800", "--json"});
    const json frames = json::parse(checked.out)["frames"];
    const json originalFrames = json::parse(original.out)["frames"];
    ASSERT_EQ(frames.size(), originalFrames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i]["label"], originalFrames[i]["label"]);
        EXPECT_EQ(frames[i]["variables"][0]["bits"], originalFrames[i]["variables"][0]["bits"]);
        EXPECT_EQ(frames[i]["text"], originalFrames[i]["text"]);
    }
}

// Gives each test a module that faults (ud2) when var86 is 0. In frames.csv, "zero" and "zero
// again" fault. "b" expects 008 but the module shows 007. "a" and "c" pass.
class CliPlayKeepGoing : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = scratchFolder();
        writeBytes(folder_ / "faulting.gau", tolvaneFaultingOnZero());
        writeText(folder_ / "frames.csv",
                  "frame,86,expect\n"
                  "a,5,005\n"
                  "zero,0,\n"
                  "b,7,008\n"
                  "zero again,0,000\n"
                  "c,9,009\n");
    }
    std::string module() const { return (folder_ / "faulting.gau").string(); }
    std::string frames() const { return (folder_ / "frames.csv").string(); }

    std::filesystem::path folder_;
};

// Without --keep-going, the run stops at "zero". stderr holds exactly one line naming that frame.
// The table ends with its variables only, since no text or result was produced.
TEST_F(CliPlayKeepGoing, WithoutItPlayStopsAtTheFirstFrameThatFails) {
    const ToolRun run = runTool({"play", module(), frames()});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("gaugehost: " + module() + ": text routine: ")) << run.err;
    EXPECT_TRUE(run.err.ends_with(" in frame zero\n")) << run.err;
    EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
    EXPECT_EQ(run.out,
              "frame  var86  text  result\n"
              "a      5      005   5\n"
              "zero   0\n");
}

// "zero again" is quoted in the table because it holds a space. "zero" is not quoted.
TEST_F(CliPlayKeepGoing, PlaysEveryFrameAndReportsEveryFailure) {
    const auto strip = folder_ / "strip.png";
    const ToolRun run = runTool({"play", module(), frames(), "--keep-going", "-o", strip.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "gaugehost: " + module() +
                  ": 2 of 5 frames failed (zero, zero again); 1 of 5 frames shows other text "
                  "than expected (b)\n");
    // The frames after each failure play on the module loaded afresh.
    const auto out = lines(run.out);
    ASSERT_GE(out.size(), 6u) << run.out;
    EXPECT_EQ(
        std::vector<std::string>(out.begin(), out.begin() + 6),
        (std::vector<std::string>{
            "frame         var86  text  result", "a             5      005   5", "zero          0",
            "b             7      007   7", "\"zero again\"  0", "c             9      009   9"}));
    EXPECT_TRUE(hasLine(run.out, "1 of 5 frames shows other text than expected")) << run.out;
    EXPECT_TRUE(hasLine(run.out, "b +7 +008 +007")) << run.out;
    EXPECT_TRUE(hasLine(run.out, "2 of 5 frames failed")) << run.out;
    // Each failure once, without the module the report is of.
    EXPECT_TRUE(hasLine(run.out, "zero +text routine: invalid instruction at eip 0x[0-9a-f]+"))
        << run.out;
    EXPECT_TRUE(
        hasLine(run.out, "\"zero again\" +text routine: invalid instruction at eip 0x[0-9a-f]+"))
        << run.out;
    // The strip places 60-pixel frames 62 pixels apart, as cyanIn reads them. For 5 frames the
    // width is 4 * 62 + 60 = 308.
    EXPECT_TRUE(hasLine(run.out, "picture  .*strip\\.png, 5 frames, 308 x 30 pixels")) << run.out;

    // A failed frame is grey in the strip; the frames after it are drawn.
    const auto pixels = readPng(strip);
    ASSERT_TRUE(pixels);
    // Counts pure cyan (0x00ffff) pixels in frame number `frame`, over columns frame*62 to
    // frame*62+59 and all 30 rows.
    const auto cyanIn = [&](std::uint32_t frame) {
        std::size_t cyan = 0;
        for (std::uint32_t y = 0; y < 30; ++y) {
            for (std::uint32_t x = frame * 62; x < frame * 62 + 60; ++x) {
                cyan += pixels->at(x, y) == 0x00ffff;
            }
        }
        return cyan;
    };
    // Pixel (92, 15) is the centre of frame 1, "zero", which is filled grey. Frame 4, "c", follows
    // the second failure and still has drawn cyan pixels.
    EXPECT_EQ(pixels->at(62 + 30, 15), 0x808080u);
    EXPECT_EQ(cyanIn(1), 0u);
    EXPECT_GT(cyanIn(4), 20u);
}

// Every built-in frame writes past the 32-byte buffer, so with --keep-going all 26 frames are
// reported. The summary names the first ten labels and counts the rest as "and 16 more", as the
// other 26-frame summaries do.
TEST_F(CliPlayKeepGoing, ReportsEveryOverrun) {
    const std::string module = (folder_ / "overrun.gau").string();
    writeBytes(module, corvanPrinting("%35d"));
    const ToolRun run = runTool({"play", module, "--keep-going", "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "gaugehost: " + module +
                           ": 26 of 26 frames failed (1500ft, 1200ft, 1000ft, 800ft, 600ft, "
                           "400ft, 300ft, 200ft, 100ft, 50ft and 16 more)\n");
    EXPECT_TRUE(matchesSchema(run.out));
    const json frames = json::parse(run.out)["frames"];
    ASSERT_EQ(frames.size(), 26u);
    for (const json& frame : frames) {
        EXPECT_EQ(frame["verdict"]["message"],
                  module + ": the text routine wrote outside the host's 32-byte text buffer");
        EXPECT_EQ(frame["verdict"]["codes"], json({"text-overrun"}));
    }
}

// The expected warnings show out-of-range values wrapping to 32 bits. For example, -2147483649 +
// 2^32 = 2147483647, and 2147483648 shows as -2147483648. Only texts wider than the box are warned
// of, and 12800 is included as a value the sweep plays.
TEST(CliPlaySweep, PlaysEachVariableTheGaugeReadsAcrossItsRange) {
    const ToolRun tolvane = runTool({"play", modulePath("tolvane").string(), "--sweep"});
    ASSERT_EQ(tolvane.status, 0) << tolvane.err;
    // The edges of 32-bit integers are wider than the box: warned of, by what the box shows.
    const std::string warning =
        "gaugehost: warning: " + modulePath("tolvane").string() + ": frame ";
    EXPECT_EQ(lines(tolvane.err),
              (std::vector<std::string>{
                  warning + "'var86=-2147483649' shows \"2147483647\", 10 characters, wider than "
                            "its box, which shows 4 of them whole: drawn clipped",
                  warning + "'var86=-2147483648' shows \"-2147483648\", 11 characters, wider "
                            "than its box, which shows 3 of them whole: drawn clipped",
                  warning + "'var86=12800' shows \"12800\", 5 characters, wider than its box, "
                            "which shows 3 of them whole: drawn clipped",
                  warning + "'var86=2147483647' shows \"2147483647\", 10 characters, wider than "
                            "its box, which shows 4 of them whole: drawn clipped",
                  warning + "'var86=2147483648' shows \"-2147483648\", 11 characters, wider "
                            "than its box, which shows 3 of them whole: drawn clipped"}));
    // --strict turns these warnings into exit status 2.
    EXPECT_EQ(runTool({"play", modulePath("tolvane").string(), "--sweep", "--strict"}).status, 2);
    // 25 lines are the header plus 24 sweep frames. The strip in
    // MakesAGoldenFileThatPlaysBackAndAStrip has the same 24 frames.
    EXPECT_EQ(lines(tolvane.out).size(), 25u) << tolvane.out;
    EXPECT_TRUE(hasLine(tolvane.out, "frame +var86 +text +result")) << tolvane.out;
    // -0, nan and -inf are each played and all show 000.
    for (const char* row : {"var86=42 +42 +042 +42", "var86=-0 +-0 +000 +-0",
                            "var86=nan +nan +000 +nan", "var86=-inf +-inf +000 +-inf"}) {
        EXPECT_TRUE(hasLine(tolvane.out, row)) << row << "\n" << tolvane.out;
    }

    // corvan's variables: its text sources (73, 335), then the one it looks up (2); the others
    // at rest as the first frame of its built-in scenario has them, 1500 ft.
    const ToolRun corvan = runTool({"play", modulePath("corvan").string(), "--sweep"});
    ASSERT_EQ(corvan.status, 0) << corvan.err;
    // 73 lines are the header plus 72 frames.
    EXPECT_EQ(lines(corvan.out).size(), 73u) << corvan.out;
    EXPECT_TRUE(hasLine(corvan.out,
                        "frame +var73 height \\(m\\) +var335 unit selector +var2 ground elevation "
                        "\\(1/256 m\\) +text +result"))
        << corvan.out;
    // With var2 = 12800 the ground is 12800 / 256 = 50 m. A height of 507.2 m then leaves 457.2 m,
    // which is 1500 ft, or 457 with var335 = 1. With var2 = 0 the whole 507.2 m counts, which is
    // 1664 ft. For height 150, (150 - 50) m = 100 m, which is 328 ft.
    for (const char* row :
         {"var335=0 +507\\.2\\S* +0 +12800 +01500 .*", "var335=1 +507\\.2\\S* +1 +12800 +00457 .*",
          "var2=0 +507\\.2\\S* +0 +0 +01664 .*", "var73=150 +150 +0 +12800 +00328 .*"}) {
        EXPECT_TRUE(hasLine(corvan.out, row)) << row << "\n" << corvan.out;
    }
}

TEST(CliPlaySweep, MakesAGoldenFileThatPlaysBackAndAStrip) {
    const auto folder = scratchFolder();
    const std::string corvan = modulePath("corvan").string();
    const auto golden = folder / "sweep.csv";
    // The sweep's --csv output is itself a golden file. Playing it back must reproduce the sweep's
    // table, then append the passing summary.
    ASSERT_EQ(runTool({"play", corvan, "--sweep", "--csv"}, stdoutTo(golden)).status, 0);
    const ToolRun checked = runTool({"play", corvan, golden.string()});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_TRUE(checked.out.starts_with(runTool({"play", corvan, "--sweep"}).out)) << checked.out;
    EXPECT_TRUE(checked.out.ends_with("frames show the expected text\n")) << checked.out;

    const auto strip = folder / "strip.png";
    const ToolRun drawn =
        runTool({"play", modulePath("tolvane").string(), "--sweep", "-o", strip.string()});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    // 24 frames give 23 * 62 + 60 = 1486 pixels.
    EXPECT_TRUE(hasLine(drawn.out, "picture  .*strip\\.png, 24 frames, 1486 x 30 pixels"))
        << drawn.out;
}

// A gauge without a built-in scenario plays the sweep, --var giving values at rest.
TEST(CliPlaySweep, StandsInForAMissingBuiltInScenario) {
    const auto folder = scratchFolder();
    // withGaugeName needs a name of the module's length, so "tolvanx" replaces "tolvane". The
    // gauge then matches no built-in scenario.
    writeBytes(folder / "other.gau", withGaugeName("tolvane", "tolvanx"));
    const ToolRun run = runTool({"play", (folder / "other.gau").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // The note is the first stderr line. The 25 output lines are the same 24-frame sweep plus its
    // header.
    EXPECT_EQ(lines(run.err).at(0),
              "gaugehost: note: " + (folder / "other.gau").string() +
                  ": no built-in scenario for gauge 'tolvanx': a sweep of the variables it "
                  "reads stands in for it");
    EXPECT_EQ(lines(run.out).size(), 25u) << run.out;

    writeBytes(folder / "zephyr.gau", withGaugeName("corvan", "zephyr"));
    // These --var values set the variables the sweep holds at rest, and no warning may name --var.
    // With height 150 and ground 50 m, var335 = 1 gives 100 (m) and var335 = 0 gives 328 (ft).
    const ToolRun atRest =
        runTool({"play", (folder / "zephyr.gau").string(), "--var", "73=150", "--var", "2=12800"});
    EXPECT_EQ(atRest.status, 0) << atRest.err;
    EXPECT_EQ(atRest.err.find("--var"), std::string::npos)
        << "no warning for --var: " << atRest.err;
    EXPECT_TRUE(hasLine(atRest.out, "var335=0 +150 +0 +12800 +00328 .*")) << atRest.out;
    EXPECT_TRUE(hasLine(atRest.out, "var335=1 +150 +1 +12800 +00100 .*")) << atRest.out;

    // A scenario file still takes the place of the sweep. With no frame column, the frames are
    // numbered from 1.
    writeText(folder / "one.csv", "var86\n5\n");
    const ToolRun withFile =
        runTool({"play", (folder / "other.gau").string(), (folder / "one.csv").string()});
    EXPECT_EQ(withFile.status, 0) << withFile.err;
    EXPECT_EQ(withFile.out, "frame  var86  text  result\n1      5      005   5\n");
}

}  // namespace
}  // namespace gaugehost::cli::testing
