// gaugehost on bad input: each problem one line on stderr naming the file and what is wrong,
// exit status 2, nothing on stdout, no crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

// One failing invocation: its arguments and the exact message expected.
struct BadInput {
    std::vector<std::string> arguments;
    std::string message;  // stderr, less "gaugehost: " and the newline
};

// Checks the contract for bad input: status 2, empty stdout, and stderr exactly one prefixed line.
// The joined command is attached to each expectation so failing cases can be told apart.
void expectUsageFailure(const BadInput& input) {
    const ToolRun run = runTool(input.arguments);
    std::string command;
    for (const std::string& argument : input.arguments) command += argument + " ";
    EXPECT_EQ(run.status, 2) << command << run.err;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err, "gaugehost: " + input.message + "\n") << command;
}

// Fixture files made from the built modules, in the test's own folder.
class CliBadInput : public ::testing::Test {
  protected:
    // Each test gets its own scratch folder, so fixture files from different tests never collide.
    void SetUp() override { folder_ = scratchFolder(); }

    // Returns the path as a string, ready to pass as a command-line argument.
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        writeBytes(folder_ / name, bytes);
        return (folder_ / name).string();
    }

    std::filesystem::path folder_;
};

TEST_F(CliBadInput, ModulesThatCannotBeLoaded) {
    const std::vector<std::uint8_t> tolvane = readBytes(modulePath("tolvane"));
    // These nine bytes are too short for the 64-byte DOS header, which is what the expected
    // message cites.
    const std::string text = write("notes.gau", {'n', 'o', 't', ' ', 'a', ' ', 'P', 'E', '\n'});
    const std::string truncated =
        write("truncated.gau", std::vector<std::uint8_t>(tolvane.begin(), tolvane.begin() + 3000));
    const std::string headerOnly =
        write("header-only.gau", std::vector<std::uint8_t>(tolvane.begin(), tolvane.begin() + 300));

    std::vector<std::uint8_t> renamed = tolvane;
    // The NUL is part of the search, so only the exact export name matches, not a longer name
    // starting with it.
    const std::string linkage("Linkage\0", 8);
    const auto at = std::search(renamed.begin(), renamed.end(), linkage.begin(), linkage.end());
    ASSERT_NE(at, renamed.end());
    *(at + 6) = 'f';  // "Linkagf"
    const std::string withoutLinkage = write("no-linkage.gau", renamed);
    // This file is never written, so reading it fails with the system's own error text.
    const std::string missing = (folder_ / "missing.gau").string();

    // Each command that loads a module must reject these files with the same message.
    for (const char* command : {"inspect", "run", "play"}) {
        expectUsageFailure(
            {{command, missing}, "cannot read " + missing + ": No such file or directory"});
        expectUsageFailure({{command, text},
                            text + ": DOS header: file is 9 bytes, shorter than the 64-byte "
                                   "DOS header"});
        expectUsageFailure({{command, headerOnly},
                            headerOnly + ": optional header: 0x98+0xe0 runs past the end of "
                                         "the file (0x12c bytes)"});
        expectUsageFailure({{command, truncated},
                            truncated + ": section table: section 2 \".rdata\" raw data "
                                        "0xa00+0x200 lies outside the file (0xbb8 bytes)"});
        // inspect does not stop at the missing export. It reports it as a finding, checked below.
        if (std::string(command) != "inspect") {
            expectUsageFailure(
                {{command, withoutLinkage}, withoutLinkage + ": does not export Linkage"});
        }
    }
    // inspect shows what it can of such a file; the missing export is its finding.
    const ToolRun inspect = runTool({"inspect", withoutLinkage});
    // Status 1 marks a finding, as distinct from status 2 for input that cannot be used at all.
    EXPECT_EQ(inspect.status, 1);
    EXPECT_EQ(inspect.err, "gaugehost: " + withoutLinkage + ": 1 finding\n");
    EXPECT_NE(inspect.out.find("\nsections\n"), std::string::npos);
    EXPECT_NE(inspect.out.find("  exports: does not export Linkage [no-linkage]\n"),
              std::string::npos)
        << inspect.out;
    // A directory or a pipe is no module.
    expectUsageFailure(
        {{"run", folder_.string()}, "cannot read " + folder_.string() + ": not a regular file"});
    // render must fail before writing, so the output file must not exist afterward.
    expectUsageFailure({{"render", withoutLinkage, "-o", (folder_ / "x.png").string()},
                        withoutLinkage + ": does not export Linkage"});
    EXPECT_FALSE(std::filesystem::exists(folder_ / "x.png"));
}

TEST_F(CliBadInput, MalformedVariableSettings) {
    const std::string corvan = modulePath("corvan").string();
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"73", "--var 73: '73' is not N=VALUE (e.g. 73=150)"},
        {"x=1", "--var x=1: 'x' is not a variable number (0 to 4294967295, e.g. 73 or var73)"},
        {"73=abc", "--var 73=abc: 'abc' is not a number for variable 73"},
        {"73=", "--var 73=: '' is not a number for variable 73"},
        {"73=1e999",
         "--var 73=1e999: '1e999' is out of the range of a 64-bit float for "
         "variable 73"},
        {"73=0x",
         "--var 73=0x: '0x' is not a bit pattern: give 1 to 16 hex digits after 0x for "
         "variable 73"},
    };
    // Each malformed setting must fail the same way under both run and play.
    for (const auto& [setting, message] : cases) {
        for (const char* command : {"run", "play"}) {
            expectUsageFailure({{command, corvan, "--var", setting}, message});
        }
    }
    // 0x10000 is one past the largest 16-bit value.
    expectUsageFailure({{"run", corvan, "--fpu-control-word", "0x10000"},
                        "--fpu-control-word '0x10000' is not a 16-bit word (e.g. 0x027f or 639)"});
}

TEST_F(CliBadInput, MalformedScenarios) {
    const std::string corvan = modulePath("corvan").string();
    const auto scenario = [&](const std::string& name, const std::string& text) {
        writeText(folder_ / name, text);
        return (folder_ / name).string();
    };
    const std::string badCell =
        scenario("bad-cell.csv", "frame,73,2\n# ok\na,150,12800\nb,abc,0\n");
    // The second line has one cell where the header names two.
    const std::string shortRow = scenario("short-row.csv", "73,2\n150\n");
    const std::string badHeader = scenario("bad-header.csv", "frame,height\n1,2\n");
    // A file with only comment lines has no header.
    const std::string empty = scenario("empty.csv", "# nothing here\n");

    expectUsageFailure(
        {{"play", corvan, badCell}, badCell + ":4: 'abc' is not a number for variable 73"});
    expectUsageFailure({{"play", corvan, shortRow}, shortRow + ":2: 1 cells, the header names 2"});
    expectUsageFailure(
        {{"play", corvan, badHeader},
         badHeader + ":1: header: 'height' is not a variable number (0 to 4294967295, e.g. 73 or "
                     "var73)"});
    expectUsageFailure({{"play", corvan, empty}, empty + ": no header line naming the variables"});
    const std::string missing = (folder_ / "missing.csv").string();
    expectUsageFailure(
        {{"play", corvan, missing}, missing + ": cannot open file: No such file or directory"});
}

TEST_F(CliBadInput, BadCommandLines) {
    const std::string tolvane = modulePath("tolvane").string();
    const std::string png = (folder_ / "out.png").string();
    // Each message must match exactly, including its pointer to the general or subcommand help.
    const std::vector<BadInput> cases = {
        {{},
         "no subcommand: give one of inspect, run, render, play, compare, diff, serve, help (see "
         "gaugehost --help)"},
        {{"frobnicate"}, "unknown subcommand 'frobnicate' (see gaugehost --help)"},
        {{"--frobnicate"}, "unknown option '--frobnicate' (see gaugehost --help)"},
        {{"help", "frobnicate"}, "unknown subcommand 'frobnicate' (see gaugehost --help)"},
        {{"run"}, "run: MODULE.gau is required (see gaugehost help run)"},
        {{"render", tolvane},
         "render: -o OUT.png or --expect PICTURE.png is required (see gaugehost help render)"},
        {{"run", tolvane, "extra"}, "run: unexpected argument 'extra' (see gaugehost help run)"},
        {{"inspect", tolvane, "--frobnicate"},
         "inspect: unknown option '--frobnicate' (see gaugehost help inspect)"},
        {{"run", tolvane, "--var"}, "--var needs a value (see gaugehost --help)"},
        {{"render", tolvane, "-o", png, "--scale", "2.5"}, "--scale: '2.5' is not a whole number"},
        {{"render", tolvane, "-o", png, "--scale", "17"}, "--scale: '17' is not from 1 to 16"},
        {{"play", tolvane, "--columns", "0"}, "--columns: '0' is not from 1 to 1000"},
        {{"compare", tolvane, "--inputs", "many"}, "--inputs: 'many' is not a whole number"},
        {{"compare", tolvane, "--max-listed", "-1"}, "--max-listed: '-1' is not a whole number"},
        {{"run", tolvane, "--engine", "abacus"},
         "--engine 'abacus' is not an engine (emulated, native, qemu or windows)"},
        {{"play", tolvane, "--json", "--csv"}, "play: --json and --csv go separately"},
        {{"play", tolvane, "-", "--sweep"}, "play: --sweep and SCENARIO.csv go separately"},
        {{"run", tolvane, "--gauge", "nope"},
         tolvane + ": no gauge named 'nope' (it has 'tolvane')"},
        // A path that cannot be written is found before any work is done.
        {{"render", tolvane, "-o", (folder_ / "no" / "such" / "x.png").string()},
         (folder_ / "no" / "such" / "x.png").string() + ": cannot write: no folder " +
             (folder_ / "no" / "such").string()},
        {{"render", tolvane, "-o", folder_.string()},
         folder_.string() + ": cannot write: it is a folder"},
    };
    for (const BadInput& input : cases) expectUsageFailure(input);

    // Help goes to stdout with status 0, and "help play" must print exactly the same text.
    const ToolRun help = runTool({"play", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("0x and 1 to 16\nhex digits"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("frame,73,2,335"), std::string::npos) << help.out;
    EXPECT_EQ(runTool({"help", "play"}).out, help.out);
    const ToolRun version = runTool({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line must be three dot-separated numbers.
    EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(gaugehost \d+\.\d+\.\d+\n)")))
        << version.out;
}

TEST_F(CliBadInput, TextFromTheModuleOrTheUserNeverReachesTheTerminalRaw) {
    // A gauge named with an escape sequence and a bell.
    std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
    // The replacement is also eight bytes including its NUL, so it fills exactly the space of the
    // old name and terminator.
    const std::string name("tolvane\0", 8);
    const auto at = std::search(bytes.begin() + 0x600, bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    const std::string hostile("\x1b[31mX\a\0", 8);
    std::ranges::copy(hostile, at);
    const std::string module = write("escape.gau", bytes);
    const std::string scenario = (folder_ / "labels.csv").string();
    // The frame label in the quoted cell carries an escape sequence, so user-supplied text is
    // tested as well as module text.
    writeText(scenario, "frame,86\n\"\x1b[2Jwipe\",1\n");
    // Each command reads the hostile gauge name or label. Neither stdout nor stderr may contain an
    // ESC byte.
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"run", module},
                                               {"play", module},
                                               {"play", module, scenario},
                                               {"inspect", module},
                                               {"run", module, "--json"},
                                               {"run", module, "--gauge", "\x1b[0m"}}) {
        const ToolRun run = runTool(command);
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << command.back() << run.out;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << command.back() << run.err;
        // Each message one line of its own (the sweep warns of texts it draws clipped).
        for (const std::string& line : lines(run.err)) {
            // Every stderr line must start with the prefix. A control character that split a
            // message would leave a line without it.
            EXPECT_TRUE(line.starts_with("gaugehost: ")) << run.err;
        }
    }
    // A file name with a newline keeps its error on one line.
    const std::string newline = (folder_ / "two\nlines.gau").string();
    const ToolRun missing = runTool({"run", newline});
    EXPECT_EQ(missing.status, 2);
    // The only newline allowed is the one ending the message, so the newline in the path must not
    // appear raw.
    EXPECT_EQ(std::ranges::count(missing.err, '\n'), 1) << missing.err;
}

}  // namespace
}  // namespace gaugehost::cli::testing
