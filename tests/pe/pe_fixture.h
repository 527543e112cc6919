#pragma once
// A small hand-built DLL, and the writers used to build it: every structure placed at a known
// offset so tests can check and corrupt it byte by byte.

#include <cstdint>
#include <string>
#include <vector>

namespace pe_test {

// Where the fixture puts things. File offsets unless named RVA.
namespace layout {
inline constexpr uint32_t kImageBase = 0x10000000;
inline constexpr uint32_t kLfanewField = 0x3C;
inline constexpr uint32_t kNtHeaders = 0x40;
inline constexpr uint32_t kFileHeader = 0x44;
inline constexpr uint32_t kOptionalHeader = 0x58;
inline constexpr uint32_t kDataDirectories = 0xB8;  // entry i at + 8 * i
inline constexpr uint32_t kSectionTable = 0x138;    // entry k at + 40 * k
inline constexpr uint32_t kSizeOfHeaders = 0x200;
inline constexpr uint32_t kSizeOfImage = 0x6000;
inline constexpr uint32_t kFileSize = 0xC00;

// Sections: .text, .rdata, .rsrc, .reloc, .bss (no file data).
inline constexpr uint32_t kTextRva = 0x1000, kTextRaw = 0x200, kTextVirtualSize = 0x30;
inline constexpr uint32_t kRdataRva = 0x2000, kRdataRaw = 0x400, kRdataVirtualSize = 0x300;
inline constexpr uint32_t kRsrcRva = 0x3000, kRsrcRaw = 0x600;
inline constexpr uint32_t kRelocRva = 0x4000, kRelocRaw = 0xA00;
inline constexpr uint32_t kBssRva = 0x5000, kBssVirtualSize = 0x100;

// .rdata: exports at +0, imports at +0x100, then a relocated pointer and an unterminated
// string that runs into the zero-filled tail of the section.
inline constexpr uint32_t kExportDirectoryRva = 0x2000, kExportDirectorySize = 0xC0;
inline constexpr uint32_t kExportAddressTableRva = 0x2028;
inline constexpr uint32_t kExportNamePointersRva = 0x203C;
inline constexpr uint32_t kExportNameOrdinalsRva = 0x2048;
inline constexpr uint32_t kImportDirectoryRva = 0x2100, kImportDirectorySize = 0x3C;
inline constexpr uint32_t kUser32LookupRva = 0x2140, kUser32IatRva = 0x2150;
inline constexpr uint32_t kKernel32IatRva = 0x2160;
inline constexpr uint32_t kRdataPointerRva = 0x21F0;
inline constexpr uint32_t kUnterminatedStringRva = 0x21F8;  // "ABCDEFGH", then zero fill

// .rsrc: directories at +0x00 (root), +0x20 (type "CONFIGΩ"), +0x38 (its languages),
// +0x50 (type 16), +0x68 (its languages); data entries at +0x90 and +0xA0.
inline constexpr uint32_t kRootEntries = 0x10;  // the named type's entry, then type 16's
inline constexpr uint32_t kConfigNameDirectory = 0x20;
inline constexpr uint32_t kConfigLanguageDirectory = 0x38;
inline constexpr uint32_t kVersionNameDirectory = 0x50;
inline constexpr uint32_t kVersionLanguageDirectory = 0x68;
inline constexpr uint32_t kConfigDataRva = 0x30B0;
inline constexpr uint32_t kVersionDataRva = 0x30C0;

// .text: code and words that carry HIGHLOW relocations.
inline constexpr uint32_t kRelocatedRvas[] = {0x1001, 0x1010, 0x1018, kRdataPointerRva};
inline constexpr uint32_t kRelocationDirectorySize = 28;  // two blocks: 16 and 12 bytes

// File offset of an RVA inside the fixture's sections.
uint32_t rawOf(uint32_t rva);
}  // namespace layout

struct SectionSpec {
    std::string name;
    uint32_t characteristics;
    std::vector<uint8_t> data;  // the file data, padded to 0x200
    uint32_t virtualSize;
};

struct ImageSpec {
    uint32_t imageBase = layout::kImageBase;
    uint16_t characteristics = 0x2102;  // DLL, 32-bit, executable
    uint32_t entryPoint = layout::kTextRva;
    std::vector<SectionSpec> sections;  // from RVA 0x1000, each starting on a new page
    std::vector<std::pair<unsigned, std::pair<uint32_t, uint32_t>>> directories;
};

// Headers (0x200 bytes, 16 data directories) followed by each section's data.
std::vector<uint8_t> buildImage(const ImageSpec& spec);

// One block of a version resource: key, value (wValueLength counts characters for text,
// wType 1, and bytes otherwise) and children.
struct VersionBlock {
    std::u16string key;
    uint16_t type = 0;
    std::vector<uint8_t> value;
    uint16_t valueLength = 0;
    std::vector<VersionBlock> children;
};

VersionBlock textBlock(std::u16string key, std::u16string value);  // value gets its NUL
std::vector<uint8_t> encodeVersionBlock(const VersionBlock& block);

// VS_VERSION_INFO for file version 1.2.3.4, strings CompanyName/FileDescription/Comments in
// table "040904b0", translations (0x0409, 1200) and (0x0407, 1252).
VersionBlock fixtureVersionBlock();

std::vector<uint8_t> fixtureDll();

}  // namespace pe_test
