// What play gives a CI system beyond its exit status: a JUnit XML report of its checks, the
// golden files rewritten by --update with what changed, labelled strips, and a --diff picture
// that shows each frame that differs.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "module_fixtures.h"
#include "png_reader.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

using json = nlohmann::json;

// The report as read_junit.py reads it with Python's XML parser; a failure where it is no
// well-formed JUnit XML.
json junitReport(const std::filesystem::path& report) {
    // The reader runs under python3 with both paths in single quotes, and its stderr is merged
    // into the captured text so that a parse error shows up in the failure message at the pclose
    // check.
    const std::string command =
        "/usr/bin/python3 '" + std::string(JUNIT_READER) + "' '" + report.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    // If popen fails, a null json comes back; it is not an object, so the caller's is_object
    // assertion fails and prints the report file.
    if (!pipe) return json();
    std::string said;
    std::array<char, 4096> buffer;
    // Reading stops when fread returns 0, which happens at end of output or on a read error; each
    // chunk appends exactly the bytes read.
    while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
        said.append(buffer.data(), read);
    }
    // release() hands the stream to this explicit pclose, so the unique_ptr deleter does not close
    // it a second time. A nonzero exit status from the reader fails the test and shows everything
    // it printed.
    EXPECT_EQ(::pclose(pipe.release()), 0) << said;
    // Parsing is called with exceptions off, so bad output gives a discarded value instead of
    // throwing; is_object() is false for that value, and the caller's assertion catches it.
    return json::parse(said, nullptr, false);
}

// Gives a file's bytes as a string, for exact comparisons and for printing a report in a failure
// message.
std::string fileText(const std::filesystem::path& path) {
    const auto bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// One case for every frame (its text and its part of the picture) and one for the picture: a
// text that differs and a frame whose pixels differ fail, with what is wrong; a label that XML
// must escape and one that no terminal may see raw come through whole.
TEST(CliPlayJunit, ReportsEachFrameAsATestCaseWithWhatFailed) {
    const auto folder = scratchFolder();
    const std::string tolvane = modulePath("tolvane").string();
    // The golden picture is drawn from these four values; the checked scenario below differs from
    // it only in its third frame (3 rather than 4).
    writeText(folder / "golden.csv", "frame,86\na,1\nb,2\nc,4\nd,12800\n");
    const auto golden = folder / "golden.png";
    ASSERT_EQ(
        runTool({"play", tolvane, (folder / "golden.csv").string(), "-o", golden.string()}).status,
        0);
    // Frame by frame: 'same' shows 001 and passes. 'not' shows 002 against 001, so its text fails.
    // The third label has XML specials and non-printing bytes; its value 3 differs from the golden
    // 4, so its pixels fail, and its empty expect cell checks no text. 'wide' passes but is
    // clipped.
    writeText(folder / "checked.csv",
              "frame,86,expect\n"
              "same,1,001\n"
              "not,2,001\n"
              "\"<x> & \"\"y\"\" \x01\xEF\xBF\xBF\",3,\n"
              "wide,12800,12800\n");
    const auto report = folder / "report.xml";
    const ToolRun run = runTool({"play", tolvane, (folder / "checked.csv").string(), "--expect",
                                 golden.string(), "--junit", report.string()});
    // Exit status 1 means checks ran and at least one of them failed.
    EXPECT_EQ(run.status, 1) << run.err;
    const json read = junitReport(report);
    ASSERT_TRUE(read.is_object()) << fileText(report);
    // Five cases are the four frames plus the picture, and three fail: 'not', the third frame and
    // the picture. The suite element and the testsuites element must give the same counts.
    const json counts = {{"tests", 5}, {"failures", 3}, {"errors", 0}, {"skipped", 0}};
    EXPECT_EQ(read["testsuites"], counts);
    EXPECT_EQ(read["testsuite"], counts);
    const json& cases = read["cases"];
    ASSERT_EQ(cases.size(), 5u);
    EXPECT_EQ(cases[0]["name"], "same");
    EXPECT_EQ(cases[0]["outcome"], "passed");
    // The class name joins the module path and the scenario path with a space.
    EXPECT_EQ(cases[0]["classname"], "tolvane " + (folder / "checked.csv").string());
    EXPECT_EQ(cases[1]["outcome"], "failure");
    EXPECT_EQ(cases[1]["type"], "text-mismatch");
    EXPECT_EQ(cases[1]["message"], "shows \"002\", not the expected \"001\"");
    // The failure text gives the variable assignment the frame played and the text it showed.
    EXPECT_EQ(cases[1]["text"], "var86=2\nshown: \"002\"");
    // After XML unescaping, the quote, angle bracket and ampersand come through as they were; the
    // bytes a terminal should not see raw arrive as lowercase \x escapes.
    EXPECT_EQ(cases[2]["name"], "<x> & \"y\" \\x01\\xef\\xbf\\xbf");
    EXPECT_EQ(cases[2]["outcome"], "failure");
    EXPECT_EQ(cases[2]["type"], "picture-mismatch");
    EXPECT_TRUE(cases[2]["message"].get<std::string>().ends_with(
        " pixels differ from the expected picture in this frame"))
        << cases[2];
    EXPECT_EQ(cases[3]["outcome"], "passed");
    // A passing frame can still carry a warning, which goes into its systemErr rather than making
    // it fail.
    EXPECT_EQ(cases[3]["systemErr"], "warning: " + tolvane +
                                         ": frame 'wide' shows \"12800\", 5 characters, wider "
                                         "than its box, which shows 3 of them whole: drawn "
                                         "clipped");
    EXPECT_EQ(cases[4]["name"], "picture");
    EXPECT_EQ(cases[4]["outcome"], "failure");
    // The picture case's message begins with the golden file's path.
    EXPECT_TRUE(cases[4]["message"].get<std::string>().starts_with(golden.string() + ": "))
        << cases[4];
}

// A frame that faults is an error; without --keep-going the frames after it were not played,
// and are skipped; a frame that nothing checks is skipped too.
TEST(CliPlayJunit, FaultsAreErrorsAndWhatWasNotCheckedIsSkipped) {
    const auto folder = scratchFolder();
    // This module faults when variable 86 is zero, so the frame 'zero' becomes an error instead of
    // a failure.
    writeBytes(folder / "zero.gau", tolvaneFaultingOnZero());
    // Frame 'a' passes. 'zero' faults. 'b' has an empty expect cell.
    writeText(folder / "frames.csv", "frame,86,expect\na,1,001\nzero,0,000\nb,2,\n");
    const std::string module = (folder / "zero.gau").string();
    const std::string frames = (folder / "frames.csv").string();
    // Both runs give the same outcomes and counts, for different reasons. Without --keep-going,
    // 'b' is never played. With it, 'b' is played but has nothing to check. The message check at
    // the end of the loop tells the two apart.
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> outcomes;
        json counts;
    } cases[] = {
        {{},
         {"passed", "error", "skipped"},
         {{"tests", 3}, {"failures", 0}, {"errors", 1}, {"skipped", 1}}},
        {{"--keep-going"},
         {"passed", "error", "skipped"},
         {{"tests", 3}, {"failures", 0}, {"errors", 1}, {"skipped", 1}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.options.empty() ? "stops" : "keeps going");
        const auto report = folder / "report.xml";
        // Every pass writes the report to the same path, so each pass reads the file its own run
        // just wrote.
        std::vector<std::string> arguments{"play", module, frames, "--junit", report.string()};
        arguments.insert(arguments.end(), test.options.begin(), test.options.end());
        EXPECT_EQ(runTool(arguments).status, 1);
        const json read = junitReport(report);
        ASSERT_TRUE(read.is_object()) << fileText(report);
        EXPECT_EQ(read["testsuite"], test.counts);
        std::vector<std::string> outcomes;
        for (const json& item : read["cases"]) outcomes.push_back(item["outcome"]);
        EXPECT_EQ(outcomes, test.outcomes);
        // The faulting frame is reported with the type routine-fault, and its message names the
        // text routine.
        EXPECT_EQ(read["cases"][1]["type"], "routine-fault");
        EXPECT_NE(read["cases"][1]["message"].get<std::string>().find("text routine"),
                  std::string::npos)
            << read["cases"][1];
        EXPECT_EQ(read["cases"][2]["message"], test.options.empty()
                                                   ? "not played: play stopped at an earlier frame"
                                                   : "nothing to check: no expected text");
    }
    // A report cannot go to stdout; this is a usage error, status 2.
    const ToolRun stdoutReport = runTool({"play", module, frames, "--junit", "-"});
    EXPECT_EQ(stdoutReport.status, 2);
    EXPECT_EQ(stdoutReport.err, "gaugehost: --junit: the report must be a file, not - (stdout)\n");
    // A report over the scenario (or a picture) would lose it: refused, the file untouched.
    const std::string before = fileText(frames);
    // Giving the scenario's own path as the report path is refused with status 2. The scenario's
    // bytes are compared before and after to show it was not overwritten.
    const ToolRun overScenario = runTool({"play", module, frames, "--junit", frames});
    EXPECT_EQ(overScenario.status, 2);
    EXPECT_EQ(overScenario.err,
              "gaugehost: --junit and SCENARIO.csv name the same file, " + frames + "\n");
    EXPECT_EQ(fileText(frames), before);
}

// --update rewrites only the expect cells whose text changed, every other byte kept (a byte-order
// mark, CRLF, comments, quotes, a cell left empty), says what changed, and leaves files that
// need no change as they were.
TEST(CliPlayUpdate, RewritesTheExpectCellsThatChangedAndThePicture) {
    const auto folder = scratchFolder();
    const std::string corvan = modulePath("corvan").string();
    const auto scenario = folder / "approach.csv", picture = folder / "approach.png";
    // The scenario holds what a rewrite must keep byte for byte: a byte-order mark, CRLF line
    // ends, a whole-line comment, trailing comments, a quoted label with a comma in it, an empty
    // expect cell and a quoted expect cell.
    writeText(scenario,
              "\xEF\xBB\xBF# heights over ground at 50 m\r\n"
              "frame,73,2,335,expect   # what it shows\r\n"
              "feet,150,12800,0,00329  # was wrong\r\n"
              "\"metres, too\",150,12800,1,\r\n"
              "flare,53.048,12800,0,\"00010\"\r\n");
    const ToolRun updated =
        runTool({"play", corvan, scenario.string(), "--expect", picture.string(), "--update"});
    EXPECT_EQ(updated.status, 0) << updated.err;
    // Only the cell for 'feet' changes, 00329 to 00328. The empty cell stays empty, and the quoted
    // "00010" keeps its quotes.
    EXPECT_EQ(fileText(scenario),
              "\xEF\xBB\xBF# heights over ground at 50 m\r\n"
              "frame,73,2,335,expect   # what it shows\r\n"
              "feet,150,12800,0,00328  # was wrong\r\n"
              "\"metres, too\",150,12800,1,\r\n"
              "flare,53.048,12800,0,\"00010\"\r\n");
    // All three frames are counted, including the one with an empty cell. The picture did not
    // exist yet, so it is written rather than compared.
    EXPECT_TRUE(updated.out.ends_with("updated  " + scenario.string() +
                                      ": the text of 1 of 3 frames changed\n"
                                      "         'feet': \"00329\" -> \"00328\"\n"
                                      "updated  " +
                                      picture.string() +
                                      ": written, there was no picture to read\n"))
        << updated.out;
    EXPECT_TRUE(readPng(picture));

    // Again: nothing to change, and nothing written.
    const auto written = std::filesystem::last_write_time(scenario);
    // A second --update with nothing to change must print unchanged for both files and leave the
    // scenario's modification time as it was.
    const ToolRun again =
        runTool({"play", corvan, scenario.string(), "--expect", picture.string(), "--update"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(again.out.ends_with("unchanged " + scenario.string() +
                                    ": no expected text changed\n"
                                    "unchanged " +
                                    picture.string() + ": the picture is the same\n"))
        << again.out;
    EXPECT_EQ(std::filesystem::last_write_time(scenario), written);
    const ToolRun checked =
        runTool({"play", corvan, scenario.string(), "--expect", picture.string()});
    EXPECT_EQ(checked.status, 0) << checked.err;
    // The empty cell left by --update means one frame expects no text, so only 2 of 3 frames are
    // checked.
    EXPECT_NE(
        checked.out.find("\ntexts    2 of 3 frames show the expected text (1 expects none)\n"),
        std::string::npos)
        << checked.out;

    // Another colour: the picture changes, and the texts do not.
    writeBytes(folder / "green.gau", withTextColor("corvan", 0x0000FE00));
    const ToolRun recoloured = runTool({"play", (folder / "green.gau").string(), scenario.string(),
                                        "--expect", picture.string(), "--update", "--json"});
    EXPECT_EQ(recoloured.status, 0) << recoloured.err;
    const json document = json::parse(recoloured.out);
    EXPECT_EQ(document["updated"]["scenario"]["written"], false);
    EXPECT_EQ(document["updated"]["picture"]["written"], true);
    // More than 100 pixels must differ, so the recoloured text really reached the picture.
    EXPECT_GT(document["updated"]["picture"]["differingPixels"].get<int>(), 100);
    EXPECT_EQ(runTool({"play", (folder / "green.gau").string(), scenario.string(), "--expect",
                       picture.string()})
                  .status,
              0);
}

// A scenario without an expect column gets one; a run that cannot be rewritten is refused
// before anything is played; a frame that fails leaves every file as it was.
TEST(CliPlayUpdate, AddsAColumnRefusesWhatItCannotRewriteAndWritesNothingOnAFailure) {
    const auto folder = scratchFolder();
    const std::string tolvane = modulePath("tolvane").string();
    const auto plain = folder / "plain.csv";
    // This scenario has one variable column and no label column. --update appends an expect column
    // to the header before its comment and fills each frame's text, 001 and 042.
    writeText(plain, "86 # the value\n1\n42\n");
    const ToolRun added = runTool({"play", tolvane, plain.string(), "--update"});
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(fileText(plain), "86,expect # the value\n1,001\n42,042\n");
    EXPECT_TRUE(added.out.ends_with("updated  " + plain.string() +
                                    ": an expect column added, with the text of each of 2 "
                                    "frames\n"))
        << added.out;

    const std::string usage = "gaugehost: play: --update: ";
    // Each refusal is a usage error, status 2, with nothing on stdout and exactly this message on
    // stderr.
    const struct {
        std::vector<std::string> arguments;
        std::string input, err;
    } refused[] = {
        {{"play", tolvane, "-", "--update"},
         "86\n1\n",
         usage + "the scenario comes from standard input, which cannot be rewritten; give "
                 "SCENARIO.csv\n"},
        {{"play", tolvane, "--update"},
         "",
         usage + "nothing to update: the built-in scenario is no file, and no --expect picture "
                 "is given\n"},
        {{"play", tolvane, "--sweep", "--update"},
         "",
         usage + "nothing to update: the sweep is no file, and no --expect picture is given\n"},
        {{"play", tolvane, plain.string(), "--update", "--csv"},
         "",
         "gaugehost: play: --update and --csv go separately\n"},
        {{"play", tolvane, plain.string(), "--update", "--junit", "report.xml"},
         "",
         "gaugehost: play: --update and --junit go separately\n"},
    };
    for (const auto& test : refused) {
        SCOPED_TRACE(test.err);
        // stdinFrom supplies the input text; it is empty for every case but the first.
        const ToolRun run = runTool(test.arguments, stdinFrom(test.input));
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, test.err);
    }

    writeBytes(folder / "zero.gau", tolvaneFaultingOnZero());
    const auto frames = folder / "frames.csv", picture = folder / "frames.png";
    // The expect cells 999 are wrong for 'a' and 'b', and 'zero' faults. With --keep-going every
    // frame is played, but because one failed, nothing is written: the scenario keeps its bytes
    // and no picture file is created.
    writeText(frames, "frame,86,expect\na,1,999\nzero,0,000\nb,2,999\n");
    const ToolRun failed = runTool({"play", (folder / "zero.gau").string(), frames.string(),
                                    "--keep-going", "--update", "--expect", picture.string()});
    EXPECT_EQ(failed.status, 1);
    EXPECT_TRUE(failed.err.ends_with("; nothing updated\n")) << failed.err;
    EXPECT_EQ(fileText(frames), "frame,86,expect\na,1,999\nzero,0,000\nb,2,999\n");
    EXPECT_FALSE(std::filesystem::exists(picture));
}

// --labels: each frame over its label, centred in a cell as wide as the frame or the widest
// label; the frames' pixels as the unlabelled strip has them.
TEST(CliPlayLabels, WriteEachFrameOverItsLabelKeepingItsPixels) {
    const auto folder = scratchFolder();
    const std::string tolvane = modulePath("tolvane").string();
    // With the short label "b", each cell keeps the frame's width of 120. With the long label, the
    // cells widen to fit it.
    for (const std::string& longest : {std::string("b"), std::string("a rather long label")}) {
        SCOPED_TRACE(longest);
        writeText(folder / "frames.csv", "frame,86\na,7\n\"" + longest + "\",-7\nc,1000\n");
        const std::string frames = (folder / "frames.csv").string();
        const auto plain = folder / "plain.png", labelled = folder / "labelled.png";
        ASSERT_EQ(runTool({"play", tolvane, frames, "-o", plain.string(), "--scale", "2"}).status,
                  0);
        ASSERT_EQ(
            runTool({"play", tolvane, frames, "-o", labelled.string(), "--scale", "2", "--labels"})
                .status,
            0);
        const auto without = readPng(plain), with = readPng(labelled);
        ASSERT_TRUE(without && with);
        // Three frames of 60 by 30, at scale 2, make 120 by 60 each, with two gaps of 4 between
        // them: 368 pixels wide.
        EXPECT_EQ(without->width, 3 * 120 + 2 * 4u) << "the layout golden strips were made in";
        EXPECT_EQ(with->height, 60 + 16u);
        // The cell width is taken from the labelled strip: its width minus the two 4-pixel gaps,
        // divided by 3.
        const std::uint32_t cell = (with->width - 2 * 4) / 3;
        EXPECT_EQ(cell == 120, longest == "b") << "a cell as wide as its widest label";
        // The frame is centred in its cell. A cell of 200, for example, gives an indent of (200 -
        // 120) / 2 = 40.
        const std::uint32_t indent = (cell - 120) / 2;
        for (std::uint32_t frame = 0; frame < 3; ++frame) {
            std::size_t differing = 0, ink = 0;
            for (std::uint32_t y = 0; y < 60; ++y) {
                for (std::uint32_t x = 0; x < 120; ++x) {
                    // Each frame's pixels in the labelled strip are compared with the same frame
                    // in the unlabelled strip, where frames start every 120 + 4 = 124 pixels.
                    differing += with->at(frame * (cell + 4) + indent + x, y) !=
                                 without->at(frame * 124 + x, y);
                }
            }
            for (std::uint32_t y = 60; y < 76; ++y) {
                for (std::uint32_t x = 0; x < cell; ++x) {
                    // Ink means pixels in the 16-row label band below the frame whose lowest
                    // (blue) byte is under 0x80. More than five such pixels show that a label was
                    // drawn.
                    ink += (with->at(frame * (cell + 4) + x, y) & 0xFF) < 0x80;
                }
            }
            EXPECT_EQ(differing, 0u) << "frame " << frame;
            EXPECT_GT(ink, 5u) << "frame " << frame << " has its label written under it";
        }
    }
    // Checked against a labelled golden strip in rows of two, a difference is found in its frame.
    writeText(folder / "golden.csv", "frame,86\na,1\nb,2\nlong label c,3\nd,4\n");
    writeText(folder / "other.csv", "frame,86\na,1\nb,2\nlong label c,5\nd,4\n");
    const auto golden = folder / "golden.png";
    ASSERT_EQ(runTool({"play", tolvane, (folder / "golden.csv").string(), "--labels", "--columns",
                       "2", "-o", golden.string()})
                  .status,
              0);
    const ToolRun other = runTool({"play", tolvane, (folder / "other.csv").string(), "--labels",
                                   "--columns", "2", "--expect", golden.string()});
    EXPECT_EQ(other.status, 1);
    // The difference is reported by frame number, counting from 1, together with the frame's
    // label.
    EXPECT_TRUE(other.err.ends_with(" in frame 3 'long label c'\n")) << other.err;

    // --labels with no -o draws nothing; the run still succeeds, with a warning.
    const ToolRun unused = runTool({"play", tolvane, "--labels"});
    EXPECT_EQ(unused.status, 0);
    EXPECT_EQ(unused.err, "gaugehost: warning: --labels does nothing without -o\n");
}

// --diff for a strip: one row for the one frame that differs, its expected, shown and marked
// pixels side by side, enlarged until the 30-pixel frame is at least 100 pixels high.
TEST(CliExpectedStrip, DiffShowsTheFrameThatDiffersSideBySide) {
    const auto folder = scratchFolder();
    const std::string tolvane = modulePath("tolvane").string();
    writeText(folder / "golden.csv", "frame,86\na,1\nb,2\nc,3\n");
    writeText(folder / "other.csv", "frame,86\na,1\nb,5\nc,3\n");
    const auto golden = folder / "golden.png", drawn = folder / "drawn.png",
               diff = folder / "diff.png";
    ASSERT_EQ(
        runTool({"play", tolvane, (folder / "golden.csv").string(), "-o", golden.string()}).status,
        0);
    const ToolRun run =
        runTool({"play", tolvane, (folder / "other.csv").string(), "-o", drawn.string(), "--expect",
                 golden.string(), "--diff", diff.string()});
    EXPECT_EQ(run.status, 1);
    const auto expected = readPng(golden), shown = readPng(drawn), marked = readPng(diff);
    ASSERT_TRUE(expected && shown && marked);
    // At scale 4, the 30-pixel frame becomes 120 pixels high, the first multiple of 30 that
    // reaches 100. Each panel is 60 × 4 = 240 wide. top and left are the margins the picture is
    // laid out with.
    const std::uint32_t scale = 4, panel = 60 * scale, top = 40, left = 8;
    // Three panels with two 12-pixel gaps, plus margins: 8 + 720 + 24 + 8 = 760 pixels wide.
    EXPECT_EQ(marked->width, left + 3 * panel + 2 * 12 + 8);
    // Only frame 'b' differs, so there is one row: 40 + 120 + 8 + 8 = 176 pixels high.
    EXPECT_EQ(marked->height, top + 30 * scale + 8 + 8) << "one row";
    std::size_t marks = 0;
    for (std::uint32_t y = 0; y < 30; ++y) {
        for (std::uint32_t x = 0; x < 60; ++x) {
            const auto at = [&](std::uint32_t index) {
                // Each sample is taken one pixel inside its enlarged 4 × 4 block, in the first,
                // second or third panel.
                return marked->at(left + index * (panel + 12) + x * scale + 1, top + y * scale + 1);
            };
            // Frame 'b' is the second frame of the unscaled strips, starting at 60 + 2 = 62.
            EXPECT_EQ(at(0), expected->at(62 + x, y)) << x << "," << y;
            EXPECT_EQ(at(1), shown->at(62 + x, y)) << x << "," << y;
            // In the third panel, pixels that differ are marked in magenta, 0xff00ff.
            marks += at(2) == 0xff00ffu;
        }
    }
    EXPECT_GT(marks, 20u);
}

}  // namespace
}  // namespace gaugehost::cli::testing
