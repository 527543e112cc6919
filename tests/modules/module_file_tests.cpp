// Every shipped module as a PE file: the headers, exports and imports of an era-true gauge DLL.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/little_endian.h"
#include "module_files.h"

namespace {

using namespace gaugehost::pe;
using gaugehost::le16;
using gaugehost::le32;

class ModuleFile : public testing::TestWithParam<std::string> {
  protected:
    // loadModule aborts the whole process if the file cannot be loaded, so each test here can
    // assume an image.
    Image image = modules::loadModule(GetParam());
};

TEST_P(ModuleFile, IsA32BitWindowsGuiDllOfVersionFour) {
    const FileHeader& file = image.fileHeader();
    // 0x14C is the i386 machine type.
    EXPECT_EQ(file.machine, 0x14C);
    EXPECT_EQ(file.timeDateStamp, 0u) << "a fixed timestamp keeps builds reproducible";
    EXPECT_EQ(file.pointerToSymbolTable, 0u);
    EXPECT_EQ(file.numberOfSymbols, 0u);
    EXPECT_TRUE(file.characteristics & 0x2000) << "DLL";
    EXPECT_TRUE(file.characteristics & 0x0002) << "executable image";
    EXPECT_TRUE(file.characteristics & 0x0100) << "32-bit machine";
    EXPECT_FALSE(file.characteristics & 0x0001) << "relocations must not be stripped";

    const OptionalHeader& optional = image.optionalHeader();
    // 0x10B is the PE32 magic, not PE32+.
    EXPECT_EQ(optional.magic, 0x10B);
    EXPECT_EQ(optional.subsystem, 2) << "Windows GUI";
    EXPECT_EQ(optional.majorOperatingSystemVersion, 4);
    EXPECT_EQ(optional.minorOperatingSystemVersion, 0);
    EXPECT_EQ(optional.majorSubsystemVersion, 4);
    EXPECT_EQ(optional.minorSubsystemVersion, 0);
    EXPECT_EQ(optional.dllCharacteristics, 0);
    EXPECT_EQ(optional.sectionAlignment, 0x1000u);
    EXPECT_EQ(optional.fileAlignment, 0x200u);
    // The base must be a multiple of 64 KiB.
    EXPECT_EQ(optional.imageBase % 0x10000, 0u);
}

TEST_P(ModuleFile, IsAtMostEightKibibytes) {
    EXPECT_LE(std::filesystem::file_size(modules::distFile(GetParam())), 8192u);
}

TEST_P(ModuleFile, ExportsImportTableAndLinkageAsDataUnderItsOwnFileName) {
    auto exports = image.exports();
    ASSERT_TRUE(exports) << exports.error().message;
    // The outer check is for a read error. The inner one is for a module without an export
    // directory.
    ASSERT_TRUE(exports->has_value());
    const ExportDirectory& directory = **exports;
    // The DLL name recorded in the export directory must match the shipped file's name.
    EXPECT_EQ(directory.dllName, GetParam() + ".gau");
    ASSERT_EQ(directory.exports.size(), 2u);
    EXPECT_EQ(directory.exports[0].name, "ImportTable");
    EXPECT_EQ(directory.exports[0].ordinal, 1u);
    EXPECT_EQ(directory.exports[1].name, "Linkage");
    EXPECT_EQ(directory.exports[1].ordinal, 2u);
    for (const Export& symbol : directory.exports) {
        EXPECT_FALSE(symbol.forwarder);
        // The section holding each export is found by checking its RVA against each section's
        // virtual range.
        auto section = std::ranges::find_if(image.sections(), [&](const Section& s) {
            return symbol.rva >= s.virtualAddress &&
                   symbol.rva < s.virtualAddress + s.virtualExtent();
        });
        ASSERT_NE(section, image.sections().end()) << *symbol.name;
        // 0x80000000 is the section write flag, and 0x20000000 the execute flag.
        EXPECT_TRUE(section->characteristics & 0x80000000) << *symbol.name << " must be writable";
        EXPECT_FALSE(section->characteristics & 0x20000000) << *symbol.name << " is data, not code";
    }
}

TEST_P(ModuleFile, ImportsOnlyWsprintfAFromUser32) {
    auto imports = image.imports();
    ASSERT_TRUE(imports) << imports.error().message;
    ASSERT_EQ(imports->size(), 1u);
    EXPECT_EQ((*imports)[0].name, "USER32.dll");
    ASSERT_EQ((*imports)[0].functions.size(), 1u);
    EXPECT_EQ((*imports)[0].functions[0].name, "wsprintfA");
}

TEST_P(ModuleFile, CarriesBaseRelocationsAndNoTlsExceptionOrDebugData) {
    auto relocations = image.relocations();
    ASSERT_TRUE(relocations) << relocations.error().message;
    // Base relocations are what let the module be mapped at a base other than its preferred one.
    EXPECT_FALSE(relocations->empty());
    for (const Relocation& relocation : *relocations) {
        // Only 32-bit HIGHLOW fixups and ABSOLUTE padding entries may appear.
        EXPECT_TRUE(relocation.type == kRelocationHighLow ||
                    relocation.type == kRelocationAbsolute);
    }
    EXPECT_FALSE(image.hasDirectory(kTlsDirectory));
    EXPECT_FALSE(image.hasDirectory(kExceptionDirectory));
    EXPECT_FALSE(image.hasDirectory(kDebugDirectory));
    for (const Section& section : image.sections()) {
        EXPECT_NE(section.name, ".tls");
        EXPECT_NE(section.name, ".pdata");
        EXPECT_NE(section.name, ".eh_frame");
        EXPECT_NE(section.name, ".CRT");
        EXPECT_NE(section.name, ".debug_info");
    }
}

TEST_P(ModuleFile, EntryPointIsInExecutableCode) {
    const uint32_t entry = image.optionalHeader().addressOfEntryPoint;
    auto section = std::ranges::find_if(image.sections(), [&](const Section& s) {
        return entry >= s.virtualAddress && entry < s.virtualAddress + s.virtualExtent();
    });
    ASSERT_NE(section, image.sections().end());
    EXPECT_TRUE(section->characteristics & 0x20000000);
}

TEST_P(ModuleFile, ContainsNoBuildPathOrDate) {
    const auto bytes = image.fileBytes();
    const std::string text(bytes.begin(), bytes.end());
    // The search runs over the raw bytes of the whole file, so a marker anywhere counts, even one
    // inside a NUL-padded region.
    for (const char* marker : {"/work", "/home", "/tmp", "/build", ".cpp", "GCC:"}) {
        EXPECT_EQ(text.find(marker), std::string::npos) << marker;
    }
}

// Offsets of the header fields: e_lfanew in the DOS header; from the PE signature, the file
// header's NumberOfSections and SizeOfOptionalHeader and the optional header; in the optional
// header, FileAlignment and CheckSum; in each 40-byte section header, SizeOfRawData and
// PointerToRawData.
constexpr size_t kNewHeaderOffset = 0x3C;
// NumberOfSections sits 6 bytes past the PE signature: 4 bytes of signature, then the 2-byte
// Machine field. The optional header starts 24 bytes in: the signature plus the 20-byte file
// header.
constexpr size_t kNumberOfSections = 6, kSizeOfOptionalHeader = 20, kOptionalHeader = 24;
constexpr size_t kFileAlignment = 36, kCheckSum = 64;
constexpr size_t kSectionHeaderSize = 40, kSizeOfRawData = 16, kPointerToRawData = 20;

TEST_P(ModuleFile, EverySectionStartsAndEndsOnTheFileAlignment) {
    const auto bytes = image.fileBytes();
    // e_lfanew gives the file offset of the PE signature.
    const size_t pe = le32(bytes, kNewHeaderOffset);
    // The value is the bytes 'P', 'E', 0, 0 read little-endian.
    ASSERT_EQ(le32(bytes, pe), 0x00004550u) << "PE signature";
    const uint32_t sections = le16(bytes, pe + kNumberOfSections);
    const size_t optional = pe + kOptionalHeader;
    const uint32_t alignment = le32(bytes, optional + kFileAlignment);
    ASSERT_EQ(alignment, 0x200u);
    ASSERT_GT(sections, 0u);
    for (uint32_t i = 0; i < sections; ++i) {
        // The section table follows the optional header at its recorded size, not an assumed one.
        const size_t header =
            optional + le16(bytes, pe + kSizeOfOptionalHeader) + i * kSectionHeaderSize;
        // A section name fills all 8 bytes with no NUL, so it is printed through c_str().
        const std::string name(reinterpret_cast<const char*>(bytes.data() + header), 8);
        const uint32_t rawSize = le32(bytes, header + kSizeOfRawData);
        const uint32_t rawPointer = le32(bytes, header + kPointerToRawData);
        EXPECT_EQ(rawSize % alignment, 0u)
            << name.c_str() << std::hex << ": raw size 0x" << rawSize;
        EXPECT_EQ(rawPointer % alignment, 0u)
            << name.c_str() << std::hex << ": raw data at 0x" << rawPointer;
        // Widened to 64 bits so the sum of pointer and size cannot wrap before the comparison.
        EXPECT_LE(uint64_t{rawPointer} + rawSize, bytes.size())
            << name.c_str() << ": raw data runs past the end of the file";
    }
}

// The PE checksum: 16-bit words summed with end-around carry (the checksum field counting as
// zero), plus the file's length.
TEST_P(ModuleFile, CheckSumIsTheFilesOwn) {
    const auto bytes = image.fileBytes();
    const size_t checkSumAt = le32(bytes, kNewHeaderOffset) + kOptionalHeader + kCheckSum;
    uint32_t sum = 0;
    for (size_t offset = 0; offset + 1 < bytes.size(); offset += 2) {
        // Both 16-bit halves of the 32-bit CheckSum field are skipped. The loop visits only even
        // offsets, so this relies on the field starting at an even offset.
        if (offset == checkSumAt || offset == checkSumAt + 2) continue;
        sum += le16(bytes, offset);
        // The carry is folded back after every word. For example, 0xFFFF + 0x0002 gives 0x10001,
        // which folds to 0x0002.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    // An odd trailing byte is added as the low byte of a last word.
    if (bytes.size() % 2) sum += bytes.back();
    sum = (sum & 0xFFFF) + (sum >> 16);
    // The file's length is added to the folded 16-bit sum to form the expected 32-bit CheckSum.
    EXPECT_EQ(le32(bytes, checkSumAt), sum + bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleFile, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

}  // namespace
