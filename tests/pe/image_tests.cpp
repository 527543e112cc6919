// Headers, section table and RVA lookups of a well-formed image.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "byte_writer.h"
#include "pe/image.h"
#include "pe/limits.h"
#include "pe_fixture.h"
#include "scratch_folder.h"

namespace {

using namespace gaugehost::pe;
using namespace pe_test::layout;

// Checks Image against the hand-built fixture DLL from pe_fixture: header fields, the five-entry
// section table, which data directories count as present, RVA-to-file-offset lookups, bounded
// string reads and loading from disk. Most tests parse the unmodified fixture through
// parseFixture. Others patch single fields with put32 at layout offsets before parsing, so each
// expected value traces back to a write in buildImage or a section builder. Error checks match
// either the whole message, with its "fixture.dll: context:" prefix, or a distinctive substring.
Image parseFixture() {
    auto image = Image::parse(pe_test::fixtureDll(), "fixture.dll");
    // Throwing turns a broken fixture into a test failure that gtest reports with the parser's own
    // message, instead of dereferencing an empty result.
    if (!image) throw std::runtime_error(image.error().message);
    return std::move(*image);
}

// Every value here is one that buildImage writes. For example, SizeOfImage 0x6000 is the end of
// .bss: five sections, one page each, starting at 0x1000.
TEST(Image, ReadsFileAndOptionalHeaders) {
    const Image image = parseFixture();
    EXPECT_EQ(image.fileName(), "fixture.dll");
    EXPECT_EQ(image.fileBytes().size(), kFileSize);

    const FileHeader& file = image.fileHeader();
    EXPECT_EQ(file.machine, 0x14C);
    EXPECT_EQ(file.numberOfSections, 5);
    EXPECT_EQ(file.timeDateStamp, 0x5F000000u);
    EXPECT_EQ(file.sizeOfOptionalHeader, 0xE0);
    EXPECT_EQ(file.characteristics, 0x2102);

    const OptionalHeader& o = image.optionalHeader();
    EXPECT_EQ(o.magic, 0x10B);
    EXPECT_EQ(o.majorLinkerVersion, 2);
    EXPECT_EQ(o.minorLinkerVersion, 38);
    EXPECT_EQ(o.sizeOfCode, 0x200u);
    EXPECT_EQ(o.sizeOfInitializedData, 0x800u);
    EXPECT_EQ(o.sizeOfUninitializedData, 0x100u);
    EXPECT_EQ(o.addressOfEntryPoint, kTextRva);
    EXPECT_EQ(o.baseOfCode, kTextRva);
    EXPECT_EQ(o.baseOfData, kRdataRva);
    EXPECT_EQ(o.imageBase, kImageBase);
    EXPECT_EQ(o.sectionAlignment, 0x1000u);
    EXPECT_EQ(o.fileAlignment, 0x200u);
    EXPECT_EQ(o.majorOperatingSystemVersion, 4);
    EXPECT_EQ(o.minorImageVersion, 2);
    EXPECT_EQ(o.majorSubsystemVersion, 4);
    EXPECT_EQ(o.sizeOfImage, kSizeOfImage);
    EXPECT_EQ(o.sizeOfHeaders, kSizeOfHeaders);
    EXPECT_EQ(o.subsystem, 2);
    EXPECT_EQ(o.dllCharacteristics, 0x0140);
    EXPECT_EQ(o.sizeOfStackReserve, 0x200000u);
    EXPECT_EQ(o.sizeOfHeapReserve, 0x100000u);
    EXPECT_EQ(o.sizeOfHeapCommit, 0x1000u);
    EXPECT_EQ(o.numberOfRvaAndSizes, 16u);
    // ASSERT rather than EXPECT, because the indexing below would go out of range if the count
    // were wrong.
    ASSERT_EQ(o.dataDirectories.size(), 16u);
    EXPECT_EQ(o.dataDirectories[kExportDirectory].rva, kExportDirectoryRva);
    EXPECT_EQ(o.dataDirectories[kExportDirectory].size, kExportDirectorySize);
    // Index 12 is the entry that fixtureDll's directory list fills with the USER32 IAT and size
    // 0x18.
    EXPECT_EQ(o.dataDirectories[kImportAddressTableDirectory].rva, kUser32IatRva);
}

TEST(Image, ReadsSectionTable) {
    const Image image = parseFixture();
    struct Expected {
        const char* name;
        uint32_t rva, virtualSize, rawOffset, rawSize, characteristics;
    };
    // .rsrc's VirtualSize is 0xC0 plus the encoded version block's length, which is not a layout
    // constant, so it is read back from the image. .rsrc's raw size is 0x400 because its data runs
    // past 0x200 and is aligned up. .bss has raw offset 0 because buildImage writes 0 for a
    // section with no data.
    const Expected expected[] = {
        {".text", kTextRva, kTextVirtualSize, kTextRaw, 0x200, 0x60000020},
        {".rdata", kRdataRva, kRdataVirtualSize, kRdataRaw, 0x200, 0x40000040},
        {".rsrc", kRsrcRva, image.sections()[2].virtualSize, kRsrcRaw, 0x400, 0x40000040},
        {".reloc", kRelocRva, kRelocationDirectorySize, kRelocRaw, 0x200, 0x42000040},
        {".bss", kBssRva, kBssVirtualSize, 0, 0, 0xC0000080},
    };
    // Stops before the loop could index past the parsed sections.
    ASSERT_EQ(image.sections().size(), std::size(expected));
    for (size_t k = 0; k < std::size(expected); ++k) {
        const Section& s = image.sections()[k];
        SCOPED_TRACE(expected[k].name);
        EXPECT_EQ(s.name, expected[k].name);
        EXPECT_EQ(s.virtualAddress, expected[k].rva);
        EXPECT_EQ(s.virtualSize, expected[k].virtualSize);
        EXPECT_EQ(s.rawOffset, expected[k].rawOffset);
        EXPECT_EQ(s.rawSize, expected[k].rawSize);
        EXPECT_EQ(s.characteristics, expected[k].characteristics);
    }
}

// A name that fills all eight bytes leaves buildImage no room for a NUL, so this expects the name
// to end at the field's end.
TEST(Image, SectionNameOfEightBytesHasNoTerminator) {
    pe_test::ImageSpec spec;
    // One byte of data (0xC3) and a VirtualSize of 1.
    spec.sections = {{".textbss", 0x60000020, {0xC3}, 1}};
    auto image = Image::parse(pe_test::buildImage(spec), "eight.dll");
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->sections()[0].name, ".textbss");
}

TEST(Image, ReportsWhichDirectoriesArePresent) {
    auto bytes = pe_test::fixtureDll();
    // Data directory entry i is the RVA, then the size, at kDataDirectories + 8 * i.
    pe_test::put32(bytes, kDataDirectories + 8 * kTlsDirectory, kRdataRva);
    pe_test::put32(bytes, kDataDirectories + 8 * kTlsDirectory + 4, 0x18);
    pe_test::put32(bytes, kDataDirectories + 8 * kDebugDirectory, kRdataRva);  // size stays 0
    auto image = Image::parse(std::move(bytes), "fixture.dll");
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_TRUE(image->hasDirectory(kExportDirectory));
    EXPECT_TRUE(image->hasDirectory(kRelocationDirectory));
    EXPECT_TRUE(image->hasDirectory(kTlsDirectory));
    // A nonzero RVA with a size of 0 counts as absent. Index 16 is past the 16 entries and gives
    // false rather than an error.
    EXPECT_FALSE(image->hasDirectory(kDebugDirectory));
    EXPECT_FALSE(image->hasDirectory(kExceptionDirectory));
    EXPECT_FALSE(image->hasDirectory(16));
}

TEST(Image, FileOffsetOfMapsHeadersAndSectionData) {
    const Image image = parseFixture();
    struct Case {
        uint32_t rva, size, offset;
    };
    // RVAs below SizeOfHeaders map to the same offset. 0x21FC is the last word of .rdata's 0x200
    // raw bytes (0x400 + 0x1FC = 0x5FC). kRelocRva + 8 is the first entry of the first relocation
    // block.
    for (const Case c :
         {Case{0x0, 0x40, 0x0}, Case{kFileHeader, 20, kFileHeader}, Case{kTextRva, 4, kTextRaw},
          Case{0x21FC, 4, kRdataRaw + 0x1FC}, Case{kRelocRva + 8, 2, kRelocRaw + 8}}) {
        auto offset = image.fileOffsetOf(c.rva, c.size);
        ASSERT_TRUE(offset) << offset.error().message;
        EXPECT_EQ(*offset, c.offset) << std::hex << c.rva;
    }
}

TEST(Image, FileOffsetOfRefusesRangesWithoutFileData) {
    const Image image = parseFixture();
    struct Case {
        uint32_t rva, size;
        const char* message;
    };
    // 0x1F0 + 0x20 = 0x210 passes the headers' 0x200. 0x21FC + 8 = 0x2204 passes .rdata's raw end
    // at 0x2200, although its VirtualSize of 0x300 covers it. .bss has no raw bytes. 0x800 lies in
    // the gap before 0x1000. 0x5FFE + 4 passes 0x6000, and 0xFFFFFFFF + 2 wraps in 32 bits but is
    // still reported outside.
    const Case cases[] = {
        {0x1F0, 0x20, "fixture.dll: RVA lookup: RVA range 0x1f0+0x20 runs past the headers"},
        {0x21FC, 8,
         "RVA range 0x21fc+0x8 runs past the file data of section \".rdata\" "
         "(0x2000+0x200)"},
        {kBssRva, 4, "runs past the file data of section \".bss\" (0x5000+0x0)"},
        {0x800, 4, "RVA 0x800 is in no section"},
        {kSizeOfImage - 2, 4, "RVA range 0x5ffe+0x4 lies outside the image (SizeOfImage 0x6000)"},
        {0xFFFFFFFF, 2, "RVA range 0xffffffff+0x2 lies outside the image"},
    };
    for (const Case& c : cases) {
        auto offset = image.fileOffsetOf(c.rva, c.size);
        ASSERT_FALSE(offset) << std::hex << c.rva;
        EXPECT_NE(offset.error().message.find(c.message), std::string::npos)
            << offset.error().message;
    }
}

TEST(Image, StringAtStopsAtNulLimitOrZeroFill) {
    const Image image = parseFixture();
    // rdataSection writes "fixture.dll" at .rdata + 0x80.
    EXPECT_EQ(image.stringAt(0x2080, kMaxStringBytes).value(), "fixture.dll");
    // The limit counts characters before the NUL: 11 accepts the 11-character name, while 10 fails
    // below.
    EXPECT_EQ(image.stringAt(0x2080, 11).value(), "fixture.dll");
    // The section's file data ends after "ABCDEFGH"; the loaded image has zeros after it.
    EXPECT_EQ(image.stringAt(kUnterminatedStringRva, 64).value(), "ABCDEFGH");
    // .bss has no file data, but its zero fill gives an immediate NUL, so the result is an empty
    // string rather than an error.
    EXPECT_EQ(image.stringAt(kBssRva + 8, 64).value(), "");

    // The third argument becomes the context in the error prefix.
    auto tooLong = image.stringAt(0x2080, 10, "export directory: DLL name");
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().message,
              "fixture.dll: export directory: DLL name: string at RVA 0x2080 has no NUL within "
              "10 bytes (string limit)");
}

TEST(Image, StringAtRefusesStringRunningOffItsSectionsFileData) {
    auto bytes = pe_test::fixtureDll();
    // .rdata loads exactly its file data, so the unterminated string has nowhere to end.
    pe_test::put32(bytes, kSectionTable + 40 * 1 + 8, 0x200);
    auto image = Image::parse(std::move(bytes), "fixture.dll");
    ASSERT_TRUE(image) << image.error().message;
    auto text = image->stringAt(kUnterminatedStringRva, 64);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message,
              "fixture.dll: string: string at RVA 0x21f8 runs past its section's file data "
              "without a NUL");
}

TEST(Image, LoadReadsTheFileAndNamesItByItsPathAsGiven) {
    const auto path = testsupport::testScratchFolder() / "loaded.gau";
    const auto bytes = pe_test::fixtureDll();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    auto image = Image::load(path);
    // The file is removed before any assertion can return early and leave it behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->fileName(), path.string());
    EXPECT_TRUE(std::ranges::equal(image->fileBytes(), bytes));
}

TEST(Image, LoadNamesThePathItCannotRead) {
    // An absolute path whose directory does not exist, so the read fails whatever the working
    // directory is.
    auto image = Image::load("/nonexistent/dir/missing.gau");
    ASSERT_FALSE(image);
    EXPECT_NE(image.error().message.find("cannot read /nonexistent/dir/missing.gau"),
              std::string::npos);
}

}  // namespace
