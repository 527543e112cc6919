// Malformed images: each fault is refused with one line naming the file, the structure and
// the offset.

#include <gtest/gtest.h>

#include <functional>

#include "byte_writer.h"
#include "pe/image.h"
#include "pe_fixture.h"

namespace {

using namespace gaugehost::pe;
using namespace pe_test::layout;
using pe_test::put16;
using pe_test::put32;
using Bytes = std::vector<uint8_t>;

// Names the call that must report the fault. Parse means Image::parse itself refuses the bytes.
// The other stages mean parsing succeeds and the named accessor, or map(), fails afterwards.
enum class Stage { Parse, Exports, Imports, Relocations, Resources, Map };

struct ErrorCase {
    // Test name suffix, also printed for the parameter by PrintTo.
    const char* name;
    // Edits the fixture bytes in place before they are parsed.
    std::function<void(Bytes&)> patch;
    Stage stage;
    const char* message;  // expected within the message, after "fixture.dll: "
};

// gtest calls this to print a parameter in failure output; printing the name avoids dumping the
// std::function.
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

// Cuts the fixture down to size bytes, which here is chosen to end inside one header layer.
std::function<void(Bytes&)> truncateTo(size_t size) {
    return [size](Bytes& b) { b.resize(size); };
}

// File offset of section header k; each header is 40 bytes, so section 2 starts 80 bytes into the
// table.
constexpr uint32_t kSection(uint32_t k) {
    return kSectionTable + 40 * k;
}
// File offset of data directory i; each entry is an 8-byte RVA and size pair, with the size at +4.
constexpr uint32_t kDirectory(uint32_t i) {
    return kDataDirectories + 8 * i;
}
// File offset of a point offset bytes into the resource section's raw data.
constexpr uint32_t kRsrc(uint32_t offset) {
    return kRsrcRaw + offset;
}

// Messages are matched as substrings, so some leave out the file size. The fixture puts NT headers
// at 0x40, the file header at 0x44 and the optional header at 0x58, 0xe0 bytes long up to 0x138.
// Five 40-byte section headers then end at 0x200, so cutting to 0x1f0 still fails. Wrap cases pick
// values whose sum passes 2^32: 0xffffff00 + 0x400 would wrap to 0x300, inside the file, yet must
// be refused. Resource patches set bit 31 of an entry's offset to reach a subdirectory, or leave
// it clear for a data entry.
const ErrorCase kCases[] = {
    // Truncation at each layer of the headers.
    {"TruncatedToNothing", truncateTo(0), Stage::Parse,
     "DOS header: file is 0 bytes, shorter than the 64-byte DOS header"},
    {"TruncatedInDosHeader", truncateTo(12), Stage::Parse,
     "DOS header: file is 12 bytes, shorter than the 64-byte DOS header"},
    {"TruncatedInSignature", truncateTo(0x42), Stage::Parse,
     "NT headers: e_lfanew 0x40 (at 0x3c) points outside the file (0x42 bytes)"},
    {"TruncatedInFileHeader", truncateTo(0x50), Stage::Parse,
     "file header: 20 bytes at 0x44 run past the end of the file (0x50 bytes)"},
    {"TruncatedInOptionalHeader", truncateTo(0x100), Stage::Parse,
     "optional header: 0x58+0xe0 runs past the end of the file (0x100 bytes)"},
    {"TruncatedInSectionTable", truncateTo(0x180), Stage::Parse,
     "section table: 5 entries at 0x138+0xc8 run past the end of the file (0x180 bytes)"},
    {"TruncatedAtEndOfSectionTable", truncateTo(0x1F0), Stage::Parse,
     "section table: 5 entries at 0x138+0xc8 run past the end of the file (0x1f0 bytes)"},
    {"TruncatedInSectionData", truncateTo(0x500), Stage::Parse,
     "section table: section 1 \".rdata\" raw data 0x400+0x200 lies outside the file (0x500 "
     "bytes)"},
    {"TruncatedInLastSection", truncateTo(0xB00), Stage::Parse,
     "section table: section 3 \".reloc\" raw data 0xa00+0x200 lies outside the file (0xb00 "
     "bytes)"},

    // Headers.
    {"BadMz", [](Bytes& b) { b[1] = 'X'; }, Stage::Parse,
     "DOS header: bad signature at 0x0 (expected \"MZ\")"},
    {"BadPeSignature", [](Bytes& b) { b[kNtHeaders + 1] = 'X'; }, Stage::Parse,
     "NT headers: bad signature at 0x40 (expected \"PE\\0\\0\")"},
    {"LfanewOutsideFile", [](Bytes& b) { put32(b, kLfanewField, 0x10000); }, Stage::Parse,
     "NT headers: e_lfanew 0x10000 (at 0x3c) points outside the file (0xc00 bytes)"},
    {"LfanewAtTopOfAddressSpace", [](Bytes& b) { put32(b, kLfanewField, 0xFFFFFFFE); },
     Stage::Parse, "NT headers: e_lfanew 0xfffffffe (at 0x3c) points outside the file"},
    {"NotI386", [](Bytes& b) { put16(b, kFileHeader, 0x8664); }, Stage::Parse,
     "file header: machine 0x8664 at 0x44 is not i386 (0x14c)"},
    {"Pe32Plus", [](Bytes& b) { put16(b, kOptionalHeader, 0x20B); }, Stage::Parse,
     "optional header: magic 0x20b at 0x58 is not PE32 (0x10b)"},
    {"OptionalHeaderTooSmall", [](Bytes& b) { put16(b, kFileHeader + 16, 0x40); }, Stage::Parse,
     "file header: SizeOfOptionalHeader 0x40 is smaller than the 0x60-byte PE32 header"},
    {"TooManyDataDirectories", [](Bytes& b) { put32(b, kOptionalHeader + 92, 17); }, Stage::Parse,
     "NumberOfRvaAndSizes 17 at 0xb4 exceeds the data directory limit of 16"},
    {"DirectoriesPastOptionalHeader", [](Bytes& b) { put16(b, kFileHeader + 16, 0x80); },
     Stage::Parse, "16 data directories need 0xe0 bytes, more than SizeOfOptionalHeader 0x80"},
    {"ImageOverLimit", [](Bytes& b) { put32(b, kOptionalHeader + 56, 0x4000001); }, Stage::Parse,
     "optional header: SizeOfImage 0x4000001 at 0x90 is zero or over the image limit of "
     "0x4000000"},
    {"HeadersLargerThanImage", [](Bytes& b) { put32(b, kOptionalHeader + 60, 0x7000); },
     Stage::Parse, "optional header: SizeOfHeaders 0x7000 at 0x94 exceeds SizeOfImage 0x6000"},
    {"HeadersPastFile", [](Bytes& b) { put32(b, kOptionalHeader + 60, 0xE00); }, Stage::Parse,
     "optional header: SizeOfHeaders 0xe00 at 0x94 runs past the end of the file (0xc00 bytes)"},
    {"SectionsOverLimit", [](Bytes& b) { put16(b, kFileHeader + 2, 97); }, Stage::Parse,
     "file header: 97 sections exceed the section limit of 96"},

    // Section table.
    {"SectionRawDataOutsideFile", [](Bytes& b) { put32(b, kSection(2) + 16, 0x10000); },
     Stage::Parse,
     "section table: section 2 \".rsrc\" raw data 0x600+0x10000 lies outside the file (0xc00 "
     "bytes)"},
    {"SectionRawOffsetWraps", [](Bytes& b) { put32(b, kSection(2) + 20, 0xFFFFFF00); },
     Stage::Parse, "section 2 \".rsrc\" raw data 0xffffff00+0x400 lies outside the file"},
    {"SectionOutsideImage", [](Bytes& b) { put32(b, kSection(4) + 8, 0x2000); }, Stage::Parse,
     "section table: section 4 \".bss\" virtual range 0x5000+0x2000 lies outside the image "
     "(SizeOfImage 0x6000)"},
    {"OverlappingSections", [](Bytes& b) { put32(b, kSection(1) + 12, 0x1020); }, Stage::Parse,
     "section table: section 1 \".rdata\" virtual range 0x1020+0x300 overlaps section 0 "
     "\".text\" 0x1000+0x30"},
    {"SectionOverHeaders", [](Bytes& b) { put32(b, kSection(0) + 12, 0x100); }, Stage::Parse,
     "section 0 \".text\" virtual range 0x100+0x30 overlaps the headers (SizeOfHeaders 0x200)"},
    {"UnprintableSectionName",
     [](Bytes& b) {
         // Byte 1 of the name becomes 0x01, and the expected text shows it escaped as \x01.
         b[kSection(2) + 1] = 0x01;
         // The raw size is pushed outside the file, so parsing fails with a message that prints
         // the section name.
         put32(b, kSection(2) + 16, 0x10000);
     },
     Stage::Parse, "section 2 \".\\x01src\" raw data"},

    // Data directories.
    {"DirectoryOutsideImage", [](Bytes& b) { put32(b, kDirectory(2), 0x5F00); }, Stage::Parse,
     "optional header: data directory 2 (resources) at 0xc8: RVA range 0x5f00+0x228 lies outside "
     "the image (SizeOfImage 0x6000)"},
    {"DirectorySizeWraps", [](Bytes& b) { put32(b, kDirectory(5) + 4, 0xFFFFF000); }, Stage::Parse,
     "data directory 5 (base relocations) at 0xe0: RVA range 0x4000+0xfffff000"},
    {"CertificatesOutsideFile",
     [](Bytes& b) {
         // Directory 4 holds a file offset rather than an RVA, so it is checked against the
         // 0xc00-byte file: 0xb00 + 0x200 = 0xd00.
         put32(b, kDirectory(4), 0xB00);
         put32(b, kDirectory(4) + 4, 0x200);
     },
     Stage::Parse,
     "data directory 4 (certificates) at 0xd8: file range 0xb00+0x200 lies outside "
     "the file (0xc00 bytes)"},

    // Exports.
    {"ExportNameOutsideImage", [](Bytes& b) { put32(b, rawOf(kExportNamePointersRva), 0x90000); },
     Stage::Exports,
     "export directory: name 0: RVA 0x90000 lies outside the image (SizeOfImage 0x6000)"},
    {"ExportNameSlotPastTable", [](Bytes& b) { put16(b, rawOf(kExportNameOrdinalsRva), 9); },
     Stage::Exports,
     "export directory: name 0: refers to slot 9 at RVA 0x2048, past the 5-entry address table"},
    {"ExportNameOnEmptySlot", [](Bytes& b) { put16(b, rawOf(kExportNameOrdinalsRva), 1); },
     Stage::Exports, "export directory: name 0: refers to empty address table slot 1"},
    {"ExportRvaOutsideImage", [](Bytes& b) { put32(b, rawOf(kExportAddressTableRva), 0x7000); },
     Stage::Exports,
     "export directory: ordinal 5 RVA 0x7000 lies outside the image (SizeOfImage 0x6000)"},
    {"ExportsOverLimit", [](Bytes& b) { put32(b, rawOf(kExportDirectoryRva + 20), 20000); },
     Stage::Exports,
     "export directory: 20000 functions and 3 names: over the export limit of 16384"},
    {"ExportOrdinalsPast65535", [](Bytes& b) { put32(b, rawOf(kExportDirectoryRva + 16), 65533); },
     Stage::Exports, "export directory: ordinal base 65533 with 5 functions passes ordinal 65535"},
    {"ExportAddressTableInZeroFill",
     [](Bytes& b) { put32(b, rawOf(kExportDirectoryRva + 28), 0x21F0); }, Stage::Exports,
     "export directory: address table: RVA range 0x21f0+0x14 runs past the file data of section "
     "\".rdata\" (0x2000+0x200)"},

    // Imports.
    {"ImportDllNameOutsideImage",
     [](Bytes& b) { put32(b, rawOf(kImportDirectoryRva + 12), 0x8000); }, Stage::Imports,
     "import descriptor 0 at RVA 0x2100: DLL name: RVA 0x8000 lies outside the image"},
    {"ImportOrdinalReservedBits",
     [](Bytes& b) { put32(b, rawOf(kUser32LookupRva + 4), 0x80010011); }, Stage::Imports,
     "import descriptor 0 at RVA 0x2100 (\"USER32.dll\"): lookup entry 1 at RVA 0x2144: ordinal "
     "entry 0x80010011 has reserved bits set"},
    {"ImportWithoutDllName", [](Bytes& b) { put32(b, rawOf(kImportDirectoryRva + 12), 0); },
     Stage::Imports,
     "import descriptor 0 at RVA 0x2100: has an import address table but no DLL name"},
    {"ImportWithoutIat", [](Bytes& b) { put32(b, rawOf(kImportDirectoryRva + 16), 0); },
     Stage::Imports,
     "import descriptor 0 at RVA 0x2100 (\"USER32.dll\"): has no import address table"},
    {"ImportHintNameOutsideImage", [](Bytes& b) { put32(b, rawOf(kUser32LookupRva), 0x7FFFFFF0); },
     Stage::Imports,
     "lookup entry 0 at RVA 0x2140: hint: RVA range 0x7ffffff0+0x2 lies outside the image"},

    // Base relocations.
    {"RelocationBlockTooSmall", [](Bytes& b) { put32(b, kRelocRaw + 4, 6); }, Stage::Relocations,
     "base relocations: block at RVA 0x4000 has bad size 0x6 (needs an even size from 8 to the "
     "0x1c bytes left in the directory)"},
    {"RelocationBlockOddSize", [](Bytes& b) { put32(b, kRelocRaw + 4, 15); }, Stage::Relocations,
     "base relocations: block at RVA 0x4000 has bad size 0xf"},
    {"RelocationBlockPastDirectory", [](Bytes& b) { put32(b, kRelocRaw + 16 + 4, 0x20); },
     Stage::Relocations,
     "base relocations: block at RVA 0x4010 has bad size 0x20 (needs an even size from 8 to the "
     "0xc bytes left in the directory)"},
    {"RelocationTrailingBytes", [](Bytes& b) { put32(b, kRelocRaw + 16 + 4, 8); },
     Stage::Relocations,
     "base relocations: block at RVA 0x4018: 4 bytes left, too few for an "
     "8-byte header"},
    {"RelocationPageOutsideImage", [](Bytes& b) { put32(b, kRelocRaw + 16, 0x6000); },
     Stage::Relocations,
     "base relocations: block at RVA 0x4010: page RVA 0x6000 lies outside the image"},
    {"RelocationUnsupportedType", [](Bytes& b) { put16(b, kRelocRaw + 8, 0xA001); }, Stage::Map,
     "base relocations: entry for RVA 0x1001 has unsupported type 10 (only 0 ABSOLUTE and 3 "
     "HIGHLOW are)"},
    {"RelocationPastImageEnd",
     [](Bytes& b) {
         // The relocation directory is 0x1c bytes: a 16-byte block at RVA 0x4000, then 12 bytes at
         // 0x4010. That is why sizes 0x20 and 8 fail above. This moves the second block's page to
         // 0x5000, the last page below SizeOfImage 0x6000.
         put32(b, kRelocRaw + 16, 0x5000);
         // Entry 0x3FFE is type 3 with offset 0xffe, so RVA 0x5ffe. Its 4-byte patch would end at
         // 0x6002, past the image.
         put16(b, kRelocRaw + 24, 0x3FFE);
     },
     Stage::Map,
     "base relocations: entry for RVA 0x5ffe patches past the end of the image (SizeOfImage "
     "0x6000)"},

    // Resources.
    {"ResourceLoopToRoot",
     [](Bytes& b) { put32(b, kRsrc(kConfigNameDirectory + 16 + 4), 0x80000000); }, Stage::Resources,
     "resource directory: subdirectory at +0x0 (RVA 0x3000) loops back to an enclosing directory"},
    {"ResourceLoopToItself",
     [](Bytes& b) { put32(b, kRsrc(kConfigNameDirectory + 16 + 4), 0x80000000 | 0x20); },
     Stage::Resources,
     "resource directory: subdirectory at +0x20 (RVA 0x3020) loops back to an enclosing "
     "directory"},
    {"ResourceTooDeep",
     [](Bytes& b) { put32(b, kRsrc(kConfigLanguageDirectory + 16 + 4), 0x80000000 | 0x50); },
     Stage::Resources,
     "resource directory: entry at +0x48 (RVA 0x3048) (type CONFIG\u03A9 / name #1 / language "
     "#1033) leads to a subdirectory below the language level (depth limit 3)"},
    {"ResourceDataAtTypeLevel", [](Bytes& b) { put32(b, kRsrc(kRootEntries + 12), 0xA0); },
     Stage::Resources,
     "resource directory: entry at +0x18 (RVA 0x3018) (type #16) leads to data at the type "
     "level, where a subdirectory belongs"},
    {"ResourceDirectoryOutside",
     [](Bytes& b) { put32(b, kRsrc(kRootEntries + 12), 0x80000000 | 0x1000); }, Stage::Resources,
     "resource directory: directory at +0x1000 (RVA 0x4000) runs past the resource directory"},
    {"ResourceEntriesOutside", [](Bytes& b) { put16(b, kRsrc(kVersionNameDirectory + 14), 100); },
     Stage::Resources,
     "resource directory: directory at +0x50 (RVA 0x3050): 100 entries run past the resource "
     "directory"},
    {"ResourceNameOutside", [](Bytes& b) { put32(b, kRsrc(kRootEntries), 0x80000000 | 0x226); },
     Stage::Resources,
     "resource directory: entry at +0x10 (RVA 0x3010): name at +0x226 (RVA 0x3226) runs past "
     "the resource directory"},
    {"ResourceNameNotUtf16", [](Bytes& b) { put16(b, kRsrc(0x80 + 2), 0xDC00); }, Stage::Resources,
     "resource directory: entry at +0x10 (RVA 0x3010): name at +0x80 (RVA 0x3080) is not valid "
     "UTF-16"},
    {"ResourceDataOutsideImage", [](Bytes& b) { put32(b, kRsrc(0x90), 0x9000); }, Stage::Resources,
     "resource directory: data entry at +0x90 (RVA 0x3090) (type CONFIG\u03A9 / name #1 / "
     "language #1033): RVA range 0x9000+0x4 lies outside the image (SizeOfImage 0x6000)"},
    {"ResourceLanguageNamed",
     [](Bytes& b) { put32(b, kRsrc(kConfigLanguageDirectory + 16), 0x80000080); }, Stage::Resources,
     "data entry at +0x90 (RVA 0x3090) (type CONFIG\u03A9 / name #1 / language "
     "CONFIG\u03A9): the language is a name, not a number"},
};

// Runs the call named by stage and returns its error text. A call that succeeds yields "(no
// error)", which then fails the substring check with a readable message. Parse never needs this,
// because the test reads the parse error itself.
std::string stageError(const Image& image, Stage stage) {
    auto errorOf = [](const auto& result) {
        return result ? std::string("(no error)") : result.error().message;
    };
    switch (stage) {
        case Stage::Exports:
            return errorOf(image.exports());
        case Stage::Imports:
            return errorOf(image.imports());
        case Stage::Relocations:
            return errorOf(image.relocations());
        case Stage::Resources:
            return errorOf(image.resources());
        case Stage::Map:
            // The relocation type and range cases are refused only by map(), here with base
            // 0x00400000.
            return errorOf(image.map(0x00400000));
        case Stage::Parse:
            break;
    }
    return "(parse stage)";
}

// Parameterised over kCases; each instance copies the fixture, patches it and parses it.
class ImageErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ImageErrors, NameFileStructureAndOffset) {
    const ErrorCase& c = GetParam();
    Bytes bytes = pe_test::fixtureDll();
    c.patch(bytes);
    auto image = Image::parse(std::move(bytes), "fixture.dll");
    std::string message;
    // For the Parse stage, parsing must fail. For every other stage, parsing must succeed, so the
    // fault can only come from the later call.
    if (c.stage == Stage::Parse) {
        ASSERT_FALSE(image) << "parsed";
        message = image.error().message;
    } else {
        ASSERT_TRUE(image) << image.error().message;
        message = stageError(*image, c.stage);
    }
    // Every message must contain the expected text, start with the file name and its separator
    // (rfind from position 0 tests a prefix), and hold no newline.
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_EQ(message.rfind("fixture.dll: ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

// Test names come from each case's name, so names must stay unique and be valid identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, ImageErrors, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageErrors, UnsupportedRelocationTypeIsListedAndOnlyRefusedWhenMapping) {
    Bytes bytes = pe_test::fixtureDll();
    // Rewrites the first block's first entry to 0xA001: the top 4 bits give type 10 and the low 12
    // bits give offset 1, so RVA 0x1001.
    put16(bytes, kRelocRaw + 8, 0xA001);
    auto image = Image::parse(std::move(bytes), "fixture.dll");
    ASSERT_TRUE(image) << image.error().message;
    auto relocations = image->relocations();
    ASSERT_TRUE(relocations) << relocations.error().message;
    // relocations() reports the type as it stands; only map() refuses it.
    EXPECT_EQ((*relocations)[0].type, 10);
    EXPECT_FALSE(image->map(kImageBase));
}

}  // namespace
