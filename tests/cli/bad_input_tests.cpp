// gaugehost on bad input: each problem one line on stderr naming the file and what is wrong,
// exit status 2, nothing on stdout, no crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

struct BadInput {
    std::vector<std::string> arguments;
    std::string message;  // stderr, less "gaugehost: " and the newline
};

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
    void SetUp() override { folder_ = scratchFolder(); }

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        writeBytes(folder_ / name, bytes);
        return (folder_ / name).string();
    }

    std::filesystem::path folder_;
};

TEST_F(CliBadInput, ModulesThatCannotBeLoaded) {
    const std::vector<std::uint8_t> tolvane = readBytes(modulePath("tolvane"));
    const std::string text = write("notes.gau", {'n', 'o', 't', ' ', 'a', ' ', 'P', 'E', '\n'});
    const std::string truncated =
        write("truncated.gau", std::vector<std::uint8_t>(tolvane.begin(), tolvane.begin() + 3000));
    const std::string headerOnly =
        write("header-only.gau", std::vector<std::uint8_t>(tolvane.begin(), tolvane.begin() + 300));

    std::vector<std::uint8_t> renamed = tolvane;
    const std::string linkage("Linkage\0", 8);
    const auto at = std::search(renamed.begin(), renamed.end(), linkage.begin(), linkage.end());
    ASSERT_NE(at, renamed.end());
    *(at + 6) = 'f';  // "Linkagf"
    const std::string withoutLinkage = write("no-linkage.gau", renamed);
    const std::string missing = (folder_ / "missing.gau").string();

    for (const char* command : {"inspect", "run", "play"}) {
        expectUsageFailure(
            {{command, missing}, "cannot read " + missing + ": No such file or directory"});
        expectUsageFailure({{command, text},
                            "notes.gau: DOS header: file is 9 bytes, shorter than the 64-byte "
                            "DOS header"});
        expectUsageFailure({{command, headerOnly},
                            "header-only.gau: optional header: 0x98+0xe0 runs past the end of "
                            "the file (0x12c bytes)"});
        expectUsageFailure({{command, truncated},
                            "truncated.gau: section table: section 2 \".rdata\" raw data "
                            "0xa00+0x200 lies outside the file (0xbb8 bytes)"});
        expectUsageFailure({{command, withoutLinkage}, "no-linkage.gau: does not export Linkage"});
    }
    expectUsageFailure({{"render", withoutLinkage, "-o", (folder_ / "x.png").string()},
                        "no-linkage.gau: does not export Linkage"});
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
    for (const auto& [setting, message] : cases) {
        for (const char* command : {"run", "play"}) {
            expectUsageFailure({{command, corvan, "--var", setting}, message});
        }
    }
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
    const std::string shortRow = scenario("short-row.csv", "73,2\n150\n");
    const std::string badHeader = scenario("bad-header.csv", "frame,height\n1,2\n");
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
    const std::vector<BadInput> cases = {
        {{}, "A subcommand is required (see gaugehost --help)"},
        {{"run"}, "MODULE.gau is required (see gaugehost --help)"},
        {{"render", tolvane}, "--output is required (see gaugehost --help)"},
        {{"run", tolvane, "extra"},
         "The following argument was not expected: extra (see gaugehost --help)"},
        {{"inspect", tolvane, "--frobnicate"},
         "The following argument was not expected: --frobnicate (see gaugehost --help)"},
    };
    for (const BadInput& input : cases) expectUsageFailure(input);

    const ToolRun help = runTool({"play", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("0x and 1 to 16\nhex digits"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("frame,73,2,335"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace gaugehost::cli::testing
