// gaugehost render and play --expect: the picture drawn against a golden picture, within a
// tolerance of differing pixels, the differences marked in --diff.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "catalog/gauge_test_params.h"
#include "json_schema.h"
#include "module_fixtures.h"
#include "png_reader.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

constexpr std::uint32_t kMagenta = 0xFF00FF;

// corvan.gau (or another file of it) showing the height `metres` above ground at 50 m: 150 m
// shows 00328 (feet), 150.4 m 00329.
std::vector<std::string> renderCorvan(const std::filesystem::path& module,
                                      const std::string& metres,
                                      const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"render",       module.string(), "--var",
                                          "73=" + metres, "--var",         "2=12800"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The pixels two pictures of one size differ in, counted and the first in row order, as the
// tool must report them.
struct Differing {
    std::uint64_t pixels = 0;
    std::uint32_t x = 0, y = 0;
};
Differing differing(const Pixels& actual, const Pixels& expected) {
    Differing found;
    for (std::uint32_t y = 0; y < actual.height; ++y) {
        for (std::uint32_t x = 0; x < actual.width; ++x) {
            const std::size_t i = (std::size_t{y} * actual.width + x) * 4;
            if (std::equal(&actual.rgba[i], &actual.rgba[i + 4], &expected.rgba[i])) continue;
            if (found.pixels++ == 0) found.x = x, found.y = y;
        }
    }
    return found;
}

// The number of pixels a failure line says differ.
std::uint64_t pixelsSaid(const std::string& line) {
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"(: (\d+) pixels? differ)"))) return 0;
    return std::stoull(match[1]);
}

class CliExpectedPicture : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = scratchFolder();
        golden_ = folder_ / "golden.png";
        const ToolRun run =
            runTool(renderCorvan(modulePath("corvan"), "150", {"-o", golden_.string()}));
        ASSERT_EQ(run.status, 0) << run.err;
    }

    std::filesystem::path folder_, golden_;
};

TEST_F(CliExpectedPicture, RenderPassesOnTheSamePictureWithOrWithoutOutput) {
    const ToolRun checked =
        runTool(renderCorvan(modulePath("corvan"), "150", {"--expect", golden_.string()}));
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.err, "");
    EXPECT_TRUE(
        checked.out.ends_with("text       \"00328\"\n"
                              "result     328.084 (0x4074815810624dd3)\n"
                              "expected   " +
                              golden_.string() + ": the same, 56 x 20 pixels\n"))
        << checked.out;

    const auto again = folder_ / "again.png", diff = folder_ / "diff.png";
    const ToolRun written =
        runTool(renderCorvan(modulePath("corvan"), "150",
                             {"-o", again.string(), "--expect", golden_.string(), "--diff",
                              diff.string(), "--scale", "1"}));
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(readBytes(again), readBytes(golden_));
    EXPECT_FALSE(std::filesystem::exists(diff)) << "a difference picture of nothing";
}

// A wrong digit: one line naming how many pixels differ, the tolerance and the first pixel, the
// picture still written by -o, and every differing pixel, and only those, marked in --diff.
TEST_F(CliExpectedPicture, RenderFailsOnAnotherReadoutAndMarksTheDifferences) {
    const auto actual = folder_ / "actual.png", diff = folder_ / "diff.png";
    const ToolRun run = runTool(renderCorvan(
        modulePath("corvan"), "150.4",
        {"-o", actual.string(), "--expect", golden_.string(), "--diff", diff.string()}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("text       \"00329\""), std::string::npos) << run.out;
    const auto drawn = readPng(actual), expected = readPng(golden_), marked = readPng(diff);
    ASSERT_TRUE(drawn && expected && marked);
    const Differing found = differing(*drawn, *expected);
    ASSERT_GT(found.pixels, 20u) << "a digit is more than a few pixels";
    EXPECT_EQ(run.err, "gaugehost: " + golden_.string() + ": " + std::to_string(found.pixels) +
                           " pixels differ, over --max-diff-pixels 0, the first at (" +
                           std::to_string(found.x) + ", " + std::to_string(found.y) +
                           "); marked in " + diff.string() + "\n");

    // Expected, shown and difference side by side, each 5 times as large, so that the 20-pixel
    // readout is 100 pixels high: panels 280 pixels wide, 12 apart, 8 from the left edge, under
    // the headings and the caption (8 + 16 + 16 pixels).
    ASSERT_EQ(marked->width, 8 + 3 * 280 + 2 * 12 + 8u);
    const std::uint32_t top = 40, scale = 5;
    ASSERT_GE(marked->height, top + 20 * scale);
    const auto panel = [&](std::uint32_t index, std::uint32_t x, std::uint32_t y) {
        return marked->at(8 + index * (280 + 12) + x * scale + 2, top + y * scale + 2);
    };
    std::uint64_t marks = 0;
    for (std::uint32_t y = 0; y < 20; ++y) {
        for (std::uint32_t x = 0; x < 56; ++x) {
            EXPECT_EQ(panel(0, x, y), expected->at(x, y)) << x << "," << y;
            EXPECT_EQ(panel(1, x, y), drawn->at(x, y)) << x << "," << y;
            const bool differs = drawn->at(x, y) != expected->at(x, y);
            marks += panel(2, x, y) == kMagenta;
            EXPECT_EQ(panel(2, x, y) == kMagenta, differs) << x << "," << y;
            // The rest faded toward white: lighter in every channel than the picture.
            if (!differs) {
                EXPECT_GT(panel(2, x, y) & 0xFF, drawn->at(x, y) & 0xFF) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(marks, found.pixels);
}

// The same readout whose anti-aliased edge pixels are shaded a little otherwise, as another
// font rasteriser would, passes within a small tolerance; a wrong digit or a text colour one
// step off does not pass at that tolerance.
TEST_F(CliExpectedPicture, ToleranceAbsorbsShadedEdgesButNotAWrongDigitOrColour) {
    const catalog::Gauge& corvan = catalog::gauge("corvan");
    REQUIRE_EXPECTATION(corvan, records);
    REQUIRE_EXPECTATION(corvan, bitmap);
    auto edges = readPng(golden_);
    ASSERT_TRUE(edges);
    const std::uint32_t background = corvan.bitmap->fillColour;
    const std::uint32_t ink = (corvan.records->textColor & 0xFF) << 16 |
                              (corvan.records->textColor & 0xFF00) |
                              (corvan.records->textColor >> 16 & 0xFF);
    // Every fifth pixel that is neither background nor ink, its green a few steps lighter.
    constexpr std::uint64_t kShaded = 6;
    std::uint64_t edge = 0, shaded = 0;
    for (std::uint32_t y = 0; y < edges->height && shaded < kShaded; ++y) {
        for (std::uint32_t x = 0; x < edges->width && shaded < kShaded; ++x) {
            const std::uint32_t colour = edges->at(x, y);
            if (colour == background || colour == ink || edge++ % 5 != 0) continue;
            std::uint8_t& green = edges->rgba[(std::size_t{y} * edges->width + x) * 4 + 1];
            green = static_cast<std::uint8_t>(green < 248 ? green + 8 : green - 8);
            ++shaded;
        }
    }
    ASSERT_EQ(shaded, kShaded) << "too few anti-aliased pixels to shade";
    const auto shadedGolden = folder_ / "shaded-edges.png";
    ASSERT_TRUE(writePng(shadedGolden, *edges));

    const auto offByOne = folder_ / "corvan-colour.gau";
    writeBytes(offByOne, withTextColor("corvan", corvan.records->textColor ^ 0x000100));
    const struct {
        std::string what;
        std::filesystem::path module;
        std::string metres;
        std::string tolerance;
        int status;
        std::string says;
    } cases[] = {
        {"shaded edges, no tolerance", modulePath("corvan"), "150", "0", 1,
         ": 6 pixels differ, over --max-diff-pixels 0, the first at ("},
        {"shaded edges", modulePath("corvan"), "150", "10", 0,
         ": 6 pixels differ, within --max-diff-pixels 10, the first at ("},
        {"a wrong digit", modulePath("corvan"), "150.4", "10", 1,
         " pixels differ, over --max-diff-pixels 10"},
        {"colour one step off", offByOne, "150", "10", 1,
         " pixels differ, over --max-diff-pixels 10"},
    };
    for (const auto& test : cases) {
        const ToolRun run = runTool(
            renderCorvan(test.module, test.metres,
                         {"--expect", shadedGolden.string(), "--max-diff-pixels", test.tolerance}));
        EXPECT_EQ(run.status, test.status) << test.what << ": " << run.err;
        const std::string& said = test.status == 0 ? run.out : run.err;
        EXPECT_NE(said.find(shadedGolden.string() + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(test.says), std::string::npos) << test.what << ": " << said;
    }
}

// Top-left aligned: what only the larger picture has differs, and --diff covers it.
TEST_F(CliExpectedPicture, APictureOfAnotherSizeDiffersAndIsNoError) {
    const auto diff = folder_ / "diff.png";
    const ToolRun run = runTool(
        renderCorvan(modulePath("corvan"), "150",
                     {"--expect", golden_.string(), "--scale", "2", "--diff", diff.string()}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("gaugehost: " + golden_.string() +
                                    ": is 56 x 20, the picture 112 x 40: "))
        << run.err;
    EXPECT_NE(run.err.find(" pixels differ, over --max-diff-pixels 0, the first at ("),
              std::string::npos)
        << run.err;
    EXPECT_GE(pixelsSaid(run.err), 112u * 40 - 56 * 20);
    // One row of the whole pictures, each area 112 x 40 enlarged 3 times (at least 100 high):
    // the expected panel grey where the smaller expected picture has no pixel.
    const auto marked = readPng(diff);
    ASSERT_TRUE(marked);
    ASSERT_EQ(marked->width, 8 + 3 * 336 + 2 * 12 + 8u);
    const auto corner = [&](std::uint32_t panel) {
        return marked->at(8 + panel * (336 + 12) + 111 * 3 + 1, 40 + 39 * 3 + 1);
    };
    EXPECT_EQ(corner(0), 0xc8c8c8u) << "the expected picture has no such corner";
    EXPECT_EQ(corner(2), kMagenta) << "only the picture drawn has this corner";
}

// Bad --expect and --diff: a usage failure naming the file, before the module is run, and
// nothing written; the golden picture never overwritten.
TEST_F(CliExpectedPicture, UnreadableExpectedPicturesAndUnwritableDiffsAreUsageErrors) {
    const auto missing = folder_ / "missing.png", text = folder_ / "notes.png",
               truncated = folder_ / "truncated.png", diff = folder_ / "diff.png",
               out = folder_ / "out.png";
    writeText(text, "not a picture at all\n");
    const auto link = folder_ / "link.png";
    std::filesystem::create_symlink(golden_, link);
    std::vector<std::uint8_t> half = readBytes(golden_);
    half.resize(half.size() / 2);
    writeBytes(truncated, half);
    const std::string golden = golden_.string();
    const std::vector<std::uint8_t> goldenBytes = readBytes(golden_);
    const struct {
        std::vector<std::string> options;
        std::string says;
    } cases[] = {
        {{"--expect", missing.string()},
         "--expect: cannot read " + missing.string() + ": No such file or directory"},
        {{"--expect", text.string()}, "--expect: " + text.string() + ": not a readable PNG: "},
        {{"--expect", truncated.string()},
         "--expect: " + truncated.string() + ": not a readable PNG: "},
        {{"--expect", folder_.string()},
         "--expect: cannot read " + folder_.string() + ": not a regular file"},
        {{"--expect", "-"}, "--expect: the expected picture must be a file, not - (stdin)"},
        {{"--expect", golden, "--diff", "-"},
         "--diff: the difference picture must be a file, not - (stdout)"},
        {{"--expect", golden, "--diff", golden}, "--diff and --expect name the same file, "},
        {{"--expect", golden, "--diff", link.string()}, "--diff and --expect name the same file, "},
        {{"--expect", golden, "-o", out.string(), "--diff", out.string()},
         "--diff and -o name the same file, "},
        {{"--expect", golden, "--diff", (folder_ / "no" / "d.png").string()},
         (folder_ / "no" / "d.png").string() + ": cannot write: no folder "},
        {{"--expect", golden, "--max-diff-pixels", "few"},
         "--max-diff-pixels: 'few' is not a whole number"},
        {{"--expect", golden, "--max-diff-pixels", "-1"},
         "--max-diff-pixels: '-1' is not a whole number"},
    };
    for (const auto& test : cases) {
        for (const std::string command : {"render", "play"}) {
            std::vector<std::string> arguments = renderCorvan(modulePath("corvan"), "150.4", {});
            arguments[0] = command;
            arguments.insert(arguments.end(), test.options.begin(), test.options.end());
            const ToolRun run = runTool(arguments);
            EXPECT_EQ(run.status, 2) << command << " " << test.says;
            EXPECT_TRUE(run.err.starts_with("gaugehost: " + test.says)) << run.err;
            EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
            EXPECT_EQ(run.out, "") << "the module ran: " << test.says;
            EXPECT_FALSE(std::filesystem::exists(diff) || std::filesystem::exists(out));
            EXPECT_EQ(readBytes(golden_), goldenBytes);
        }
    }
}

TEST_F(CliExpectedPicture, ToleranceAndDiffWithoutExpectAreWarnedOf) {
    const auto out = folder_ / "out.png", diff = folder_ / "diff.png";
    const ToolRun run = runTool(
        renderCorvan(modulePath("corvan"), "150",
                     {"-o", out.string(), "--diff", diff.string(), "--max-diff-pixels", "4"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "gaugehost: warning: --diff does nothing without --expect\n"
              "gaugehost: warning: --max-diff-pixels does nothing without --expect\n");
    EXPECT_FALSE(std::filesystem::exists(diff));
}

// play checks its whole strip; a failure names the frame that the first differing pixel lies
// in, by its place in the scenario and its label, here in the second row of the strip.
TEST(CliExpectedStrip, PlayNamesTheFrameOfTheFirstDifference) {
    const auto folder = scratchFolder();
    const auto golden = folder / "golden.png", diff = folder / "diff.png";
    writeText(folder / "golden.csv", "frame,86\nlow,1\nmid,42\nhigh,999\nmax,2500\n");
    writeText(folder / "changed.csv", "frame,86\nlow,1\nmid,42\nhigh,998\nmax,2500\n");
    const std::vector<std::string> layout = {"--columns", "2", "--scale", "2"};
    const auto play = [&](const std::string& scenario, std::vector<std::string> options) {
        std::vector<std::string> arguments = {"play", modulePath("tolvane").string(),
                                              (folder / scenario).string()};
        arguments.insert(arguments.end(), layout.begin(), layout.end());
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runTool(arguments);
    };
    ASSERT_EQ(play("golden.csv", {"-o", golden.string()}).status, 0);

    const ToolRun same = play("golden.csv", {"--expect", golden.string()});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_TRUE(
        same.out.ends_with("expected " + golden.string() + ": the same, 244 x 124 pixels\n"))
        << same.out;

    const ToolRun changed =
        play("changed.csv", {"--expect", golden.string(), "--diff", diff.string()});
    EXPECT_EQ(changed.status, 1) << changed.err;
    EXPECT_NE(changed.out.find("high   998    998"), std::string::npos) << "the table, first";
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        changed.err, match,
        std::regex(
            "gaugehost: " + golden.string() +
            R"(: (\d+) pixels differ, over --max-diff-pixels 0, the first at \((\d+), (\d+)\) in frame 3 'high'; marked in )" +
            diff.string() + "\n")))
        << changed.err;
    // Frame 3 is the first of the second row: 60 x 30 frames 2 apart, doubled.
    EXPECT_LT(std::stoul(match[2]), 120u);
    EXPECT_GE(std::stoul(match[3]), 64u);
    EXPECT_TRUE(std::filesystem::exists(diff));

    const ToolRun within =
        play("changed.csv", {"--expect", golden.string(), "--max-diff-pixels", match[1]});
    EXPECT_EQ(within.status, 0) << within.err;
    EXPECT_NE(within.out.find("expected " + golden.string() + ": " + match[1].str() +
                              " pixels differ, within --max-diff-pixels " + match[1].str() +
                              ", the first at (" + match[2].str() + ", " + match[3].str() +
                              ") in frame 3 'high'\n"),
              std::string::npos)
        << within.out;

    const ToolRun json = play("changed.csv", {"--expect", golden.string(), "--json"});
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_TRUE(matchesSchema(json.out));
    const auto document = nlohmann::json::parse(json.out);
    const nlohmann::json& check = document["expectedPicture"];
    EXPECT_EQ(check["expected"], golden.string());
    EXPECT_EQ(check["differingPixels"], std::stoull(match[1]));
    EXPECT_EQ(check["maxDiffPixels"], 0);
    EXPECT_EQ(check["first"]["frame"], 3);
    EXPECT_EQ(check["first"]["label"], "high");
    EXPECT_EQ(check["diff"], nullptr);
    EXPECT_EQ(check["passed"], false);
    EXPECT_EQ(document["verdict"]["codes"], nlohmann::json({"picture-mismatch"}));
}

}  // namespace
}  // namespace gaugehost::cli::testing
