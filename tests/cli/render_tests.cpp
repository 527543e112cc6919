// gaugehost render on the built modules: a PNG of the gauge's size, the bitmap's colour
// behind, the text colour inside the text box, as each gauge's folder gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "catalog/gauge_test_params.h"
#include "png_reader.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

// A colour as its folder gives it, as a picture holds it: 0xRRGGBB.
std::uint32_t fromColorref(std::uint32_t colorref) {  // 0x00BBGGRR
    return (colorref & 0xFF) << 16 | (colorref & 0xFF00) | (colorref >> 16 & 0xFF);
}

// "--var ID=0x<bits>" for each variable of the gauge's first text case, its argument as the
// value of the text element's first source.
std::vector<std::string> firstCaseVariables(const catalog::Gauge& gauge) {
    const catalog::TextCase& first = gauge.text->cases.front();
    catalog::Variables variables = first.variables;
    if (first.argument) variables[gauge.records->sources[0]] = *first.argument;
    std::vector<std::string> arguments;
    for (const auto& [id, value] : variables) {
        char bits[24];
        std::snprintf(bits, sizeof bits, "0x%016llx",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
        arguments.insert(arguments.end(), {"--var", std::to_string(id) + "=" + bits});
    }
    return arguments;
}

class CliRenderGauge : public ::testing::TestWithParam<std::string> {};

// The gauge as its first text case shows it, against what its folder gives of its bitmap and
// its text colour.
TEST_P(CliRenderGauge, DrawsTheBitmapAndTheTextInItsColourAtEachScale) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    REQUIRE_EXPECTATION(gauge, bitmap);
    REQUIRE_EXPECTATION(gauge, records);
    REQUIRE_EXPECTATION(gauge, text);
    if (gauge.text->cases.empty()) GTEST_SKIP() << gauge.name << " defines no text cases";
    const std::uint32_t width = gauge.bitmap->width, height = gauge.bitmap->height;
    const std::uint32_t background = gauge.bitmap->fillColour;
    const std::uint32_t text = fromColorref(gauge.records->textColor);
    const auto folder = scratchFolder();
    for (const std::uint32_t scale : {1u, 3u}) {
        const auto png = folder / (gauge.name + std::to_string(scale) + ".png");
        std::vector<std::string> arguments = {"render", modulePath(gauge.name).string()};
        std::ranges::copy(firstCaseVariables(gauge), std::back_inserter(arguments));
        arguments.insert(arguments.end(), {"-o", png.string(), "--scale", std::to_string(scale)});
        const ToolRun run = runTool(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("picture    " + png.string() + ", " + std::to_string(width * scale) +
                               " x " + std::to_string(height * scale) + " pixels"),
                  std::string::npos)
            << run.out;

        const auto pixels = readPng(png);
        ASSERT_TRUE(pixels) << png;
        EXPECT_EQ(pixels->width, width * scale);
        EXPECT_EQ(pixels->height, height * scale);
        // Corners lie outside the centred glyphs: the bitmap shows there.
        for (const auto& [x, y] :
             {std::pair{0u, 0u}, std::pair{pixels->width - 1, pixels->height - 1}}) {
            EXPECT_EQ(pixels->at(x, y), background) << gauge.name << " " << x << "," << y;
        }
        std::size_t textPixels = 0;
        for (std::uint32_t y = 0; y < pixels->height; ++y) {
            for (std::uint32_t x = 0; x < pixels->width; ++x) {
                textPixels += pixels->at(x, y) == text;
            }
        }
        // Whole glyph strokes, scaled up as whole pixels.
        EXPECT_GT(textPixels, 20u * scale * scale) << gauge.name << " at scale " << scale;
    }
}

INSTANTIATE_TEST_SUITE_P(Gauges, CliRenderGauge, ::testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

TEST(CliRender, RefusesScalesOutsideOneToSixteen) {
    const auto png = scratchFolder() / "out.png";
    for (const char* scale : {"0", "17", "x"}) {
        const ToolRun run = runTool(
            {"render", modulePath("tolvane").string(), "-o", png.string(), "--scale", scale});
        EXPECT_EQ(run.status, 2) << scale;
        EXPECT_TRUE(run.err.starts_with("gaugehost: --scale")) << run.err;
        EXPECT_FALSE(std::filesystem::exists(png));
    }
}

// The font fontconfig chose, kept for the next run (XDG_CACHE_HOME/gaugehost/font-choices),
// draws the same picture as fontconfig's own answer, byte for byte.
TEST(CliRender, AKeptFontChoiceDrawsWhatFontconfigChose) {
    const auto folder = scratchFolder();
    ToolStreams streams;
    streams.beforeStart = [cache = (folder / "cache").string()] {
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    };
    std::vector<std::vector<std::uint8_t>> pictures;
    for (const char* name : {"asked.png", "kept.png"}) {
        const auto png = folder / name;
        const ToolRun run = runTool({"render", modulePath("corvan").string(), "--var", "73=150",
                                     "--var", "2=12800", "--scale", "3", "-o", png.string()},
                                    streams);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "cache/gaugehost/font-choices"));
        pictures.push_back(readBytes(png));
    }
    EXPECT_EQ(pictures[0], pictures[1]);
}

// A readout wider than its box is drawn cut at both edges: a warning, an error with --strict
// that stops before the picture; tolvane's four digits, which fill its box, are no such text.
TEST(CliRender, WarnsOfATextWiderThanItsBox) {
    const auto png = scratchFolder() / "out.png";
    const std::string corvan = modulePath("corvan").string();
    const std::vector<std::string> below{"render", corvan,    "--var", "73=46.8",
                                         "--var",  "2=12800", "-o",    png.string()};
    const std::string warning = corvan +
                                ": gauge 'corvan' shows \"-00010\", 6 characters, wider than its "
                                "box, which shows 4 of them whole: drawn clipped";
    const ToolRun warned = runTool(below);
    EXPECT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.err, "gaugehost: warning: " + warning + "\n");
    std::filesystem::remove(png);
    std::vector<std::string> strict = below;
    strict.push_back("--strict");
    const ToolRun refused = runTool(strict);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "gaugehost: " + warning + " (an error with --strict)\n");
    EXPECT_FALSE(std::filesystem::exists(png));
    for (const char* value : {"1000", "-12.7", "2500"}) {
        const ToolRun fits = runTool({"render", modulePath("tolvane").string(), "--var",
                                      std::string("86=") + value, "-o", png.string(), "--strict"});
        EXPECT_EQ(fits.status, 0) << value << ": " << fits.err;
    }
}

}  // namespace
}  // namespace gaugehost::cli::testing
