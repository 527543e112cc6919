// The image as loaded: headers and sections in place, zero fill, relocations applied.

#include <gtest/gtest.h>

#include "byte_writer.h"
#include "pe/image.h"
#include "pe_fixture.h"

namespace {

using namespace gaugehost::pe;
using namespace pe_test::layout;
using pe_test::get32;

// Maps the fixture with Image::map into a buffer of SizeOfImage bytes and compares it against the
// file. The headers are copied, each section's loaded bytes sit at its RVA, gaps and tails are
// zero, and HIGHLOW relocation targets shift when the base differs from ImageBase. parse takes the
// bytes by value so a test can patch the file first, and it throws on failure just as parseFixture
// does. The tests also cover refusals: a stripped image moved away from its preferred base, and an
// image that would pass 4 GiB.
Image parse(std::vector<uint8_t> bytes) {
    auto image = Image::parse(std::move(bytes), "fixture.dll");
    if (!image) throw std::runtime_error(image.error().message);
    return std::move(*image);
}

TEST(Mapping, AtThePreferredBasePlacesHeadersAndSectionsAndZeroFillsTheRest) {
    const auto file = pe_test::fixtureDll();
    auto mapped = parse(file).map(kImageBase);
    ASSERT_TRUE(mapped) << mapped.error().message;
    ASSERT_EQ(mapped->size(), kSizeOfImage);

    // Each helper copies a range out so that whole byte ranges compare with EXPECT_EQ.
    auto fileRange = [&](uint32_t offset, uint32_t size) {
        return std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + size);
    };
    auto imageRange = [&](uint32_t rva, uint32_t size) {
        return std::vector<uint8_t>(mapped->begin() + rva, mapped->begin() + rva + size);
    };
    auto allZero = [&](uint32_t rva, uint32_t size) {
        const auto bytes = imageRange(rva, size);
        return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
    };
    EXPECT_EQ(imageRange(0, kSizeOfHeaders), fileRange(0, kSizeOfHeaders));
    // The gap from the end of the headers to .text's page has nothing loaded into it.
    EXPECT_TRUE(allZero(kSizeOfHeaders, kTextRva - kSizeOfHeaders));
    // Only VirtualSize bytes of .text load; the rest of its raw data is left behind.
    EXPECT_EQ(imageRange(kTextRva, kTextVirtualSize), fileRange(kTextRaw, kTextVirtualSize));
    // .text's VirtualSize is 0x30, so its page is zero from 0x1030 to 0x2000.
    EXPECT_TRUE(allZero(kTextRva + kTextVirtualSize, 0x1000 - kTextVirtualSize));
    // .rdata loads all 0x200 raw bytes and is zero-filled up to its VirtualSize.
    EXPECT_EQ(imageRange(kRdataRva, 0x200), fileRange(kRdataRaw, 0x200));
    // .rdata's VirtualSize of 0x300 exceeds its 0x200 raw bytes, leaving 0x100 bytes of zero fill.
    EXPECT_TRUE(allZero(kRdataRva + 0x200, 0x100));
    EXPECT_EQ(imageRange(kRsrcRva, 0x224), fileRange(kRsrcRaw, 0x224));
    EXPECT_TRUE(allZero(kBssRva, 0x1000));
    // At the preferred base the delta is zero, so the mov operand keeps 0x10000000 + 0x2000.
    EXPECT_EQ(get32(*mapped, 0x1001), kImageBase + kRdataRva);
}

// The expectation starts from the preferred-base mapping and rewrites only the relocated words, so
// whole-buffer equality shows that no other byte moves. For example, at base 0x400000 the word at
// 0x1001 goes from 0x10002000 to 0x402000.
TEST(Mapping, AtAnotherBaseMovesEveryHighLowTargetByTheDelta) {
    const Image image = parse(pe_test::fixtureDll());
    auto preferred = image.map(kImageBase);
    ASSERT_TRUE(preferred) << preferred.error().message;
    for (const uint32_t base : {0x00400000u, 0x7FFF0000u, 0x20000000u}) {
        auto moved = image.map(base);
        ASSERT_TRUE(moved) << moved.error().message;
        auto expected = *preferred;
        for (const uint32_t rva : kRelocatedRvas) {
            pe_test::put32(expected, rva, get32(*preferred, rva) - kImageBase + base);
        }
        EXPECT_EQ(*moved, expected) << std::hex << base;
        EXPECT_EQ(get32(*moved, 0x1010), base + kBssRva);
        // 0x1020 has no relocation entry, so its value stays as written.
        EXPECT_EQ(get32(*moved, 0x1020), 0x11223344u);
    }
}

TEST(Mapping, RefusesBasesTheImageCannotUse) {
    auto stripped = pe_test::fixtureDll();
    // Characteristics sit at file header + 18. 0x2103 adds bit 0x1, the PE flag for stripped
    // relocations.
    pe_test::put16(stripped, kFileHeader + 18, 0x2103);  // relocations stripped
    const Image strippedImage = parse(stripped);
    EXPECT_TRUE(strippedImage.map(kImageBase)) << "no relocation needed at the preferred base";
    auto moved = strippedImage.map(0x00400000);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message,
              "fixture.dll: mapping: relocations are stripped, so the image cannot move from "
              "0x10000000 to 0x400000");

    // 0xFFFFC000 + 0x6000 = 0x100002000, which does not fit in 32 bits.
    auto tooHigh = parse(pe_test::fixtureDll()).map(0xFFFFC000);
    ASSERT_FALSE(tooHigh);
    EXPECT_EQ(tooHigh.error().message,
              "fixture.dll: mapping: image of 0x6000 bytes at base 0xffffc000 runs past 4 GiB");
}

}  // namespace
