// Scenario files for `gaugehost play`: the header, frames, comments, and every way a line can
// be wrong, each reported with the file and line.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "catalog/gauge_catalog.h"
#include "scenario.h"

namespace gaugehost::cli {
namespace {

TEST(CliParseScenario, ReadsHeaderFramesCommentsAndSpaces) {
    const char* text =
        "# approach over ground at 50 m\r\n"
        "\n"
        "Frame, 73 ,var2,VAR335   # columns\r\n"
        "a, 150, 12800, 0\r\n"
        "   # a comment line\n"
        "b,100,0x40c9000000000000,nan\n"
        "c,-inf,+1e2,-0";  // no newline at the end
    auto scenario = parseScenario(text, "s.csv");
    ASSERT_TRUE(scenario) << scenario.error().message;
    EXPECT_EQ(scenario->variables, (std::vector<std::uint32_t>{73, 2, 335}));
    ASSERT_EQ(scenario->rows.size(), 3u);
    EXPECT_EQ(scenario->rows[0].label, "a");
    EXPECT_EQ(scenario->rows[0].values, (std::vector<double>{150, 12800, 0}));
    EXPECT_EQ(scenario->rows[1].label, "b");
    EXPECT_EQ(scenario->rows[1].values[1], 12800.0);
    EXPECT_TRUE(std::isnan(scenario->rows[1].values[2]));
    EXPECT_EQ(scenario->rows[2].values[0], -INFINITY);
    EXPECT_EQ(scenario->rows[2].values[1], 100.0);
    EXPECT_TRUE(std::signbit(scenario->rows[2].values[2]));
}

TEST(CliParseScenario, ReadsWhatSpreadsheetsExport) {
    // A byte-order mark, quoted cells with commas, quotes and '#' inside, spaces outside quotes.
    const char* text =
        "\xEF\xBB\xBF\"frame\",\"73\",\"2\"\r\n"
        "\"climb, then \"\"level\"\" #1\", \"150\" ,12800\r\n"
        "\"\",1,2  # no label is an error, but a quoted one-space label is not\n";
    auto scenario = parseScenario(text, "s.csv");
    ASSERT_FALSE(scenario);
    EXPECT_EQ(scenario.error().message, "s.csv:3: empty frame label");
    auto fixed = parseScenario(
        std::string(text).replace(std::string(text).find("\"\",1"), 2, "\" \""), "s.csv");
    ASSERT_TRUE(fixed) << fixed.error().message;
    EXPECT_EQ(fixed->variables, (std::vector<std::uint32_t>{73, 2}));
    EXPECT_EQ(fixed->rows[0].label, "climb, then \"level\" #1");
    EXPECT_EQ(fixed->rows[0].values, (std::vector<double>{150, 12800}));
    EXPECT_EQ(fixed->rows[1].label, " ");

    auto open = parseScenario("73\n\"150\n", "s.csv");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().message, "s.csv:2: a quoted cell is not closed on its line");
}

TEST(CliParseScenario, NumbersFramesFromOneWithoutAFrameColumn) {
    auto scenario = parseScenario("86\n-12.7\n0\n2500\n", "s.csv");
    ASSERT_TRUE(scenario) << scenario.error().message;
    ASSERT_EQ(scenario->rows.size(), 3u);
    EXPECT_EQ(scenario->rows[0].label, "1");
    EXPECT_EQ(scenario->rows[2].label, "3");
    EXPECT_EQ(scenario->rows[2].values, std::vector<double>{2500});
}

TEST(CliParseScenario, NamesFileLineAndProblem) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "s.csv: no header line naming the variables"},
        {"# only comments\n\n", "s.csv: no header line naming the variables"},
        {"73,2\n", "s.csv: no frames after the header line"},
        {"frame\n1\n", "s.csv:1: header names no variable (e.g. 'frame,73,2,335')"},
        {"73,frame\n", "s.csv:1: 'frame' must be the first column"},
        {"73,height\n",
         "s.csv:1: header: 'height' is not a variable number (0 to 4294967295, "
         "e.g. 73 or var73)"},
        {"73,,2\n",
         "s.csv:1: header: '' is not a variable number (0 to 4294967295, e.g. 73 "
         "or var73)"},
        {"73,var73\n", "s.csv:1: header: variable 73 named twice"},
        {"73,2\n1,2\n\n1,abc\n", "s.csv:4: 'abc' is not a number for variable 2"},
        {"73,2\n1\n", "s.csv:2: 1 cells, the header names 2"},
        {"73,2\n1,2,3\n", "s.csv:2: 3 cells, the header names 2"},
        {"73,2\n1,\n", "s.csv:2: no value for variable 2"},
        {"frame,73\n,1\n", "s.csv:2: empty frame label"},
        {"frame,73\n123456789012345678901234567890123,1\n",
         "s.csv:2: frame label longer than 32 characters"},
        {"73\n1e400\n", "s.csv:2: '1e400' is out of the range of a 64-bit float for variable 73"},
        {"73\n0x1g\n",
         "s.csv:2: '0x1g' is not a bit pattern: give 1 to 16 hex digits after 0x for variable 73"},
    };
    for (const auto& [text, message] : cases) {
        auto scenario = parseScenario(text, "s.csv");
        ASSERT_FALSE(scenario) << text;
        EXPECT_EQ(scenario.error().message, message) << text;
    }
}

TEST(CliParseScenario, RefusesMoreThanTheLimits) {
    std::string frames = "73\n";
    for (std::size_t i = 0; i <= kMaxScenarioRows; ++i) frames += "1\n";
    auto tooLong = parseScenario(frames, "s.csv");
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().message, "s.csv:1002: more than 1000 frames");

    std::string header;
    for (std::size_t i = 0; i <= kMaxScenarioVariables; ++i) header += std::to_string(i + 1) + ",";
    header.pop_back();
    auto tooWide = parseScenario(header + "\n", "s.csv");
    ASSERT_FALSE(tooWide);
    EXPECT_EQ(tooWide.error().message, "s.csv:1: header: more than 64 variables");
}

TEST(CliReadScenario, ReportsFilesItCannotRead) {
    const auto directory = std::filesystem::path(testing::TempDir());
    auto missing = readScenario(directory / "no-such-scenario.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, (directory / "no-such-scenario.csv").string() +
                                           ": cannot open file: No such file or directory");

    auto folder = readScenario(directory);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, directory.string() + ": is a directory");

    const auto big = directory / "big-scenario.csv";
    std::ofstream(big) << "73\n" << std::string(kMaxScenarioBytes, '#');
    auto tooBig = readScenario(big);
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error().message, big.string() + ": larger than 1048576 bytes");

    const auto good = directory / "good-scenario.csv";
    std::ofstream(good) << "86\n7.9\n";
    auto read = readScenario(good);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->rows.size(), 1u);
}

// Every gauge folder's scenario.csv is built in, under the folder's name, exactly as written.
TEST(CliBuiltinScenario, IsTheScenarioFileOfTheGaugesFolder) {
    int folders = 0;
    for (const catalog::Gauge& gauge : catalog::gauges()) {
        const auto file = gauge.folder / "scenario.csv";
        if (!std::filesystem::exists(file)) continue;
        ++folders;
        const std::string& name = gauge.name;
        SCOPED_TRACE(name);
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        auto written = parseScenario(text, name);
        ASSERT_TRUE(written) << written.error().message;
        auto builtin = builtinScenario(name);
        ASSERT_TRUE(builtin) << builtin.error().message;
        ASSERT_TRUE(*builtin);
        EXPECT_EQ((*builtin)->variables, written->variables);
        ASSERT_EQ((*builtin)->rows.size(), written->rows.size());
        for (std::size_t i = 0; i < written->rows.size(); ++i) {
            EXPECT_EQ((*builtin)->rows[i].label, written->rows[i].label);
            for (std::size_t v = 0; v < written->rows[i].values.size(); ++v) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>((*builtin)->rows[i].values[v]),
                          std::bit_cast<std::uint64_t>(written->rows[i].values[v]));
            }
        }
    }
    EXPECT_GE(folders, 1);
    auto other = builtinScenario("no such gauge");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
}

}  // namespace
}  // namespace gaugehost::cli
