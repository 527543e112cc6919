// gaugehost as command-line tools go: output that cannot be written, "-" for standard streams,
// machine-readable forms of every report, several modules at once, warnings for options that
// do nothing, wrapped strips, and the man page, completion and install that come with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// A failed write to standard output exits 2 with the system's reason, whether the device is full
// or the reader is gone.
TEST(CliConventions, OutputThatCannotBeWrittenIsAnErrorWithTheSystemsReason) {
    const std::vector<std::string> run{"run", modulePath("corvan").string(), "--var", "73=150"};
    // /dev/full fails every write with ENOSPC, whose message the tool must pass on.
    const ToolRun full = runTool(run, stdoutTo("/dev/full"));
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "gaugehost: cannot write to standard output: No space left on device\n");
    // A pipe whose reader is closed fails the write with EPIPE, reported as "Broken pipe".
    const ToolRun closed = runTool({"inspect", modulePath("corvan").string()}, stdoutClosedPipe());
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(closed.err, "gaugehost: cannot write to standard output: Broken pipe\n");
}

TEST(CliConventions, DashIsStandardInputAndOutput) {
    const auto folder = scratchFolder();
    // The PNG on standard output, the report on standard error.
    const auto png = folder / "stdout.png";
    // "-o -" sends the PNG to standard output, here redirected to a file. The text report must
    // then go to standard error.
    const ToolRun render = runTool(
        {"render", modulePath("tolvane").string(), "--var", "86=42", "-o", "-"}, stdoutTo(png));
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_NE(render.err.find("text       \"042\""), std::string::npos) << render.err;
    // The PNG read back from the redirected file must decode, with a width of 60.
    const auto pixels = readPng(png);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 60u);
    // A scenario from standard input.
    const ToolRun play = runTool({"play", modulePath("tolvane").string(), "-"},
                                 stdinFrom("frame,86\nup,7.9\ndown,-7.9\n"));
    // The scenario read from stdin names its frames up and down. Each table row shows the frame's
    // name, value and text.
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_NE(play.out.find("up     7.9    007"), std::string::npos) << play.out;
    EXPECT_NE(play.out.find("down   -7.9   -007"), std::string::npos) << play.out;
    // A pipe is no module.
    const auto fifo = folder / "module.fifo";
    // Opening a FIFO for reading blocks until a writer appears, and none exists here. The tool
    // must therefore refuse it as not a regular file, with status 2.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ToolRun pipe = runTool({"run", fifo.string()});
    EXPECT_EQ(pipe.status, 2);
    EXPECT_EQ(pipe.err, "gaugehost: cannot read " + fifo.string() + ": not a regular file\n");
}

// Checks a machine-readable form for each of run, play (as JSON and as CSV) and inspect.
TEST(CliConventions, EveryReportHasAMachineReadableForm) {
    const ToolRun run = runTool({"run", modulePath("corvan").string(), "--var", "73=150", "--var",
                                 "2=12800", "--json", "--trace"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(matchesSchema(run.out));
    const json document = json::parse(run.out);
    EXPECT_EQ(document["formatVersion"], 3);
    EXPECT_EQ(document["command"], "run");
    EXPECT_EQ(document["text"], "00328");
    EXPECT_EQ(document["result"]["bits"], "0x4074815810624dd3");
    EXPECT_EQ(document["verdict"]["passed"], true);
    // With --trace, the document holds ten or more calls.
    EXPECT_GE(document["calls"].size(), 10u);

    const ToolRun play = runTool({"play", modulePath("tolvane").string(), "--json"});
    ASSERT_EQ(play.status, 0) << play.err;
    EXPECT_TRUE(matchesSchema(play.out));
    const json frames = json::parse(play.out)["frames"];
    // The default scenario gives 11 frames. Index 5, the sixth frame, holds 86 = 42 and the text
    // "042".
    ASSERT_EQ(frames.size(), 11u);
    EXPECT_EQ(frames[5]["text"], "042");
    EXPECT_EQ(frames[5]["variables"][0]["variable"], 86);

    const ToolRun csv = runTool({"play", modulePath("tolvane").string(), "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The CSV opens with a comment line about var86, then the header, then the first frame, where
    // -12.7 is shown as "-012".
    EXPECT_TRUE(
        csv.out.starts_with("# var86: (defined by the host, shown unscaled)\n"
                            "frame,var86,expect\n1,-12.7,-012\n"))
        << csv.out;

    // The colours as red, green and blue, as the text shows them.
    const json tolvane = inspectJson(modulePath("tolvane"));
    // The text colour is read back as separate red, green and blue numbers.
    const json& colour = fieldNamed(recordLabelled(tolvane, "tolvane.text"), "textColor");
    EXPECT_EQ(colour["red"], 0);
    EXPECT_EQ(colour["green"], 255);
    EXPECT_EQ(colour["blue"], 255);
}

// inspect takes several modules and prints a section for each; stderr then sums up how many have
// problems.
TEST(CliConventions, InspectTakesSeveralModulesAndCanSayJustTheVerdict) {
    const auto folder = scratchFolder();
    // Two files of one name, told apart by their paths as given.
    std::filesystem::create_directories(folder / "a");
    std::filesystem::create_directories(folder / "b");
    writeBytes(folder / "a" / "corvan.gau", readBytes(modulePath("corvan")));
    writeBytes(folder / "b" / "corvan.gau", corvanWithWideBox());
    const std::string first = (folder / "a" / "corvan.gau").string();
    const std::string wide = (folder / "b" / "corvan.gau").string();
    // -q keeps each section to the module's path and its findings.
    const ToolRun both = runTool({"inspect", "-q", first, modulePath("tolvane").string(), wide});
    // Status 1, because one of the three modules has a finding.
    EXPECT_EQ(both.status, 1) << both.err;
    // Each module's path, a blank line, then its findings, with a blank line between modules. The
    // two corvan.gau files are told apart only by their directories.
    EXPECT_EQ(both.out, first + "\n\nfindings: none\n\n" + modulePath("tolvane").string() +
                            "\n\nfindings: none\n\n" + wide +
                            "\n\nfindings: 1\n  corvan.text.boxSize: (64, 20) differs from the "
                            "bitmap's 56 x 20 [box-size]\n");
    // Each problem as it comes, then how many of the modules have one.
    EXPECT_EQ(both.err, "gaugehost: " + wide +
                            ": 1 finding\ngaugehost: problems in 1 of 3 modules, said above\n");

    // A module that cannot be read has its document too, saying why.
    const auto missing = folder / "missing.gau";
    // With --json and several modules, stdout is an array holding one document per module. An
    // unreadable module still gets a document, whose verdict gives the system's reason.
    const ToolRun one =
        runTool({"inspect", "--json", modulePath("tolvane").string(), missing.string()});
    // Status 2 when a module cannot be read.
    EXPECT_EQ(one.status, 2);
    const json documents = json::parse(one.out);
    ASSERT_EQ(documents.size(), 2u) << one.out;
    EXPECT_EQ(documents[0]["file"]["name"], modulePath("tolvane").string());
    EXPECT_EQ(documents[1]["command"], "inspect");
    EXPECT_EQ(documents[1]["file"]["name"], missing.string());
    EXPECT_EQ(documents[1]["verdict"]["message"],
              "cannot read " + missing.string() + ": No such file or directory");
    EXPECT_NE(one.err.find("cannot read " + missing.string()), std::string::npos) << one.err;

    // --gauge picks a gauge by name; corvan has one named corvan.
    const ToolRun gauge =
        runTool({"inspect", "-q", "--gauge", "corvan", modulePath("corvan").string()});
    EXPECT_EQ(gauge.status, 0) << gauge.err;
    // A gauge name the module lacks is an error with status 2.
    const ToolRun unknown =
        runTool({"inspect", "--gauge", "tolvane", modulePath("corvan").string()});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err,
              "gaugehost: " + modulePath("corvan").string() + ": no gauge named 'tolvane'\n");
}

// "--" ends option parsing, so a file whose name starts with a dash can still be given.
TEST(CliConventions, DoubleDashEndsTheOptions) {
    const auto folder = scratchFolder();
    // This absolute path starts with the folder, not a dash, so it needs no "--".
    const std::string dashed = (folder / "-old.gau").string();
    writeBytes(dashed, readBytes(modulePath("tolvane")));
    // A relative name that starts with a dash, as users type it.
    ToolStreams inFolder;
    // The runs that take inFolder use folder as the working directory, so "-old.gau" resolves as a
    // relative name there.
    inFolder.beforeStart = [folder] { std::filesystem::current_path(folder); };
    const ToolRun inspect = runTool({"inspect", "-q", "--", "-old.gau"}, inFolder);
    EXPECT_EQ(inspect.status, 0) << inspect.err;
    EXPECT_EQ(inspect.out, "-old.gau\n\nfindings: none\n");
    // The scenario on stdin has column 86 and a single frame of 42.
    ToolStreams scenario = stdinFrom("86\n42\n");
    scenario.beforeStart = inFolder.beforeStart;
    // After "--", "-" still means standard input.
    const ToolRun play = runTool({"play", "--", "-old.gau", "-"}, scenario);
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_EQ(play.out, "frame  var86  text  result\n1      42     042   42\n");
    // Without "--", the same name is an unknown option, with status 2.
    const ToolRun option = runTool({"inspect", "-q", "-old.gau"}, inFolder);
    EXPECT_EQ(option.status, 2);
    EXPECT_EQ(option.err,
              "gaugehost: inspect: unknown option '-old.gau' (see gaugehost help "
              "inspect)\n");
    // After --, what has no place is an operand too many, whatever it looks like; a file named
    // like a subcommand is a file.
    for (const std::string extra : {"-x", "inspect"}) {
        // After "--", a surplus operand is rejected as unexpected, whether it looks like an option
        // or a subcommand.
        const ToolRun run = runTool({"run", dashed, "--", extra});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  "gaugehost: run: unexpected argument '" + extra + "' (see gaugehost help run)\n");
    }
    // A file named like a subcommand, given as inspect's operand, is read as a module.
    writeBytes(folder / "play", readBytes(modulePath("tolvane")));
    const ToolRun named = runTool({"inspect", "-q", "play"}, inFolder);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "play\n\nfindings: none\n");
}

// help and --help print the same subcommand list.
TEST(CliConventions, HelpListsTheSubcommandsAndHelpsWithSeveral) {
    const ToolRun help = runTool({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, runTool({"--help"}).out);
    // Each subcommand sits on its own line, indented two spaces and followed by spaces before its
    // summary.
    for (const char* command : {"inspect", "run", "render", "play", "compare", "serve"}) {
        EXPECT_TRUE(std::regex_search(help.out, std::regex(std::string("\n  ") + command + " +")))
            << command << " in\n"
            << help.out;
    }
    // Two topics print each command's --help in turn, joined by a blank line.
    const ToolRun both = runTool({"help", "run", "play"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, runTool({"run", "--help"}).out + "\n" + runTool({"play", "--help"}).out);
    // The usage says what must be given and what may be.
    EXPECT_TRUE(
        both.out.starts_with("Run the gauge once and print its text and result\n"
                             "Usage: gaugehost run [--var N=VALUE]... [--trace]"))
        << both.out;
    // render's usage wraps onto continuation lines indented 24 columns. One form writes -o
    // OUT.png; the other checks against --expect.
    const ToolRun render = runTool({"help", "render"});
    EXPECT_NE(render.out.find(" [--strict]\n                        -o OUT.png [--scale K]"),
              std::string::npos)
        << render.out;
    EXPECT_NE(
        render.out.find(" [--strict]\n                        [--scale K] --expect PICTURE.png "),
        std::string::npos)
        << render.out;
}

// play's table prints a printable label as it is. A label holding bytes a terminal would act on is
// quoted and shown with \x escapes.
TEST(CliConventions, PrintableTextIsShownAsItIsAndWhatATerminalActsOnEscaped) {
    const auto folder = scratchFolder();
    // The scenario file's own name holds non-ASCII text.
    const auto scenario = folder / "h\xc3\xb6he.csv";
    // The last two labels hold bytes that the expected output shows as \x escapes inside quotes.
    writeText(scenario,
              "frame,86\n"
              "h\xc3\xb6he,1\n"
              "\"say \"\"hi\"\"\",2\n"
              "\"\x1b[2Jx\",3\n"
              "\xe2\x80\xae"
              "evil,4\n");
    // The first column is 20 characters wide, and padding counts characters, not bytes. That is
    // how the non-ASCII label lines up with the others.
    const ToolRun play = runTool({"play", modulePath("tolvane").string(), scenario.string()});
    EXPECT_EQ(play.status, 0) << play.err;
    // Columns line up by characters, not bytes.
    EXPECT_EQ(play.out,
              "frame               var86  text  result\n"
              "h\xc3\xb6he                1      001   1\n"
              "\"say \"hi\"\"          2      002   2\n"
              "\"\\x1b[2Jx\"          3      003   3\n"
              "\"\\xe2\\x80\\xae"
              "evil\"  4      004   4\n");
    // A file name as the user wrote it.
    const ToolRun bad = runTool({"play", modulePath("tolvane").string(), scenario.string() + "x"});
    // The error quotes the file name as it was given, followed by the system's reason.
    EXPECT_EQ(bad.err, "gaugehost: " + scenario.string() +
                           "x: cannot open file: No such file or directory\n");
}

// Options that have no effect produce warnings on stderr, but the exit status stays 0.
TEST(CliConventions, OptionsThatDoNothingAreWarnedOf) {
    const auto folder = scratchFolder();
    writeText(folder / "86.csv", "86\n1\n2\n");
    const ToolRun play = runTool({"play", modulePath("tolvane").string(),
                                  (folder / "86.csv").string(), "--scale", "3", "--var", "86=5"});
    EXPECT_EQ(play.status, 0) << play.err;
    // --scale warns because no -o was given. --var 86 warns because column 86 sets that variable
    // in every frame.
    EXPECT_EQ(play.err,
              "gaugehost: warning: --scale does nothing without -o\n"
              "gaugehost: warning: --var 86 does nothing: the scenario's column 86 sets it in "
              "every frame\n");
}

TEST(CliConventions, ALongStripWrapsIntoRows) {
    const auto png = scratchFolder() / "rows.png";
    // 26 frames of 56 x 20 in rows of 10: three rows, two gaps of 2 between them.
    const ToolRun play =
        runTool({"play", modulePath("corvan").string(), "-o", png.string(), "--columns", "10"});
    ASSERT_EQ(play.status, 0) << play.err;
    const auto pixels = readPng(png);
    ASSERT_TRUE(pixels);
    // 10 frames 56 wide plus 9 gaps of 2: 578 pixels.
    EXPECT_EQ(pixels->width, 10u * 56 + 9 * 2);
    // 3 rows 20 high plus 2 gaps of 2: 64 pixels.
    EXPECT_EQ(pixels->height, 3u * 20 + 2 * 2);
}

TEST(CliConventions, TheTraceShowsTheCallThatFaultedWithItsFault) {
    const auto folder = scratchFolder();
    // tolvane's gaugeDraw is its last plain routine: ud2 over its first bytes.
    writeBytes(folder / "draw.gau", withRoutineCode("tolvane", "gaugeDraw", kUd2));
    const ToolRun run = runTool({"run", (folder / "draw.gau").string(), "--trace"});
    // Status 1 for the faulting routine.
    EXPECT_EQ(run.status, 1);
    // The trace line gives the routine, then "fault:" and the faulting eip as 8 hex digits.
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(R"(\ngaugeDraw\(\) -> fault: invalid instruction at eip 0x[0-9a-f]{8}\n)")))
        << run.out;
}

// The man page is roff, which escapes hyphens as "\-", so each option is searched for in that
// form.
TEST(CliConventions, TheManPageAndCompletionComeFromTheToolsHelp) {
    const ToolRun man = runTool({"help", "--man"});
    EXPECT_EQ(man.status, 0);
    EXPECT_TRUE(man.out.starts_with(".TH GAUGEHOST 1")) << man.out.substr(0, 80);
    for (const char* option : {"\\-\\-findings\\-only", "\\-\\-columns", "\\-\\-engine"}) {
        EXPECT_NE(man.out.find(option), std::string::npos) << option;
    }
    const ToolRun completion = runTool({"help", "--bash-completion"});
    EXPECT_EQ(completion.status, 0);
    // The bash completion registers _gaugehost for gaugehost and lists the subcommands.
    EXPECT_NE(completion.out.find("complete -F _gaugehost gaugehost"), std::string::npos);
    EXPECT_NE(completion.out.find("inspect run render play compare"), std::string::npos);
}

}  // namespace
}  // namespace gaugehost::cli::testing
