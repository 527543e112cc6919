// gaugehost play on the built modules: a scenario file, the built-in scenarios, the strip.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "catalog/gauge_test_params.h"
#include "png_reader.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

TEST(CliPlay, PrintsOneRowPerFrameOfAScenarioFile) {
    const auto folder = scratchFolder();
    // The scenario tests parsing: a header of a label column and two variables, a comment line,
    // spaces around cells, a blank line and a trailing comment.
    writeText(folder / "approach.csv",
              "frame,73,335\n"
              "# 100 m above ground at 50 m\n"
              "feet,150,0\n"
              "metres , 150 , 1\n"
              "\n"
              "ground,50,0\n"
              "below,46.8,0   # just under it\n");
    // --var 2=12800 gives variable 2 this value in every frame, since the scenario has no column
    // for it.
    const ToolRun run = runTool({"play", modulePath("corvan").string(),
                                 (folder / "approach.csv").string(), "--var", "2=12800"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Six characters in a box made for five: the hyphen and the last zero are cut.
    EXPECT_EQ(run.err, "gaugehost: warning: " + modulePath("corvan").string() +
                           ": frame 'below' shows \"-00010\", 6 characters, wider than its box, "
                           "which shows 4 of them whole: drawn clipped\n");
    // The header names each variable column with its label. Each row gives the values as written,
    // the text shown and the result.
    EXPECT_EQ(run.out,
              "frame   var73 height (m)  var335 unit selector  text    result\n"
              "feet    150               0                     00328   328.084\n"
              "metres  150               1                     00100   100\n"
              "ground  50                0                     00000   0\n"
              "below   46.8              0                     -00010  -10.498688000000008\n");
}

TEST(CliPlay, DrawsEveryFrameSideBySide) {
    const auto folder = scratchFolder();
    // A header of one variable and no label column, with three frames.
    writeText(folder / "sweep.csv", "86\n7\n-7\n1000\n");
    const auto strip = folder / "strip.png";
    const ToolRun run =
        runTool({"play", modulePath("tolvane").string(), (folder / "sweep.csv").string(), "-o",
                 strip.string(), "--scale", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    // 368 = 2 × (3 frames × 60 + 2 gaps × 2), at a height of 60 = 2 × 30.
    EXPECT_NE(run.out.find("picture  " + strip.string() + ", 3 frames, 368 x 60 pixels"),
              std::string::npos)
        << run.out;
    const auto pixels = readPng(strip);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->width, 2u * (3 * 60 + 2 * 2));
    ASSERT_EQ(pixels->height, 60u);
    // Frame, a two-pixel grey gap, frame, gap, frame; each frame has cyan text of its own.
    for (std::uint32_t frame = 0; frame < 3; ++frame) {
        // At scale 2, each frame starts 2 × (60 + 2) = 124 pixels after the last.
        const std::uint32_t left = frame * 2 * 62;
        std::size_t cyan = 0;
        for (std::uint32_t y = 0; y < 60; ++y) {
            for (std::uint32_t x = left; x < left + 120; ++x) cyan += pixels->at(x, y) == 0x00ffff;
        }
        EXPECT_GT(cyan, 80u) << "frame " << frame;
        EXPECT_EQ(pixels->at(left, 0), 0x000000u);
        if (frame < 2) {
            EXPECT_EQ(pixels->at(left + 120, 30), 0x808080u);  // the gap
        }
    }
}

// 1000 frames reach the size limit at scale 16.
TEST(CliPlay, RefusesAStripTooLargeBeforePlaying) {
    const auto folder = scratchFolder();
    std::string frames = "86\n";
    for (int i = 0; i < 1000; ++i) frames += std::to_string(i) + "\n";
    writeText(folder / "long.csv", frames);
    const auto strip = folder / "strip.png";
    const ToolRun run =
        runTool({"play", modulePath("tolvane").string(), (folder / "long.csv").string(), "-o",
                 strip.string(), "--scale", "16"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // 1000 frames of 60 x 30 and 999 gaps of 2, each pixel 16 x 16.
    EXPECT_EQ(run.err, "gaugehost: " + strip.string() +
                           ": a strip of 1000 frames at scale 16 would have 476144640 pixels, "
                           "over the limit of 67108864; play fewer frames or a smaller --scale\n");
    EXPECT_FALSE(std::filesystem::exists(strip));
}

TEST(CliPlay, CorvanBuiltInApproachInFeetThenMetres) {
    const ToolRun run = runTool({"play", modulePath("corvan").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = lines(run.out);
    // 27 lines: the header and 26 frames.
    ASSERT_EQ(rows.size(), 27u) << run.out;
    EXPECT_TRUE(std::regex_match(rows[0], std::regex("frame +var73 height \\(m\\) +var2 ground "
                                                     "elevation \\(1/256 m\\) +var335 unit "
                                                     "selector +text +result")))
        << rows[0];
    // Finds the first row that starts with the label and a space, so "0ft" does not match "0m". If
    // there is none, it returns an empty string, and the checks that follow fail instead of
    // dereferencing the end of the range.
    auto row = [&](const std::string& label) {
        const auto found = std::ranges::find_if(
            rows, [&](const std::string& line) { return line.starts_with(label + " "); });
        return found == rows.end() ? std::string() : *found;
    };
    EXPECT_TRUE(std::regex_search(row("1500ft"), std::regex(" 12800 +0 +01500  "))) << run.out;
    EXPECT_NE(row("100ft").find(" 00100  "), std::string::npos) << run.out;
    EXPECT_NE(row("0ft").find(" 00000  0"), std::string::npos) << run.out;
    EXPECT_TRUE(std::regex_search(row("457.2m"), std::regex(" 12800 +1 +00457  "))) << run.out;
    EXPECT_NE(row("0m").find(" 00000  0"), std::string::npos) << run.out;
}

TEST(CliPlay, TolvaneBuiltInSweep) {
    const ToolRun run = runTool({"play", modulePath("tolvane").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> texts;
    // The first three whitespace-separated cells are the label, the value and the text. The header
    // row gives "var86->text".
    for (const std::string& line : lines(run.out)) {
        std::istringstream cells(line);
        std::string frame, value, text;
        cells >> frame >> value >> text;
        texts.push_back(value + "->" + text);
    }
    // Fractions are dropped toward zero (-0.5, 0.9 and 99.5 lose theirs), the text is padded to
    // three digits, and values from 1000 up are shown whole.
    EXPECT_EQ(texts,
              (std::vector<std::string>{"var86->text", "-12.7->-012", "-0.5->000", "0->000",
                                        "0.9->000", "7.9->007", "42->042", "99.5->099", "100->100",
                                        "999.99->999", "1000->1000", "2500->2500"}));
}

class CliPlayGauge : public ::testing::TestWithParam<std::string> {};

// The JSON carries a double as the hexadecimal string of its 64 bits; bit_cast gives back exactly
// that value.
double fromBits(const nlohmann::json& bits) {
    return std::bit_cast<double>(std::stoull(bits.get<std::string>(), nullptr, 16));
}

// Every gauge folder's scenario.csv, played as the gauge's built-in scenario, frame by frame
// as the folder's reference model has it.
TEST_P(CliPlayGauge, BuiltInScenarioShowsWhatTheReferenceModelGives) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    REQUIRE_REFERENCE_MODEL(gauge);
    REQUIRE_GIVEN(gauge, gauge.gives("scenario"), "scenario");
    const catalog::ReferenceModel model = gauge.referenceModel();
    // Strict: a column the gauge does not read (a variable left from another gauge) fails.
    const ToolRun run = runTool({"play", modulePath(gauge.name).string(), "--json", "--strict"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto document = nlohmann::json::parse(run.out);
    ASSERT_FALSE(document["frames"].empty());
    for (const auto& frame : document["frames"]) {
        SCOPED_TRACE(frame["label"].get<std::string>());
        catalog::Variables variables;
        for (const auto& variable : frame["variables"]) {
            variables[variable["variable"].get<std::uint32_t>()] = fromBits(variable["bits"]);
        }
        const catalog::ExpectedText expected =
            model(variables, catalog::variable(variables, gauge.records->sources[0]));
        EXPECT_EQ(frame["text"], expected.text);
        const double result = fromBits(frame["result"]["bits"]);
        // NaN never equals itself, so a NaN result only needs to be NaN. Any other result must
        // match bit for bit, so 0.0 and -0.0 count as different.
        EXPECT_TRUE(std::isnan(expected.result) ? std::isnan(result)
                                                : std::bit_cast<std::uint64_t>(result) ==
                                                      std::bit_cast<std::uint64_t>(expected.result))
            << result << " vs " << expected.result;
    }
}

// One instance for each catalogue gauge, named with gaugeTestName.
INSTANTIATE_TEST_SUITE_P(Gauges, CliPlayGauge, ::testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

}  // namespace
}  // namespace gaugehost::cli::testing
