/*
 * Tests decodeDib, which turns a BITMAPINFOHEADER, its colour table and its pixel bytes into a
 * Canvas, or into an error whose message begins with the resource name given. dib() builds the
 * input byte by byte in little-endian order, and threeByTwo() gives one small valid bitmap. The
 * tests check row order by the sign of the height, the 4-, 8-, 24- and 32-bit layouts, and short
 * data. A parameterised table damages one field at a time and expects a message naming that field
 * and its offset. The last test requires every proper prefix of a valid bitmap to fail.
 */
#include "render/dib.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace gaugehost::render {
namespace {

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};

// Little-endian, low byte first, as the header fields are stored.
void put16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Byte i takes bits 8*i to 8*i+7, so byte 0 is the lowest.
void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A BITMAPINFOHEADER laid out field by field, followed by the given colour table (RGBQUADs,
// blue first) and pixel bytes.
std::vector<uint8_t> dib(int32_t width, int32_t height, uint16_t bits, uint32_t coloursUsed,
                         const std::vector<Rgba>& palette, const std::vector<uint8_t>& pixels) {
    // Fields not written here stay zero: biSizeImage at 20, the resolutions at 24 and 28, and
    // biClrImportant at 36.
    std::vector<uint8_t> bytes(40);
    put32(bytes, 0, 40);  // biSize
    // The cast keeps the two's-complement bits, so a negative height such as -2 reaches the
    // decoder as a top-down bitmap.
    put32(bytes, 4, static_cast<uint32_t>(width));
    put32(bytes, 8, static_cast<uint32_t>(height));
    put16(bytes, 12, 1);     // biPlanes
    put16(bytes, 14, bits);  // biBitCount
    put32(bytes, 16, 0);     // biCompression: BI_RGB
    // biClrUsed. The 4-bit test passes 0 here and expects the full 16-entry table to be read.
    put32(bytes, 32, coloursUsed);
    for (const Rgba& colour : palette) {
        // Each RGBQUAD is blue, green, red, then a reserved zero byte.
        bytes.insert(bytes.end(), {colour.b, colour.g, colour.r, 0});
    }
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    return bytes;
}

// 3x2 at 8 bits, three palette entries; rows of 3 pixels padded to 4 bytes, stored bottom row
// first. Top row reads red, green, blue; bottom row blue, blue, green.
std::vector<uint8_t> threeByTwo(int32_t height = 2) {
    // Three 1-byte pixels are padded to a 4-byte row, so the whole input is 40 + 3*4 + 2*4 = 60
    // bytes, the total the PixelsMissing case names.
    return dib(3, height, 8, 3, {kRed, kGreen, kBlue},
               {2, 2, 1, 0xEE,    // stored first: the bottom row (top row if top-down)
                0, 1, 2, 0xEE});  // the padding byte would be an out-of-range index if read
}

// The height is asserted first so that rows[y] stays in range, then each row's width before its
// pixels are compared.
void expectRows(const Canvas& canvas, const std::vector<std::vector<Rgba>>& rows) {
    ASSERT_EQ(canvas.height(), rows.size());
    for (uint32_t y = 0; y < rows.size(); ++y) {
        ASSERT_EQ(canvas.width(), rows[y].size());
        for (uint32_t x = 0; x < rows[y].size(); ++x) {
            EXPECT_EQ(canvas.at(x, y), rows[y][x]) << "pixel " << x << "," << y;
        }
    }
}

// Bottom-up storage puts the second stored row (indices 0, 1, 2: red, green, blue) on top.
TEST(DecodeDib, EightBitBottomUpPutsTheLastStoredRowOnTop) {
    auto canvas = decodeDib(threeByTwo(), "bitmap resource 1");
    ASSERT_TRUE(canvas) << canvas.error().message;
    expectRows(*canvas, {{kRed, kGreen, kBlue}, {kBlue, kBlue, kGreen}});
}

TEST(DecodeDib, EightBitTopDownKeepsStoredOrder) {
    auto canvas = decodeDib(threeByTwo(-2), "bitmap resource 1");
    ASSERT_TRUE(canvas) << canvas.error().message;
    expectRows(*canvas, {{kBlue, kBlue, kGreen}, {kRed, kGreen, kBlue}});
}

TEST(DecodeDib, FourBitPacksHighNibbleFirstWithFullPaletteWhenClrUsedIsZero) {
    std::vector<Rgba> palette(16, Rgba{1, 1, 1, 255});
    palette[1] = kRed;
    palette[15] = kBlue;
    // With biClrUsed 0 all 16 entries are read. 0x1F gives index 1 (red) from the high nibble,
    // then 15 (blue). 0x10 gives 1 (red), and its low nibble lies past width 3. Two bytes of
    // pixels are padded to 4.
    auto canvas = decodeDib(dib(3, 1, 4, 0, palette, {0x1F, 0x10, 0, 0}), "bitmap resource 2");
    ASSERT_TRUE(canvas) << canvas.error().message;
    expectRows(*canvas, {{kRed, kBlue, kRed}});
}

TEST(DecodeDib, TwentyFourAndThirtyTwoBitsAreBlueGreenRed) {
    // 2x2 at 24 bits: 6 bytes of pixels per row padded to 8; bottom-up.
    auto rgb = decodeDib(dib(2, 2, 24, 0, {},
                             {0, 0, 255, 0, 255, 0, 0, 0,  // bottom: red, green
                              255, 0, 0, 1, 2, 3, 0, 0}),  // top: blue, (3,2,1)
                         "bitmap resource 3");
    ASSERT_TRUE(rgb) << rgb.error().message;
    // The top row is stored second: 255, 0, 0 as blue, green, red is blue, and 1, 2, 3 becomes
    // r=3, g=2, b=1.
    expectRows(*rgb, {{kBlue, Rgba{3, 2, 1, 255}}, {kRed, kGreen}});

    // The fourth byte of a BI_RGB pixel is unused: the result stays opaque.
    auto rgbx = decodeDib(dib(1, -1, 32, 0, {}, {10, 20, 30, 0}), "bitmap resource 4");
    ASSERT_TRUE(rgbx) << rgbx.error().message;
    expectRows(*rgbx, {{Rgba{30, 20, 10, 255}}});
}

TEST(DecodeDib, ShortPixelDataMessageNamesSizesAndTotals) {
    // 40 header + 256 * 4 palette + 60 * 30 pixels = 2864 bytes needed.
    std::vector<uint8_t> bytes = dib(60, 30, 8, 0, std::vector<Rgba>(256), {});
    // 2000 bytes still hold the header and the 1024-byte table (1064 in all), so the check that
    // fails is the one on the pixel bytes.
    bytes.resize(2000);
    auto canvas = decodeDib(bytes, "bitmap resource 4096");
    ASSERT_FALSE(canvas);
    EXPECT_EQ(canvas.error().message,
              "bitmap resource 4096: header says 60x30 at 8 bits, needs 2864 bytes, has 2000");
}

// name labels the case in test output, damage changes a valid threeByTwo() in place, and message
// is a fragment that must appear in the error.
struct BadDib {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;  // expected part of the error
    friend void PrintTo(const BadDib& bad, std::ostream* out) { *out << bad.name; }
};

class DecodeDibErrors : public testing::TestWithParam<BadDib> {};

// Every damaged input must fail, and its message must both start with the resource name and
// contain the case's fragment.
TEST_P(DecodeDibErrors, AreReportedWithTheFieldAndTheResourceName) {
    std::vector<uint8_t> bytes = threeByTwo();
    GetParam().damage(bytes);
    auto canvas = decodeDib(bytes, "bitmap resource 7");
    ASSERT_FALSE(canvas) << "decoded a damaged bitmap";
    EXPECT_TRUE(canvas.error().message.starts_with("bitmap resource 7: "))
        << canvas.error().message;
    EXPECT_NE(canvas.error().message.find(GetParam().message), std::string::npos)
        << canvas.error().message;
}

// The last argument turns each case's name into its gtest parameter name.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeDibErrors,
    testing::Values(
        BadDib{"TruncatedHeader", [](auto& b) { b.resize(20); },
               "BITMAPINFOHEADER needs 40 bytes, has 20"},
        BadDib{"CoreHeaderSize", [](auto& b) { put32(b, 0, 12); },
               "header size (biSize at offset 0) is 12"},
        BadDib{"V5HeaderPastTheEnd", [](auto& b) { put32(b, 0, 124); },
               "biSize at offset 0 says the header is 124 bytes, has 60"},
        BadDib{"ZeroWidth", [](auto& b) { put32(b, 4, 0); }, "width (biWidth at offset 4) is 0"},
        BadDib{"NegativeWidth", [](auto& b) { put32(b, 4, 0xFFFFFFFD); },
               "width (biWidth at offset 4) is -3"},
        BadDib{"AbsurdWidth", [](auto& b) { put32(b, 4, 4097); },
               "width (biWidth at offset 4) is 4097, must be 1..4096"},
        BadDib{"ZeroHeight", [](auto& b) { put32(b, 8, 0); }, "height (biHeight at offset 8) is 0"},
        BadDib{"MostNegativeHeight", [](auto& b) { put32(b, 8, 0x80000000); },
               "height (biHeight at offset 8) is -2147483648"},
        BadDib{"TwoPlanes", [](auto& b) { put16(b, 12, 2); },
               "planes (biPlanes at offset 12) is 2"},
        BadDib{"SixteenBits", [](auto& b) { put16(b, 14, 16); },
               "16 bits per pixel (biBitCount at offset 14) unsupported"},
        BadDib{"Rle8", [](auto& b) { put32(b, 16, 1); },
               "compression (biCompression at offset 16) is 1 (BI_RLE8)"},
        BadDib{"Bitfields", [](auto& b) { put32(b, 16, 3); },
               "compression (biCompression at offset 16) is 3 (BI_BITFIELDS)"},
        BadDib{"PaletteLargerThanTheDepth", [](auto& b) { put32(b, 32, 257); },
               "colour table size (biClrUsed at offset 32) is 257, at most 256 at 8 bits"},
        // Pixel (2, 0) is the third byte of the last stored row: 40 + 12 + 4 + 2 = 58.
        BadDib{"IndexBeyondPalette", [](auto& b) { b[58] = 3; },
               "pixel (2, 0) at offset 58 has colour index 3, colour table has 3 entries"},
        BadDib{"PixelsMissing", [](auto& b) { b.pop_back(); },
               "header says 3x2 at 8 bits, needs 60 bytes, has 59"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every size from 0 to 59 bytes is tried. std::span(...).first(size) passes the prefix without
// copying it.
TEST(DecodeDib, EveryTruncationIsAnErrorNotACrash) {
    const std::vector<uint8_t> whole = threeByTwo();
    for (size_t size = 0; size < whole.size(); ++size) {
        EXPECT_FALSE(decodeDib(std::span(whole).first(size), "bitmap resource 1"))
            << "decoded " << size << " bytes";
    }
}

}  // namespace
}  // namespace gaugehost::render
