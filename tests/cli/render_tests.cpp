// gaugehost render on the built modules: a PNG of the gauge's size, the bitmap's colour
// behind, the text colour inside the text box.
#include <gtest/gtest.h>

#include "png_reader.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

struct Gauge {
    const char* name;
    const char* variable;
    std::uint32_t width, height;
    std::uint32_t background, text;  // 0xRRGGBB
};

constexpr Gauge kGauges[] = {
    {"tolvane", "86=42.7", 60, 30, 0x000000, 0x00ffff},
    {"corvan", "73=150", 56, 20, 0x080808, 0x00ff00},
};

TEST(CliRender, DrawsTheBitmapAndTheTextInItsColourAtEachScale) {
    const auto folder = scratchFolder();
    for (const Gauge& gauge : kGauges) {
        for (const std::uint32_t scale : {1u, 3u}) {
            const auto png = folder / (std::string(gauge.name) + std::to_string(scale) + ".png");
            const ToolRun run =
                runTool({"render", modulePath(gauge.name).string(), "--var", gauge.variable,
                         "--var", "2=12800", "-o", png.string(), "--scale", std::to_string(scale)});
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find("picture    " + png.string() + ", " +
                                   std::to_string(gauge.width * scale) + " x " +
                                   std::to_string(gauge.height * scale) + " pixels"),
                      std::string::npos)
                << run.out;

            const auto pixels = readPng(png);
            ASSERT_TRUE(pixels) << png;
            EXPECT_EQ(pixels->width, gauge.width * scale);
            EXPECT_EQ(pixels->height, gauge.height * scale);
            // Corners lie outside the centred glyphs: the bitmap shows there.
            for (const auto& [x, y] :
                 {std::pair{0u, 0u}, std::pair{pixels->width - 1, pixels->height - 1}}) {
                EXPECT_EQ(pixels->at(x, y), gauge.background) << gauge.name << " " << x << "," << y;
            }
            std::size_t textPixels = 0;
            for (std::uint32_t y = 0; y < pixels->height; ++y) {
                for (std::uint32_t x = 0; x < pixels->width; ++x) {
                    textPixels += pixels->at(x, y) == gauge.text;
                }
            }
            // Whole glyph strokes, scaled up as whole pixels.
            EXPECT_GT(textPixels, 20u * scale * scale) << gauge.name << " at scale " << scale;
        }
    }
}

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

}  // namespace
}  // namespace gaugehost::cli::testing
