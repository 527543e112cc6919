/*
 * Tests text drawing by rendering into a 76 x 32 dark-grey canvas and measuring what changed.
 * inkOf reduces the canvas to the bounding box of every pixel that differs from the background,
 * inside checks that box against the target box, and drawn bundles the canvas, style and drawText
 * call the tests share. The tests judge margins, colours and whole-canvas equality for alignment
 * flags, fitting to the character count, clipping, font lookup, repeat draws and input that draws
 * nothing.
 */
#include "render/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "render/canvas.h"
#include "render/png.h"

namespace gaugehost::render {
namespace {

// Any pixel still equal to this colour counts as no ink, so the text colour must differ from it.
constexpr Rgba kDarkGrey{0x20, 0x20, 0x20, 255};
// COLORREF keeps red in the low byte, so this is green 255 with red and blue 0; blending toward it
// from this grey keeps red equal to blue.
constexpr uint32_t kGreen = 0x0000FF00;  // COLORREF
constexpr uint32_t kCentred = drawtext::kCenter | drawtext::kVerticalCenter | drawtext::kSingleLine;
// x 10, y 6, 56 x 20, centred in the 76 x 32 canvas with 10 pixels spare on each side and 6 above
// and below; its last inkable column is 65 and its last row 25.
constexpr Box kBox{10, 6, 56, 20};

// Pixels that differ from the background, as a bounding box.
struct Ink {
    // Minimums start at INT64_MAX and maximums at -1, so the first ink pixel sets all four; right
    // still at -1 after a scan is how empty() knows nothing was drawn.
    int64_t left = INT64_MAX, top = INT64_MAX, right = -1, bottom = -1;  // inclusive
    bool empty() const { return right < 0; }
};

Ink inkOf(const Canvas& canvas, Rgba background) {
    Ink ink;
    for (uint32_t y = 0; y < canvas.height(); ++y) {
        for (uint32_t x = 0; x < canvas.width(); ++x) {
            if (canvas.at(x, y) == background) continue;
            ink.left = std::min<int64_t>(ink.left, x);
            ink.right = std::max<int64_t>(ink.right, x);
            ink.top = std::min<int64_t>(ink.top, y);
            ink.bottom = std::max<int64_t>(ink.bottom, y);
        }
    }
    return ink;
}

// Ink edges are inclusive and box edges exclusive, hence < on the right and bottom; widening width
// and height to int64_t keeps the sums exact when x or y is negative.
bool inside(const Ink& ink, const Box& box) {
    return ink.left >= box.x && ink.top >= box.y && ink.right < box.x + int64_t{box.width} &&
           ink.bottom < box.y + int64_t{box.height};
}

// EXPECT rather than ASSERT, since a helper that returns a value cannot ASSERT; on failure the
// canvas is still returned and the caller's own checks fail against it.
Canvas drawn(std::string_view text, uint32_t format, uint32_t charCount, Box box = kBox) {
    Canvas canvas(76, 32, kDarkGrey);
    TextStyle style{"Courier New", 400, kGreen, format, charCount};
    auto result = drawText(canvas, box, text, style);
    EXPECT_TRUE(result) << result.error().message;
    return canvas;
}

// The font name maps to a file on disk; weight 700 picks the bold file and the default weight the
// regular one.
TEST(ResolveFontFile, CourierNewResolvesToLiberationMono) {
    auto regular = resolveFontFile("Courier New");
    ASSERT_TRUE(regular) << regular.error().message;
    EXPECT_EQ(std::filesystem::path(*regular).filename(), "LiberationMono-Regular.ttf");
    auto bold = resolveFontFile("Courier New", 700);
    ASSERT_TRUE(bold) << bold.error().message;
    EXPECT_EQ(std::filesystem::path(*bold).filename(), "LiberationMono-Bold.ttf");
}

TEST(DrawText, ReadoutIsCentredGreenOnTheBackgroundInsideTheBox) {
    const Canvas canvas = drawn("00328", kCentred, 5);
    if (const char* dir = std::getenv("RENDER_TEST_PNG_DIR")) {  // for looking at by eye
        (void)writePng(std::filesystem::path(dir) / "readout_00328.png", scaled(canvas, 8));
    }
    const Ink ink = inkOf(canvas, kDarkGrey);
    ASSERT_FALSE(ink.empty());
    EXPECT_TRUE(inside(ink, kBox))
        << ink.left << "," << ink.top << " .. " << ink.right << "," << ink.bottom;
    // With the box's last column at 65, ink from 14 to 61 gives margins of 4 and 4; within 2 of
    // each other counts as centred.
    const int64_t leftMargin = ink.left - kBox.x;
    const int64_t rightMargin = kBox.x + kBox.width - 1 - ink.right;
    EXPECT_LE(std::abs(leftMargin - rightMargin), 2) << leftMargin << " vs " << rightMargin;
    // Five characters fitted to the box width ink most of it; digits take most of its height.
    EXPECT_GE(ink.right - ink.left + 1, 40);
    EXPECT_GE(ink.bottom - ink.top + 1, 10);
    const int64_t topMargin = ink.top - kBox.y;
    const int64_t bottomMargin = kBox.y + kBox.height - 1 - ink.bottom;
    EXPECT_LE(std::abs(topMargin - bottomMargin), 4) << topMargin << " vs " << bottomMargin;

    int solid = 0;
    for (uint32_t y = 0; y < canvas.height(); ++y) {
        for (uint32_t x = 0; x < canvas.width(); ++x) {
            const Rgba pixel = canvas.at(x, y);
            if (pixel == kDarkGrey) continue;
            // Coverage blends grey toward green: never any other hue, always opaque.
            EXPECT_EQ(pixel.r, pixel.b);
            EXPECT_GE(pixel.g, kDarkGrey.g);
            EXPECT_EQ(pixel.a, 255);
            // Counts pixels close to full green, G at least 0xF0 and R at most 0x10; at least 20
            // of them must exist.
            if (pixel.g >= 0xF0 && pixel.r <= 0x10) ++solid;
        }
    }
    EXPECT_GE(solid, 20) << "too few pixels close to the text colour";
}

TEST(DrawText, SameInputGivesSamePixels) {
    EXPECT_EQ(drawn("00328", kCentred, 5), drawn("00328", kCentred, 5));
}

// A charCount of 0 must size the font for the text's own five characters, giving exactly the
// pixels of a count of 5.
TEST(DrawText, ZeroCharCountFitsTheTextsOwnLength) {
    EXPECT_EQ(drawn("00328", kCentred, 0), drawn("00328", kCentred, 5));
}

TEST(DrawText, HorizontalFlagsPlaceShortTextLeftCentreOrRight) {
    struct Case {
        uint32_t format;
        int64_t expectedLeftMinusRight;  // sign of left margin minus right margin
    };
    for (const Case c : {Case{drawtext::kSingleLine, -1}, Case{kCentred, 0},
                         Case{drawtext::kRight | drawtext::kSingleLine, 1}}) {
        // One glyph sized for six characters fills a small part of the box, so left or right
        // alignment leaves one margin much wider than the other.
        const Ink ink = inkOf(drawn("7", c.format, 6), kDarkGrey);
        ASSERT_FALSE(ink.empty());
        ASSERT_TRUE(inside(ink, kBox));
        const int64_t difference = (ink.left - kBox.x) - (kBox.x + kBox.width - 1 - ink.right);
        if (c.expectedLeftMinusRight == 0) {
            EXPECT_LE(std::abs(difference), 2) << "format " << c.format;
        } else {
            // Multiplying by the expected sign makes both cases one check: left-aligned ink gives
            // a negative difference, which times -1 must exceed 30.
            EXPECT_GT(difference * c.expectedLeftMinusRight, 30) << "format " << c.format;
        }
    }
}

TEST(DrawText, VerticalFlagsNeedSingleLine) {
    // Ten characters across a tall box: the width sets the font size, leaving room above and
    // below the line.
    const Box tall{10, 0, 56, 32};
    // Draws one digit in the tall box with the given flags and returns the top row of its ink,
    // which moves with vertical alignment.
    const auto topOf = [&](uint32_t format) {
        Canvas canvas(76, 32, kDarkGrey);
        TextStyle style{"Courier New", 400, kGreen, format, 10};
        EXPECT_TRUE(drawText(canvas, tall, "8", style));
        return inkOf(canvas, kDarkGrey).top;
    };
    const int64_t top = topOf(drawtext::kSingleLine);
    const int64_t bottom = topOf(drawtext::kSingleLine | drawtext::kBottom);
    const int64_t middle = topOf(drawtext::kSingleLine | drawtext::kVerticalCenter);
    EXPECT_LT(top, middle);
    EXPECT_LT(middle, bottom);
    EXPECT_EQ(topOf(drawtext::kBottom), top);  // ignored without kSingleLine, as in Windows
}

TEST(DrawText, TextLongerThanCharCountIsCentredAndClippedToTheBox) {
    // Nine characters sized for five overflow the box, so the ink must be cut at both box edges.
    const Ink ink = inkOf(drawn("123456789", drawtext::kSingleLine, 5), kDarkGrey);
    ASSERT_FALSE(ink.empty());
    EXPECT_TRUE(inside(ink, kBox));
    // Overflowing both sides, the ink reaches both box edges (up to the gap between glyphs).
    EXPECT_LE(ink.left - kBox.x, 3);
    EXPECT_LE(kBox.x + kBox.width - 1 - ink.right, 3);
}

TEST(DrawText, BoxReachingPastTheCanvasIsClipped) {
    // The box spans -20 to 36 across and -8 to 12 down, so only the part from (0,0) to (35,11)
    // lies on the canvas.
    const Canvas canvas = drawn("00328", kCentred, 5, Box{-20, -8, 56, 20});
    const Ink ink = inkOf(canvas, kDarkGrey);
    ASSERT_FALSE(ink.empty());
    EXPECT_LE(ink.right, 36 - 1);
    EXPECT_LE(ink.bottom, 12 - 1);
}

TEST(DrawText, WindowsCodePageCharactersDrawGlyphs) {
    // Single bytes above 0x7F, read in the Windows code page; each drawn alone with charCount 1
    // must leave some ink.
    for (const char* text : {"\xB0", "\x80", "\xC4"}) {  // degree sign, euro sign, A umlaut
        EXPECT_FALSE(inkOf(drawn(text, kCentred, 1), kDarkGrey).empty())
            << "byte " << static_cast<int>(static_cast<unsigned char>(text[0]));
    }
}

TEST(DrawText, NothingToDrawLeavesTheCanvasAlone) {
    const Canvas untouched(76, 32, kDarkGrey);
    // Empty text, a zero-width box and a box starting right of the 76-pixel canvas must each leave
    // every pixel as it was.
    EXPECT_EQ(drawn("", kCentred, 5), untouched);
    EXPECT_EQ(drawn("00328", kCentred, 5, Box{10, 6, 0, 20}), untouched);
    EXPECT_EQ(drawn("00328", kCentred, 5, Box{100, 6, 56, 20}), untouched);
}

TEST(DrawText, OversizedBoxIsAnError) {
    Canvas canvas(4, 4, kDarkGrey);
    // A 100000-pixel-wide box is refused rather than clipped, and the error names the box as width
    // x height.
    auto result =
        drawText(canvas, Box{0, 0, 100000, 20}, "1", TextStyle{"Courier New", 400, kGreen, 0, 1});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("box 100000x20"), std::string::npos)
        << result.error().message;
}

}  // namespace
}  // namespace gaugehost::render
