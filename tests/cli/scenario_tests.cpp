// Scenario files for `gaugehost play`: the header, frames, comments, and every way a line can
// be wrong, each reported with the file and line.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>

#include "catalog/gauge_catalog.h"
#include "session/scenario.h"
#include "session/sweep.h"

namespace gaugehost::cli {
namespace {

// A header cell names a variable as a number, or as var plus a number in any case, and Frame is
// recognised in any case too. Cells may carry spaces around them, lines may end in CRLF or LF, and
// blank lines and # lines are skipped.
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
    // 0x40c9000000000000 is read as a bit pattern: exponent 13 and significand 1.5625 give 8192 ×
    // 1.5625 = 12800.
    EXPECT_EQ(scenario->rows[1].values[1], 12800.0);
    EXPECT_TRUE(std::isnan(scenario->rows[1].values[2]));
    EXPECT_EQ(scenario->rows[2].values[0], -INFINITY);
    // -inf and +1e2 are read as numbers, and the last line counts even though no newline ends it.
    EXPECT_EQ(scenario->rows[2].values[1], 100.0);
    // "-0" keeps its sign bit, which comparing with == against 0.0 could not show.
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
    // The empty quoted label on the third line is refused as empty, just as an unquoted empty
    // label is.
    EXPECT_EQ(scenario.error().message, "s.csv:3: empty frame label");
    // The first two bytes of `"",1` are replaced by `" "`, so the third line's label becomes one
    // quoted space and nothing else changes.
    auto fixed = parseScenario(
        std::string(text).replace(std::string(text).find("\"\",1"), 2, "\" \""), "s.csv");
    ASSERT_TRUE(fixed) << fixed.error().message;
    EXPECT_EQ(fixed->variables, (std::vector<std::uint32_t>{73, 2}));
    // A doubled quote inside a quoted cell reads as one quote. The comma and # inside the cell
    // neither split it nor start a comment. Spaces outside the quotes around "150" are dropped.
    EXPECT_EQ(fixed->rows[0].label, "climb, then \"level\" #1");
    EXPECT_EQ(fixed->rows[0].values, (std::vector<double>{150, 12800}));
    EXPECT_EQ(fixed->rows[1].label, " ");

    // An unclosed quote runs to the end of the text and is reported at the line where it opened.
    auto open = parseScenario("73\n\"150\n", "s.csv");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().message, "s.csv:2: a quoted cell is not closed");
}

TEST(CliParseScenario, AQuotedCellMayHoldLineBreaks) {
    auto scenario =
        parseScenario("frame,73,expect\n\"two\nlines\",1,\"a\r\nb\"\nnext,2,\n", "s.csv");
    ASSERT_TRUE(scenario) << scenario.error().message;
    ASSERT_EQ(scenario->rows.size(), 2u);
    EXPECT_EQ(scenario->rows[0].label, "two\nlines");
    // Line breaks inside quotes are kept byte for byte, CRLF included. The next row's trailing
    // empty expect cell leaves its expected text unset.
    EXPECT_EQ(scenario->rows[0].expected, "a\r\nb");
    EXPECT_EQ(scenario->rows[1].label, "next");

    // A cell left open is named by the line it opens on, and a later error by its own line.
    auto open = parseScenario("73\n1\n\"2\n3\n", "s.csv");
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().message, "s.csv:3: a quoted cell is not closed");
    auto after = parseScenario("frame,73\n\"a\nb\",1\nc,x\n", "s.csv");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "s.csv:4: 'x' is not a number for variable 73");
}

// An unquoted expect cell is trimmed of spaces, and an empty one leaves the frame unchecked
// (nullopt). A quoted cell keeps its spaces, and "" expects the empty text.
TEST(CliParseScenario, ReadsAnExpectColumnAnywhereAfterTheFrameColumn) {
    const struct {
        const char* text;
        std::vector<std::optional<std::string>> expected;
    } cases[] = {
        {"frame,expect,73\na,00328,1\nb,,2\n", {"00328", std::nullopt}},
        {"73,EXPECT\n1,007\n2,  007  \n3,\"  007 \"\n4,\"\"\n5,\n",
         {"007", "007", "  007 ", "", std::nullopt}},
        {"frame,73,2,Expect\na,1,2,\"a,\"\"b\"\" #c\"   # a comment\n", {"a,\"b\" #c"}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        auto scenario = parseScenario(text, "s.csv");
        ASSERT_TRUE(scenario) << scenario.error().message;
        ASSERT_EQ(scenario->rows.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(scenario->rows[i].expected, expected[i]) << "row " << i;
        }
    }
    // The expect column takes no place in variables or values: 73 and 2 keep their order on either
    // side of it.
    auto values = parseScenario("frame,73,expect,2\na,150,00328,12800\n", "s.csv");
    ASSERT_TRUE(values) << values.error().message;
    EXPECT_EQ(values->variables, (std::vector<std::uint32_t>{73, 2}));
    EXPECT_EQ(values->rows[0].values, (std::vector<double>{150, 12800}));
}

// Without a frame column, each label is its frame number, counted from 1.
TEST(CliParseScenario, NumbersFramesFromOneWithoutAFrameColumn) {
    auto scenario = parseScenario("86\n-12.7\n0\n2500\n", "s.csv");
    ASSERT_TRUE(scenario) << scenario.error().message;
    ASSERT_EQ(scenario->rows.size(), 3u);
    EXPECT_EQ(scenario->rows[0].label, "1");
    EXPECT_EQ(scenario->rows[2].label, "3");
    EXPECT_EQ(scenario->rows[2].values, std::vector<double>{2500});
}

// Errors about the whole file carry no line number, and all others name the line. The expect
// column counts toward the cells a row must have, and a blank line still counts toward line
// numbers. An empty value for a variable is an error, though an empty expect cell is not.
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
        {"expect,73,expect\n", "s.csv:1: header: 'expect' named twice"},
        {"expect,frame,73\n", "s.csv:1: 'frame' must be the first column"},
        {"frame,expect\n", "s.csv:1: header names no variable (e.g. 'frame,73,2,335')"},
        {"73,expect\n1\n", "s.csv:2: 1 cells, the header names 2"},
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
    // This builds variables 1 to kMaxScenarioVariables + 1, comma-separated, and pop_back drops
    // the comma left after the last one.
    for (std::size_t i = 0; i <= kMaxScenarioVariables; ++i) header += std::to_string(i + 1) + ",";
    header.pop_back();
    auto tooWide = parseScenario(header + "\n", "s.csv");
    ASSERT_FALSE(tooWide);
    EXPECT_EQ(tooWide.error().message, "s.csv:1: header: more than 64 variables");
}

TEST(CliReadScenario, ReportsFilesItCannotRead) {
    const auto directory = std::filesystem::path(testing::TempDir());
    // A missing file's message ends with the system's text for the error.
    auto missing = readScenario(directory / "no-such-scenario.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, (directory / "no-such-scenario.csv").string() +
                                           ": cannot open file: No such file or directory");

    auto folder = readScenario(directory);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, directory.string() + ": is a directory");

    const auto big = directory / "big-scenario.csv";
    // "73\n" plus kMaxScenarioBytes bytes of '#' makes a file three bytes over the limit. Its
    // content would parse as a header and a comment, so only the size can refuse it.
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

// Values are compared by their bits, so -0 differs from 0 and a NaN equals one with the same
// payload; == on doubles gives neither.
std::uint64_t bitsOf(double value) {
    return std::bit_cast<std::uint64_t>(value);
}

// Rows must match in label, expected text and every value's bits. A failing ASSERT here ends only
// this helper, not the calling test.
void expectSameScenario(const Scenario& read, const Scenario& written) {
    EXPECT_EQ(read.variables, written.variables);
    ASSERT_EQ(read.rows.size(), written.rows.size());
    for (std::size_t i = 0; i < written.rows.size(); ++i) {
        SCOPED_TRACE(written.rows[i].label);
        EXPECT_EQ(read.rows[i].label, written.rows[i].label);
        EXPECT_EQ(read.rows[i].expected, written.rows[i].expected);
        ASSERT_EQ(read.rows[i].values.size(), written.rows[i].values.size());
        for (std::size_t v = 0; v < written.rows[i].values.size(); ++v) {
            EXPECT_EQ(bitsOf(read.rows[i].values[v]), bitsOf(written.rows[i].values[v]))
                << "value " << v;
        }
    }
}

// What formatScenario writes, parseScenario reads back: the same labels and expected texts
// whatever bytes they hold, and the same bits of every value.
TEST(CliFormatScenario, ReadsBackAsTheSameScenario) {
    using limits = std::numeric_limits<double>;
    // Each of the seventeen values is used twice: row i pairs values[i] with values[16 - i], so
    // every value is written in both columns.
    const double values[] = {150,
                             -7.9,
                             328.08400000000006,
                             0.0,
                             -0.0,
                             limits::denorm_min(),
                             -limits::denorm_min(),
                             std::bit_cast<double>(0x000fffffffffffffull),  // the largest subnormal
                             limits::max(),
                             -limits::max(),
                             limits::infinity(),
                             -limits::infinity(),
                             limits::quiet_NaN(),
                             -limits::quiet_NaN(),
                             std::bit_cast<double>(0x7ff8000000000001ull),  // a payload
                             std::bit_cast<double>(0x7ff0000000000001ull),  // signalling
                             std::bit_cast<double>(0xfff4000000000000ull)};
    // Labels and expected texts cycle with i % 13, so across the 17 rows each one is used once or
    // twice.
    const char* labels[] = {
        "plain", "a, b", "say \"hi\"", " spaced ",   "#1", "h\xC3\xA9llo \xE2\x9C\x93",
        "\t",    "x\"",  "1",          "two\nlines", "\r", "'",
        "\xFF"};
    const std::optional<std::string> expected[] = {
        std::nullopt, "",   "00328", " 328",      "a,b",   "\"",     "\xC3\xA9",
        "two\nlines", "\r", "#",     "trailing ", "\\x41", "\x1b[8m"};
    // 4294967295 is the largest 32-bit variable number and appears in the header as var4294967295.
    Scenario scenario{.variables = {73, 4294967295u}, .rows = {}};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        scenario.rows.push_back({.label = labels[i % std::size(labels)],
                                 .values = {values[i], values[std::size(values) - 1 - i]},
                                 .expected = expected[i % std::size(expected)]});
    }
    // Row 0 pairs 150 with 0xfff4000000000000, a NaN that is written as bits. Its unset expected
    // text leaves the last cell empty, and the header gains frame and expect columns.
    const std::string text = formatScenario(scenario);
    auto read = parseScenario(text, "written.csv");
    ASSERT_TRUE(read) << read.error().message << "\n" << text;
    expectSameScenario(*read, scenario);
    // Values are written readably where that keeps their bits, as bits where it does not.
    EXPECT_TRUE(
        text.starts_with("frame,var73,var4294967295,expect\nplain,150,0xfff4000000000000,\n"))
        << text;
    // Row 1 has a comma in its label, so the label is quoted. Its empty expected text is written
    // as "" so it does not read back as unchecked.
    EXPECT_NE(text.find("\n\"a, b\",-7.9,0x7ff0000000000001,\"\"\n"), std::string::npos) << text;
    // Row 2 doubles the quotes in its label, and 328.08400000000006 is written with every digit
    // its bits need.
    EXPECT_NE(text.find("\n\"say \"\"hi\"\"\",328.08400000000006,0x7ff8000000000001,00328\n"),
              std::string::npos)
        << text;
    // Row 3 pairs 0.0 with -quiet_NaN, written -nan. Row 5 pairs denorm_min, written 5e-324, with
    // -infinity.
    EXPECT_NE(text.find(",0,-nan,"), std::string::npos) << text;
    EXPECT_NE(text.find(",5e-324,-inf,"), std::string::npos) << text;
}

// The expect cells rewritten in place, every other byte as it was: cells that expect another
// text take the new one (quoted where CSV needs it), an empty cell stays unchecked, a cell that
// already expects the text keeps its own spelling, and a scenario without the column gets one.
TEST(CliScenarioExpectedTexts, RewritesOnlyTheExpectCellsKeepingEveryOtherByte) {
    using Texts = std::vector<std::optional<std::string>>;
    // Each case gives the file before, one text per frame, and the file after. nullopt for a frame
    // leaves that frame's cell as it was.
    const struct {
        const char* what;
        std::string before;
        Texts texts;
        std::string after;
    } cases[] = {
        {"a wrong cell among others", "frame,86,expect\na,1,002\nb,2,\nc,3,\"003\"\n",
         Texts{"001", "002", "003"}, "frame,86,expect\na,1,001\nb,2,\nc,3,\"003\"\n"},
        {"comments, spaces and CRLF",
         "\xEF\xBB\xBF# top\r\n86 , expect # cols\r\n 1 ,  x  # one\r\n", Texts{"001"},
         "\xEF\xBB\xBF# top\r\n86 , expect # cols\r\n 1 ,  001  # one\r\n"},
        {"texts CSV must quote", "expect,86\nold,1\n\"\",2\n", Texts{"a, \"b\"", " x"},
         "expect,86\n\"a, \"\"b\"\"\",1\n\" x\",2\n"},
        {"a label over two lines", "frame,86,expect\n\"two\nlines\",1,9\n", Texts{"001"},
         "frame,86,expect\n\"two\nlines\",1,001\n"},
        {"a frame with no text", "frame,86,expect\na,1,9\nb,2,9\n", Texts{std::nullopt, "002"},
         "frame,86,expect\na,1,9\nb,2,002\n"},
        {"no expect column", "86 # value\r\n1\r\n\r\n2\n3", Texts{"001", std::nullopt, ""},
         "86,expect # value\r\n1,001\r\n\r\n2,\n3,\"\""},
    };
    // In the first case, b's empty cell stays empty although "002" is given, and c's "003" keeps
    // its quotes. Where the column is added, the header gains ",expect" before its comment and
    // each frame row gets a cell: nullopt gives an empty cell and "" gives a quoted "". The blank
    // line is kept, and the last line stays without a newline.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        auto rewritten = withExpectedTexts(test.before, test.texts, "s.csv");
        ASSERT_TRUE(rewritten) << rewritten.error().message;
        EXPECT_EQ(*rewritten, test.after);
        // The rewritten file must parse, and every frame given a text that now has one must expect
        // exactly that text. Frames left unchecked are skipped.
        auto read = parseScenario(*rewritten, "s.csv");
        ASSERT_TRUE(read) << read.error().message;
        for (std::size_t i = 0; i < test.texts.size(); ++i) {
            if (test.texts[i] && read->rows[i].expected) {
                EXPECT_EQ(*read->rows[i].expected, *test.texts[i]) << "frame " << i;
            }
        }
    }
    // Two texts for a file with one frame are refused.
    EXPECT_FALSE(withExpectedTexts("86\n1\n", Texts{"001", "002"}, "s.csv"));
}

// Random labels and texts, mostly of the bytes that CSV treats specially, and random bits.
TEST(CliFormatScenario, ReadsBackRandomBytesAndBits) {
    // The fixed seed makes every run write and read the same bytes.
    std::mt19937_64 random(15);
    // The last three bytes are the UTF-8 byte-order mark, so it can appear inside labels and
    // texts, not only at the start.
    const std::string special = ",\"# \t\r\n\xEF\xBB\xBF";
    const auto bytes = [&](std::size_t size) {
        std::string text;
        for (std::size_t i = 0; i < size; ++i) {
            text += random() % 2 ? special[random() % special.size()]
                                 : static_cast<char>(random() % 256);
        }
        return text;
    };
    Scenario scenario{.variables = {1, 2, 3}, .rows = {}};
    for (int i = 0; i < 500; ++i) {
        ScenarioRow row{
            .label = bytes(1 + random() % kMaxFrameLabel), .values = {}, .expected = {}};
        // 64 random bits per value may form any double, including NaNs with payloads, subnormals
        // and infinities.
        for (int v = 0; v < 3; ++v) row.values.push_back(std::bit_cast<double>(random()));
        // About one row in four has no expected text. The rest have 0 to 31 bytes, the empty text
        // included.
        if (random() % 4 != 0) row.expected = bytes(random() % 32);
        scenario.rows.push_back(std::move(row));
    }
    auto read = parseScenario(formatScenario(scenario), "written.csv");
    ASSERT_TRUE(read) << read.error().message;
    expectSameScenario(*read, scenario);
}

// Each swept variable takes every sweep value in turn. Every other column holds its rest value
// from the map, or 0 when the map has none. The entry for 2 is not a column and adds nothing.
TEST(CliSweep, PlaysEachVariableAcrossItsRangeTheOthersAtRest) {
    auto sweep = sweepScenario(std::vector<std::uint32_t>{73, 335}, {{335, 1.0}, {2, 5.0}});
    ASSERT_TRUE(sweep) << sweep.error().message;
    const auto values = sweepValues();
    EXPECT_EQ(sweep->variables, (std::vector<std::uint32_t>{73, 335}));
    // The variables are swept one after another, 73's frames first, so row i belongs to 73 while i
    // < values.size().
    ASSERT_EQ(sweep->rows.size(), 2 * values.size());
    std::set<std::string> labels;
    for (std::size_t i = 0; i < sweep->rows.size(); ++i) {
        const ScenarioRow& row = sweep->rows[i];
        const bool first = i < values.size();
        const double value = values[i % values.size()];
        EXPECT_EQ(bitsOf(row.values[first ? 0 : 1]), bitsOf(value)) << row.label;
        // In the first half, 335 rests at its mapped 1.0. In the second half, 73 has no rest entry
        // and holds 0.
        EXPECT_EQ(row.values[first ? 1 : 0], first ? 1.0 : 0.0) << row.label;
        EXPECT_TRUE(row.label.starts_with(first ? "var73=" : "var335=")) << row.label;
        EXPECT_FALSE(row.expected);
        labels.insert(row.label);
    }
    EXPECT_EQ(labels.size(), sweep->rows.size()) << "labels are unique";
    // Labels are varN=value, with the value written as in a scenario: -0 keeps its sign, a plain
    // NaN is nan, and the NaN 0x7ff0000000000001 appears as its bits.
    EXPECT_TRUE(labels.contains("var73=150"));
    EXPECT_TRUE(labels.contains("var335=-0"));
    EXPECT_TRUE(labels.contains("var335=nan"));
    EXPECT_TRUE(labels.contains("var335=0x7ff0000000000001"));

    // Both sides of a selector, both zeros, NaN and both infinities are among the values.
    for (const double wanted : {0.0, -0.0, 1.0, std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()}) {
        EXPECT_TRUE(std::ranges::any_of(values, [&](double v) {
            return bitsOf(v) == bitsOf(wanted);
        })) << wanted;
    }
    EXPECT_TRUE(std::ranges::any_of(values, [](double v) { return std::isnan(v); }));
}

TEST(CliSweep, WritesAsAScenarioThatReadsBackForAnyVariableNumber) {
    // The smallest and largest variable numbers, with no rest values, must survive a write and a
    // read back.
    auto sweep = sweepScenario(std::vector<std::uint32_t>{0, 4294967295u}, {});
    ASSERT_TRUE(sweep) << sweep.error().message;
    auto read = parseScenario(formatScenario(*sweep), "sweep.csv");
    ASSERT_TRUE(read) << read.error().message;
    expectSameScenario(*read, *sweep);
}

TEST(CliSweep, StaysWithinAScenariosLimits) {
    // most is rounded down, so most variables stay within kMaxScenarioRows frames and one more
    // must go over.
    const std::size_t most = kMaxScenarioRows / sweepValues().size();
    std::vector<std::uint32_t> variables(most);
    for (std::size_t i = 0; i < most; ++i) variables[i] = static_cast<std::uint32_t>(i + 1);
    EXPECT_TRUE(sweepScenario(variables, {}));
    variables.push_back(1000);
    auto tooMany = sweepScenario(variables, {});
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().message, "a sweep of " + std::to_string(most + 1) +
                                           " variables would be " +
                                           std::to_string((most + 1) * sweepValues().size()) +
                                           " frames, over the limit of 1000");
}

// Every gauge folder's scenario.csv is built in, under the folder's name, exactly as written.
TEST(CliBuiltinScenario, IsTheScenarioFileOfTheGaugesFolder) {
    // folders counts the gauges that have a scenario file, so the test fails if none has one.
    int folders = 0;
    for (const catalog::Gauge& gauge : catalog::gauges()) {
        const auto file = gauge.folder / "scenario.csv";
        if (!std::filesystem::exists(file)) continue;
        ++folders;
        const std::string& name = gauge.name;
        SCOPED_TRACE(name);
        // Reading in binary mode hands CRLF endings to the parser exactly as they are in the file.
        std::ifstream in(file, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        auto written = parseScenario(text, name);
        ASSERT_TRUE(written) << written.error().message;
        // builtinScenario returns an error, an empty optional for a name with no built-in
        // scenario, or the scenario. The parse of the folder's own file is the reference for
        // variables, labels and value bits.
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
    // A name that no gauge has is not an error: the outer result holds and the inner one is empty.
    auto other = builtinScenario("no such gauge");
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
}

}  // namespace
}  // namespace gaugehost::cli
