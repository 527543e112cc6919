#include "render/difference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace gaugehost::render {
namespace {

constexpr Rgba kGrey{8, 8, 8, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// A 4 x 3 picture: grey, with a green pixel at (1, 1).
Canvas gauge() {
    Canvas canvas(4, 3, kGrey);
    canvas.set(1, 1, kGreen);
    return canvas;
}

Rgba faded(Rgba colour) {
    const auto fade = [](uint8_t c) { return static_cast<uint8_t>(255 - (255 - c) / 4); };
    return Rgba{fade(colour.r), fade(colour.g), fade(colour.b), 255};
}

TEST(Difference, SamePicturesHaveNone) {
    const Difference none = difference(gauge(), gauge());
    EXPECT_EQ(none.pixels, 0u);
    EXPECT_FALSE(none.first);
    auto picture = differencePicture(gauge(), gauge());
    ASSERT_TRUE(picture) << picture.error().message;
    ASSERT_EQ(picture->width(), 4u);
    ASSERT_EQ(picture->height(), 3u);
    EXPECT_EQ(picture->at(0, 0), faded(kGrey));
    EXPECT_EQ(picture->at(1, 1), faded(kGreen));
}

// Changed pixels of a picture of the same size: how many, and which comes first in row order.
TEST(Difference, CountsChangedPixelsAndFindsTheFirstInRowOrder) {
    const struct {
        std::vector<Pixel> changed;
        Rgba to;
        Pixel first;
    } cases[] = {
        {{{3, 2}}, kGreen, {3, 2}},                  // the last pixel
        {{{0, 0}}, Rgba{8, 8, 9, 255}, {0, 0}},      // one step of one channel
        {{{2, 0}}, Rgba{8, 8, 8, 254}, {2, 0}},      // alpha alone
        {{{1, 2}, {3, 1}, {0, 2}}, kWhite, {3, 1}},  // rows before columns
    };
    for (const auto& test : cases) {
        Canvas actual = gauge();
        for (const Pixel& pixel : test.changed) actual.set(pixel.x, pixel.y, test.to);
        const Difference found = difference(actual, gauge());
        EXPECT_EQ(found.pixels, test.changed.size());
        ASSERT_TRUE(found.first);
        EXPECT_EQ(*found.first, test.first);

        auto picture = differencePicture(actual, gauge());
        ASSERT_TRUE(picture) << picture.error().message;
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 4; ++x) {
                const bool changed =
                    std::ranges::find(test.changed, Pixel{x, y}) != test.changed.end();
                EXPECT_EQ(picture->at(x, y), changed ? kDifferenceMark : faded(gauge().at(x, y)))
                    << x << "," << y;
            }
        }
    }
}

// Pictures of other sizes are aligned at the top left; a pixel that only one has differs.
TEST(Difference, PixelsOnlyOnePictureHasDiffer) {
    const struct {
        uint32_t width, height;
        uint64_t pixels;
        Pixel first;
    } cases[] = {
        {5, 3, 3, {4, 0}},  // a column more: its first pixel is on the top row
        {4, 4, 4, {0, 3}},  // a row more: after every row of the common part
        {3, 5, 9, {3, 0}},  // narrower and taller: 15 + 12 - 2 * 9
        {2, 2, 8, {2, 0}},  // smaller: 12 - 4
    };
    const Canvas plain(4, 3, kGrey);
    for (const auto& test : cases) {
        const Canvas other(test.width, test.height, kGrey);
        for (const auto& [actual, expected] :
             {std::pair(&other, &plain), std::pair(&plain, &other)}) {
            const Difference found = difference(*actual, *expected);
            EXPECT_EQ(found.pixels, test.pixels) << test.width << "x" << test.height;
            ASSERT_TRUE(found.first);
            EXPECT_EQ(*found.first, test.first) << test.width << "x" << test.height;
        }
    }
}

TEST(Difference, PictureOfOtherSizesCoversBothAndMarksWhatOnlyOneHas) {
    const Canvas narrowAndTall(3, 5, kGrey);
    Canvas actual = gauge();
    actual.set(1, 1, kGrey);  // the common part the same
    auto picture = differencePicture(actual, narrowAndTall);
    ASSERT_TRUE(picture) << picture.error().message;
    ASSERT_EQ(picture->width(), 4u);
    ASSERT_EQ(picture->height(), 5u);
    for (uint32_t y = 0; y < 5; ++y) {
        for (uint32_t x = 0; x < 4; ++x) {
            const Rgba expected = x < 3 && y < 3   ? faded(kGrey)
                                  : x < 3 || y < 3 ? kDifferenceMark
                                                   : kWhite;  // in neither picture
            EXPECT_EQ(picture->at(x, y), expected) << x << "," << y;
        }
    }
}

TEST(Difference, PictureOverThePixelLimitIsAnError) {
    const Canvas wide(1u << 16, 1, kGrey);
    const Canvas tall(1, 1u << 16, kGrey);
    EXPECT_EQ(difference(wide, tall).pixels, 2u * ((1u << 16) - 1));
    auto picture = differencePicture(wide, tall);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error().message,
              "a difference picture of 65536 x 65536 would have 4294967296 pixels, over the "
              "limit of 67108864");
}

}  // namespace
}  // namespace gaugehost::render
