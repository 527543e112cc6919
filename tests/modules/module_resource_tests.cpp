// The two resources of each module: the background bitmap and the version block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "module_files.h"

namespace {

using namespace gaugehost::pe;

// Appends the value low byte first, in the little-endian order the bitmap header fields use.
void putU32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void putU16(std::vector<uint8_t>& bytes, uint16_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// An 8-bit row: a byte a pixel, padded to a multiple of 4 bytes.
uint32_t rowBytes(const catalog::Bitmap& facts) {
    // Eight bits per pixel, rounded up to whole 32-bit words and given in bytes. Width 10 gives
    // (80 + 31) / 32 = 3 words, so 12 bytes. Width 13 gives 4 words, so 16 bytes.
    return (facts.width * 8 + 31) / 32 * 4;
}

// The bitmap as a bitmap resource stores it: information header (40 bytes), 256 colours (4 bytes
// each), bottom-up rows.
uint32_t expectedBitmapBytes(const catalog::Bitmap& facts) {
    return 40 + 256 * 4 + rowBytes(facts) * facts.height;
}

// Builds the resource byte by byte. The header has a positive height, so rows run bottom-up, with
// 1 plane, 8 bits per pixel and compression 0. A 256-entry palette follows, where only the fill
// index holds a colour. Every row then repeats the fill index, so row order does not change the
// bytes.
std::vector<uint8_t> expectedBitmap(const catalog::Bitmap& facts) {
    std::vector<uint8_t> bytes;
    putU32(bytes, 40);
    putU32(bytes, facts.width);
    putU32(bytes, facts.height);
    putU16(bytes, 1);
    putU16(bytes, 8);
    putU32(bytes, 0);
    // The image size field is the padded row length times the height, the same figure that
    // expectedBitmapBytes adds after the palette.
    putU32(bytes, rowBytes(facts) * facts.height);
    putU32(bytes, 11810);
    putU32(bytes, 11810);
    // Both colour-count fields claim all 256 entries, matching the palette written below.
    putU32(bytes, 256);
    putU32(bytes, 256);
    for (uint32_t index = 0; index < 256; ++index) {
        putU32(bytes, index == facts.fillIndex ? facts.fillColour : 0);
    }
    for (uint32_t row = 0; row < facts.height; ++row) {
        bytes.insert(bytes.end(), facts.width, static_cast<uint8_t>(facts.fillIndex));
        // Pads each row with zeros from width up to rowBytes, so width 10 gets 2 zero bytes.
        bytes.insert(bytes.end(), rowBytes(facts) - facts.width, 0);
    }
    return bytes;
}

class ModuleResources : public testing::TestWithParam<std::string> {
  protected:
    // Members initialise in declaration order, and both come from the same gauge name parameter.
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    Image image = modules::loadModule(GetParam());
};

TEST_P(ModuleResources, AreOneBitmapAndOneVersionBlockInUsEnglish) {
    auto resources = image.resources();
    ASSERT_TRUE(resources) << resources.error().message;
    // Exactly two resources, in this order: index 0 is type 2 (bitmap) with id 4096, and index 1
    // is type 16 (version) with id 1. Both use language 1033, US English.
    ASSERT_EQ(resources->size(), 2u);
    EXPECT_EQ((*resources)[0].type.number, 2u);
    EXPECT_EQ((*resources)[0].id.number, 4096u);
    EXPECT_EQ((*resources)[0].language, 1033u);
    EXPECT_EQ((*resources)[1].type.number, 16u);
    EXPECT_EQ((*resources)[1].id.number, 1u);
    EXPECT_EQ((*resources)[1].language, 1033u);
}

TEST_P(ModuleResources, BitmapIsByteExact) {
    REQUIRE_EXPECTATION(gauge, bitmap);
    auto resources = image.resources();
    ASSERT_TRUE(resources) << resources.error().message;
    // Found by type rather than by position, so this test does not depend on resource order.
    auto bitmap =
        std::ranges::find_if(*resources, [](const Resource& r) { return r.type.number == 2u; });
    ASSERT_NE(bitmap, resources->end());
    // The size is compared first, so a length mismatch shows up as two plain numbers before the
    // full byte comparison.
    EXPECT_EQ(bitmap->bytes.size(), expectedBitmapBytes(*gauge.bitmap));
    EXPECT_EQ(bitmap->bytes, expectedBitmap(*gauge.bitmap));
}

TEST_P(ModuleResources, VersionBlockDescribesAGaugeFileOfVersionOne) {
    ASSERT_EQ(gauge.problem, "");
    auto version = image.versionInfo();
    // The outer result reports a failure to read the resource, and the inner optional, checked
    // next, must hold the decoded block.
    ASSERT_TRUE(version) << version.error().message;
    ASSERT_TRUE(version->has_value());
    const FixedFileInfo& fixed = (*version)->fixed;
    // 0xFEEF04BD is the signature that opens a fixed file information block.
    EXPECT_EQ(fixed.signature, 0xFEEF04BDu);
    // The high word is 1 and the low word 0, and both LS words are zero, so file and product
    // version read as 1.0.
    EXPECT_EQ(fixed.fileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed.fileVersionLS, 0u);
    EXPECT_EQ(fixed.productVersionMS, 0x00010000u);
    EXPECT_EQ(fixed.productVersionLS, 0u);
    EXPECT_EQ(fixed.flagsMask, 0x3Fu);
    EXPECT_EQ(fixed.flags, 0u);
    EXPECT_EQ(fixed.os, 0x00010004u);
    EXPECT_EQ(fixed.type, 1u) << "the value for an application, as the gauges have always had";
    EXPECT_EQ(fixed.subtype, 0u);
    EXPECT_EQ(fixed.dateMS, 0u);
    EXPECT_EQ(fixed.dateLS, 0u);

    ASSERT_EQ((*version)->translations.size(), 1u);
    EXPECT_EQ((*version)->translations[0].language, 0x0409);
    // Code page 1200 is UTF-16LE.
    EXPECT_EQ((*version)->translations[0].codePage, 1200);

    ASSERT_EQ((*version)->stringTables.size(), 1u);
    // The key spells the translation in hex: language 0409, then code page 04b0, which is 1200.
    EXPECT_EQ((*version)->stringTables[0].key, "040904b0");
    REQUIRE_EXPECTATION(gauge, versionStrings);
    EXPECT_EQ((*version)->stringTables[0].strings, *gauge.versionStrings);
}

// Creates one instance per catalog gauge name, with test names produced by gaugeTestName.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleResources, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

}  // namespace
