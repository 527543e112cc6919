/*
 * Checks three canvas helpers: fromColorRef reads red from the low byte, scaled copies each source
 * pixel into a square block with its factor clamped to 1..16, and sideBySide lays canvases left to
 * right with a gap colour between them and below the shorter ones.
 */
#include "render/canvas.h"

#include <gtest/gtest.h>

namespace gaugehost::render {
namespace {

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kGap{9, 9, 9, 255};

// Each pixel gets red x*40 and green y*40, so any misplaced pixel shows. Past 6 pixels in either
// direction the byte wraps, and colours would repeat.
Canvas gradient(uint32_t width, uint32_t height) {
    Canvas canvas(width, height, Rgba{0, 0, 0, 255});
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            canvas.set(x, y,
                       Rgba{static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 40), 7, 255});
        }
    }
    return canvas;
}

TEST(ColorRef, RedIsTheLowByte) {
    // 0x00336699 splits into red 0x99 from the low byte, green 0x66 and blue 0x33. Alpha is always
    // 255.
    EXPECT_EQ(fromColorRef(0x00336699), (Rgba{0x99, 0x66, 0x33, 255}));
    EXPECT_EQ(fromColorRef(0xFF0000FF), (Rgba{0xFF, 0, 0, 255}));  // top byte ignored
}

TEST(Scaled, ByThreeGivesBlocksOfTheSourcePixel) {
    const Canvas source = gradient(4, 3);
    const Canvas big = scaled(source, 3);
    ASSERT_EQ(big.width(), 12u);
    ASSERT_EQ(big.height(), 9u);
    for (uint32_t y = 0; y < big.height(); ++y) {
        for (uint32_t x = 0; x < big.width(); ++x) {
            ASSERT_EQ(big.at(x, y), source.at(x / 3, y / 3)) << "at " << x << "," << y;
        }
    }
}

TEST(Scaled, FactorIsClampedToOneThroughSixteen) {
    const Canvas source = gradient(2, 1);
    // A factor of 0 is raised to 1, which gives an equal copy. A factor of 100 is cut to 16, so 2
    // pixels wide becomes 32.
    EXPECT_EQ(scaled(source, 0), source);
    EXPECT_EQ(scaled(source, 100).width(), 32u);
}

TEST(SideBySide, PlacesCanvasesWithGapAndPadsShorterOnes) {
    const Canvas tall(2, 3, kRed);
    const Canvas low(1, 1, kBlue);
    // Width is 2 + gap 2 + 1 = 5 and height is the tallest, 3. Below the 1-pixel canvas the gap
    // colour fills the column.
    const Canvas joined = sideBySide({tall, low}, 2, kGap);
    ASSERT_EQ(joined.width(), 5u);
    ASSERT_EQ(joined.height(), 3u);
    for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(joined.at(0, y), kRed);
        EXPECT_EQ(joined.at(1, y), kRed);
        EXPECT_EQ(joined.at(2, y), kGap);
        EXPECT_EQ(joined.at(3, y), kGap);
    }
    EXPECT_EQ(joined.at(4, 0), kBlue);
    EXPECT_EQ(joined.at(4, 1), kGap);
    EXPECT_EQ(joined.at(4, 2), kGap);
    // With no canvases there is nothing to place, so the width is 0.
    EXPECT_EQ(sideBySide({}, 4, kGap).width(), 0u);
}

}  // namespace
}  // namespace gaugehost::render
