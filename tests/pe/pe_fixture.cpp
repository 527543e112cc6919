/*
 * Builds the fixture DLL from fixed parts. buildImage turns an ImageSpec into DOS and PE headers,
 * 16 data directories, a section table and file-aligned section data, with sections one page apart
 * from RVA 0x1000. Section builders fill .text, .rdata, .rsrc and .reloc at the offsets that
 * pe_fixture.h names. The version helpers encode a VS_VERSION_INFO tree that rsrcSection embeds.
 * Tests depend on each layout constant matching what these writers emit, so moving any write means
 * updating layout to match.
 */
#include "pe_fixture.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "byte_writer.h"

namespace pe_test {

using namespace layout;

// Each range runs up to the next section's RVA. For example, rawOf(0x21FC) = 0x400 + 0x1FC =
// 0x5FC. Headers and .bss throw.
uint32_t layout::rawOf(uint32_t rva) {
    if (rva >= kTextRva && rva < kRdataRva) return kTextRaw + (rva - kTextRva);
    if (rva >= kRdataRva && rva < kRsrcRva) return kRdataRaw + (rva - kRdataRva);
    if (rva >= kRsrcRva && rva < kRelocRva) return kRsrcRaw + (rva - kRsrcRva);
    if (rva >= kRelocRva && rva < kBssRva) return kRelocRaw + (rva - kRelocRva);
    throw std::out_of_range("rawOf: RVA has no file data in the fixture");
}

std::vector<uint8_t> buildImage(const ImageSpec& spec) {
    constexpr uint32_t kFileAlignment = 0x200, kSectionAlignment = 0x1000;
    const auto sectionCount = static_cast<uint16_t>(spec.sections.size());
    ByteWriter w;
    // 0x5A4D is "MZ" in little-endian, and e_lfanew at 0x3C points at the PE signature at 0x40.
    w.u16(0x5A4D).at(kLfanewField).u32(kNtHeaders);
    // The signature takes four bytes, so the file header starts at kFileHeader, 0x44.
    w.at(kNtHeaders).cstring("PE").u8(0);
    // File header.
    w.u16(0x14C)
        .u16(sectionCount)
        .u32(0x5F000000)
        .u32(0)
        .u32(0)
        .u16(0xE0)
        .u16(spec.characteristics);
    // Optional header.
    w.u16(0x10B).u8(2).u8(38).u32(0x200).u32(0x800).u32(0x100);
    // Entry point, BaseOfCode, BaseOfData and ImageBase.
    w.u32(spec.entryPoint).u32(kTextRva).u32(kRdataRva).u32(spec.imageBase);
    w.u32(kSectionAlignment).u32(kFileAlignment);
    // OS version 4.0, image version 1.2, subsystem version 4.0 and Win32VersionValue.
    w.u16(4).u16(0).u16(1).u16(2).u16(4).u16(0).u32(0);
    // SizeOfImage is unknown until the section loop has summed the pages.
    w.u32(0).u32(kSizeOfHeaders).u32(0);  // SizeOfImage, set below
    // Subsystem 2, DllCharacteristics, stack and heap reserve and commit, LoaderFlags, and
    // NumberOfRvaAndSizes 16.
    w.u16(2).u16(0x0140).u32(0x200000).u32(0x1000).u32(0x100000).u32(0x1000).u32(0).u32(16);
    for (unsigned i = 0; i < 16; ++i) {
        uint32_t rva = 0, size = 0;
        // Indices not listed stay 0/0, and a later entry with the same index overwrites an earlier
        // one.
        for (const auto& [index, range] : spec.directories) {
            if (index == i) std::tie(rva, size) = range;
        }
        w.u32(rva).u32(size);
    }
    // Section table.
    auto alignUp = [](uint32_t value, uint32_t alignment) {
        // For example, alignUp(0x224, 0x200) gives 0x400.
        return (value + alignment - 1) / alignment * alignment;
    };
    uint32_t raw = kSizeOfHeaders, rva = kSectionAlignment;
    for (const SectionSpec& s : spec.sections) {
        const uint32_t rawSize = alignUp(static_cast<uint32_t>(s.data.size()), kFileAlignment);
        // Longer names are cut to eight bytes and shorter ones are zero-padded.
        for (size_t c = 0; c < 8; ++c) w.u8(c < s.name.size() ? s.name[c] : 0);
        // A section with no data gets raw offset 0.
        w.u32(s.virtualSize).u32(rva).u32(rawSize).u32(rawSize ? raw : 0);
        w.u32(0).u32(0).u16(0).u16(0).u32(s.characteristics);
        raw += rawSize;
        // The 1u makes even an empty section take one page. .bss, with VirtualSize 0x100 and raw
        // size 0, takes 0x1000.
        rva += alignUp(std::max({s.virtualSize, rawSize, 1u}), kSectionAlignment);
    }
    // After the loop, rva is the end of the last section's pages, which is what SizeOfImage holds.
    put32(w.data(), kOptionalHeader + 56, rva);  // SizeOfImage
    // Section data.
    w.at(kSizeOfHeaders);
    for (const SectionSpec& s : spec.sections) {
        // Writing in the same order and padding each section to 0x200 makes the data land at the
        // raw offsets computed above.
        w.bytes(s.data).alignTo(kFileAlignment);
    }
    return std::move(w.data());
}

VersionBlock textBlock(std::u16string key, std::u16string value) {
    ByteWriter w;
    // wValueLength counts UTF-16 characters including the NUL, and type 1 marks text.
    w.utf16(value).u16(0);
    return VersionBlock{
        std::move(key), 1, std::move(w.data()), static_cast<uint16_t>(value.size() + 1), {}};
}

std::vector<uint8_t> encodeVersionBlock(const VersionBlock& block) {
    ByteWriter w;
    // The six header bytes (wLength, wValueLength, wType) are placeholders until the size is
    // known. The key and its NUL are padded to four bytes before the value.
    w.zeros(6).utf16(block.key).u16(0).alignTo(4).bytes(block.value);
    for (const VersionBlock& child : block.children) w.alignTo(4).bytes(encodeVersionBlock(child));
    // wLength covers the children too, so it can only be written after they are.
    put16(w.data(), 0, static_cast<uint16_t>(w.size()));
    put16(w.data(), 2, block.valueLength);
    put16(w.data(), 4, block.type);
    return std::move(w.data());
}

VersionBlock fixtureVersionBlock() {
    ByteWriter fixed;
    fixed.u32(0xFEEF04BD).u32(0x00010000);  // signature, struct version
    fixed.u32(0x00010002).u32(0x00030004);  // file version 1.2.3.4
    fixed.u32(0x00010000).u32(0);           // product version 1.0
    fixed.u32(0x3F).u32(0).u32(0x00040004).u32(2).u32(0).u32(0).u32(0);

    ByteWriter translations;
    // Pairs of language and code page.
    translations.u16(0x0409).u16(1200).u16(0x0407).u16(1252);

    VersionBlock table{u"040904b0",
                       1,
                       {},
                       0,
                       {textBlock(u"CompanyName", u"Gaugebench"),
                        textBlock(u"FileDescription", u"Test"), textBlock(u"Comments", u"")}};
    VersionBlock stringFileInfo{u"StringFileInfo", 1, {}, 0, {table}};
    VersionBlock translation{u"Translation", 0, translations.data(), 8, {}};
    VersionBlock varFileInfo{u"VarFileInfo", 1, {}, 0, {translation}};
    // 52 is the fixed structure's 13 words times four bytes.
    return VersionBlock{u"VS_VERSION_INFO", 0, fixed.data(), 52, {stringFileInfo, varFileInfo}};
}

namespace {

std::vector<uint8_t> textSection() {
    ByteWriter w;
    // The operand at 0x1001 and the words at 0x10 and 0x18 are the targets of .reloc's first
    // block.
    w.u8(0xB8).u32(kImageBase + kRdataRva).u8(0xC3);  // mov eax, offset .rdata; ret
    w.at(0x10).u32(kImageBase + kBssRva);
    w.at(0x18).u32(kImageBase + kConfigDataRva);
    w.at(0x20).u32(0x11223344);  // not relocated
    return std::move(w.data());
}

std::vector<uint8_t> rdataSection() {
    ByteWriter w;
    // Export directory: ordinal base 5, five slots (slot 1 empty, slot 4 unnamed).
    w.u32(0).u32(0x12345678).u16(0).u16(0).u32(0x2080).u32(5).u32(5).u32(3);
    w.u32(kExportAddressTableRva).u32(kExportNamePointersRva).u32(kExportNameOrdinalsRva);
    // 0x2090 falls inside the export directory's range, which in PE marks a forwarder, here
    // "OTHER.Thing".
    w.u32(0x1000).u32(0).u32(0x2090).u32(0x1010).u32(0x1020);  // address table
    w.u32(0x20A0).u32(0x20A8).u32(0x20B8);                     // "Data" "Forwarded" "Start"
    // Data goes to slot 3, Forwarded to slot 2 and Start to slot 0, which leaves slot 4 (0x1020)
    // unnamed.
    w.u16(3).u16(2).u16(0);                                    // their slots
    w.at(0x80).cstring("fixture.dll");
    w.at(0x90).cstring("OTHER.Thing");
    w.at(0xA0).cstring("Data");
    w.at(0xA8).cstring("Forwarded");
    w.at(0xB8).cstring("Start");

    // Imports: USER32 with a lookup table, KERNEL32 with only its IAT.
    w.at(0x100).u32(kUser32LookupRva).u32(0).u32(0).u32(0x2170).u32(kUser32IatRva);
    w.u32(0).u32(0).u32(0).u32(0x2180).u32(kKernel32IatRva);
    w.zeros(20);
    // The high bit marks an import by ordinal, here ordinal 0x11.
    w.at(0x140).u32(0x2190).u32(0x80000011).u32(0);
    w.at(0x150).u32(0x2190).u32(0x80000011).u32(0);
    w.at(0x160).u32(0x21A0).u32(0);
    w.at(0x170).cstring("USER32.dll");
    w.at(0x180).cstring("KERNEL32.dll");
    // Hint, then the name.
    w.at(0x190).u16(0x2AB).cstring("wsprintfA");
    w.at(0x1A0).u16(0x42).cstring("Sleep");

    w.at(0x1F0).u32(kImageBase + kTextRva);
    w.at(0x1F8);
    // No NUL is written: the eighth character ends the raw data at 0x200.
    for (char c : std::string("ABCDEFGH")) w.u8(static_cast<uint8_t>(c));
    return std::move(w.data());
}

std::vector<uint8_t> rsrcSection(const std::vector<uint8_t>& version) {
    constexpr uint32_t kSubdirectory = 0x80000000, kNamed = 0x80000000;
    auto directory = [](ByteWriter& w, uint16_t named, uint16_t ids) {
        w.u32(0).u32(0).u16(0).u16(0).u16(named).u16(ids);
    };
    ByteWriter w;
    // The root has one named entry (its string at +0x80) and one ID entry, type 16 (the version
    // resource).
    directory(w, 1, 1);
    w.u32(kNamed | 0x80).u32(kSubdirectory | kConfigNameDirectory);
    w.u32(16).u32(kSubdirectory | kVersionNameDirectory);
    directory(w, 0, 1);
    w.u32(1).u32(kSubdirectory | kConfigLanguageDirectory);
    directory(w, 0, 1);
    // Language 1033 leads straight to the data entry at +0x90, with no subdirectory bit.
    w.u32(1033).u32(0x90);
    directory(w, 0, 1);
    w.u32(1).u32(kSubdirectory | kVersionLanguageDirectory);
    directory(w, 0, 1);
    w.u32(1033).u32(0xA0);
    // A length-prefixed UTF-16 string of seven characters, with no NUL.
    w.at(0x80).u16(7).utf16(u"CONFIG\u03A9");
    // Data RVA, size 4 ("abc" and its NUL at +0xB0), code page 1252 and a reserved word.
    w.at(0x90).u32(kConfigDataRva).u32(4).u32(1252).u32(0);
    w.at(0xA0).u32(kVersionDataRva).u32(static_cast<uint32_t>(version.size())).u32(0).u32(0);
    w.at(0xB0).cstring("abc");
    w.at(0xC0).bytes(version);
    return std::move(w.data());
}

std::vector<uint8_t> relocSection() {
    ByteWriter w;
    // Page RVA, then block size 16 = 8 + 4 entries × 2. Type 3 sits in the top four bits and the
    // page offset in the low twelve, and the final zero entry pads the block.
    w.u32(0x1000).u32(16).u16(0x3001).u16(0x3010).u16(0x3018).u16(0x0000);
    // 12 = 8 + 2 entries × 2, relocating the pointer at 0x21F0.
    w.u32(0x2000).u32(12).u16(0x3000 | (kRdataPointerRva & 0xFFF)).u16(0x0000);
    return std::move(w.data());
}

}  // namespace

std::vector<uint8_t> fixtureDll() {
    const auto version = encodeVersionBlock(fixtureVersionBlock());
    ImageSpec spec;
    spec.sections = {
        {".text", 0x60000020, textSection(), kTextVirtualSize},
        {".rdata", 0x40000040, rdataSection(), kRdataVirtualSize},
        {".rsrc", 0x40000040, rsrcSection(version), 0},
        {".reloc", 0x42000040, relocSection(), kRelocationDirectorySize},
        {".bss", 0xC0000080, {}, kBssVirtualSize},
    };
    // Replaces the 0 given above, since the size is only known once the version block is encoded.
    spec.sections[2].virtualSize = static_cast<uint32_t>(0xC0 + version.size());
    // Directory indices: 0 export, 1 import, 2 resource, 5 base relocation and 12 IAT.
    spec.directories = {
        {0, {kExportDirectoryRva, kExportDirectorySize}},
        {1, {kImportDirectoryRva, kImportDirectorySize}},
        {2, {kRsrcRva, 0xC0 + static_cast<uint32_t>(version.size())}},
        {5, {kRelocRva, kRelocationDirectorySize}},
        {12, {kUser32IatRva, 0x18}},
    };
    return buildImage(spec);
}

}  // namespace pe_test
