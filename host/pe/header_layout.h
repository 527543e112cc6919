#pragma once
// The PE headers field by field: each field's name as messages give it, its offset and size in
// its header, and the member it is read into, if it is kept. Private to the header reader.

#include <cstdint>
#include <span>
#include <type_traits>
#include <variant>

#include "pe/bytes.h"
#include "pe/structures.h"

namespace gaugehost::pe::layout {

template <class Header>
struct HeaderField {
    const char* name;
    uint32_t offset;
    uint32_t size;
    std::variant<std::monostate, uint8_t Header::*, uint16_t Header::*, uint32_t Header::*> member =
        std::monostate{};
};

// Bytes from the header's start to its last field's end.
template <class Header, size_t N>
constexpr uint32_t headerSize(const HeaderField<Header> (&fields)[N]) {
    return fields[N - 1].offset + fields[N - 1].size;
}

template <class Header, class Value>
constexpr uint32_t memberSize(Value Header::*) {
    return sizeof(Value);
}
template <class Header>
constexpr uint32_t memberSize(std::monostate) {
    return 0;
}

// Whether the fields follow one another from 0 without gap or overlap, each kept one as large
// as its member.
template <class Header, size_t N>
constexpr bool wellFormed(const HeaderField<Header> (&fields)[N]) {
    uint32_t at = 0;
    for (const HeaderField<Header>& field : fields) {
        if (field.offset != at || field.size == 0) return false;
        const uint32_t kept =
            std::visit([](auto member) { return memberSize<Header>(member); }, field.member);
        if (kept != 0 && kept != field.size) return false;
        at += field.size;
    }
    return true;
}

// The field read into `member`; a member the table lacks fails to compile.
template <class Header, size_t N, class Value>
constexpr const HeaderField<Header>& fieldOf(const HeaderField<Header> (&fields)[N],
                                             Value Header::*member) {
    for (const HeaderField<Header>& field : fields) {
        const auto* kept = std::get_if<Value Header::*>(&field.member);
        if (kept && *kept == member) return field;
    }
    throw "no field of the header is read into this member";
}

// Every kept field of `bytes`, which hold the whole header, into `header`.
template <class Header, size_t N>
void readFields(std::span<const uint8_t> bytes, const HeaderField<Header> (&fields)[N],
                Header& header) {
    for (const HeaderField<Header>& field : fields) {
        std::visit(
            [&](auto member) {
                if constexpr (!std::is_same_v<decltype(member), std::monostate>) {
                    using Value = std::remove_reference_t<decltype(header.*member)>;
                    if constexpr (sizeof(Value) == 1) header.*member = bytes[field.offset];
                    if constexpr (sizeof(Value) == 2) header.*member = le16(bytes, field.offset);
                    if constexpr (sizeof(Value) == 4) header.*member = le32(bytes, field.offset);
                }
            },
            field.member);
    }
}

// The DOS header: its signature, and where the NT headers start.
struct DosHeader {
    uint16_t magic;
    uint32_t lfanew;
};

inline constexpr uint16_t kDosSignature = 0x5A4D;     // "MZ"
inline constexpr uint32_t kNtSignature = 0x00004550;  // "PE\0\0"
inline constexpr uint32_t kNtSignatureSize = 4;

// clang-format off
// The fields between these two are not read.
inline constexpr HeaderField<DosHeader> kDosHeader[] = {
    {"e_magic", 0, 2, &DosHeader::magic},
    {"e_lfanew", 0x3C, 4, &DosHeader::lfanew},
};

inline constexpr HeaderField<FileHeader> kFileHeader[] = {
    {"machine", 0, 2, &FileHeader::machine},
    {"NumberOfSections", 2, 2, &FileHeader::numberOfSections},
    {"TimeDateStamp", 4, 4, &FileHeader::timeDateStamp},
    {"PointerToSymbolTable", 8, 4, &FileHeader::pointerToSymbolTable},
    {"NumberOfSymbols", 12, 4, &FileHeader::numberOfSymbols},
    {"SizeOfOptionalHeader", 16, 2, &FileHeader::sizeOfOptionalHeader},
    {"Characteristics", 18, 2, &FileHeader::characteristics},
};

// PE32, up to the data directories.
inline constexpr HeaderField<OptionalHeader> kOptionalHeader[] = {
    {"magic", 0, 2, &OptionalHeader::magic},
    {"MajorLinkerVersion", 2, 1, &OptionalHeader::majorLinkerVersion},
    {"MinorLinkerVersion", 3, 1, &OptionalHeader::minorLinkerVersion},
    {"SizeOfCode", 4, 4, &OptionalHeader::sizeOfCode},
    {"SizeOfInitializedData", 8, 4, &OptionalHeader::sizeOfInitializedData},
    {"SizeOfUninitializedData", 12, 4, &OptionalHeader::sizeOfUninitializedData},
    {"AddressOfEntryPoint", 16, 4, &OptionalHeader::addressOfEntryPoint},
    {"BaseOfCode", 20, 4, &OptionalHeader::baseOfCode},
    {"BaseOfData", 24, 4, &OptionalHeader::baseOfData},
    {"ImageBase", 28, 4, &OptionalHeader::imageBase},
    {"SectionAlignment", 32, 4, &OptionalHeader::sectionAlignment},
    {"FileAlignment", 36, 4, &OptionalHeader::fileAlignment},
    {"MajorOperatingSystemVersion", 40, 2, &OptionalHeader::majorOperatingSystemVersion},
    {"MinorOperatingSystemVersion", 42, 2, &OptionalHeader::minorOperatingSystemVersion},
    {"MajorImageVersion", 44, 2, &OptionalHeader::majorImageVersion},
    {"MinorImageVersion", 46, 2, &OptionalHeader::minorImageVersion},
    {"MajorSubsystemVersion", 48, 2, &OptionalHeader::majorSubsystemVersion},
    {"MinorSubsystemVersion", 50, 2, &OptionalHeader::minorSubsystemVersion},
    {"Win32VersionValue", 52, 4, &OptionalHeader::win32VersionValue},
    {"SizeOfImage", 56, 4, &OptionalHeader::sizeOfImage},
    {"SizeOfHeaders", 60, 4, &OptionalHeader::sizeOfHeaders},
    {"CheckSum", 64, 4, &OptionalHeader::checkSum},
    {"Subsystem", 68, 2, &OptionalHeader::subsystem},
    {"DllCharacteristics", 70, 2, &OptionalHeader::dllCharacteristics},
    {"SizeOfStackReserve", 72, 4, &OptionalHeader::sizeOfStackReserve},
    {"SizeOfStackCommit", 76, 4, &OptionalHeader::sizeOfStackCommit},
    {"SizeOfHeapReserve", 80, 4, &OptionalHeader::sizeOfHeapReserve},
    {"SizeOfHeapCommit", 84, 4, &OptionalHeader::sizeOfHeapCommit},
    {"LoaderFlags", 88, 4, &OptionalHeader::loaderFlags},
    {"NumberOfRvaAndSizes", 92, 4, &OptionalHeader::numberOfRvaAndSizes},
};

// One entry of the optional header's data directories, which follow its fixed part.
inline constexpr HeaderField<DataDirectory> kDataDirectory[] = {
    {"VirtualAddress", 0, 4, &DataDirectory::rva},
    {"Size", 4, 4, &DataDirectory::size},
};

// One entry of the section table; the name is read on its own.
inline constexpr HeaderField<Section> kSectionHeader[] = {
    {"Name", 0, 8},
    {"VirtualSize", 8, 4, &Section::virtualSize},
    {"VirtualAddress", 12, 4, &Section::virtualAddress},
    {"SizeOfRawData", 16, 4, &Section::rawSize},
    {"PointerToRawData", 20, 4, &Section::rawOffset},
    {"PointerToRelocations", 24, 4},
    {"PointerToLinenumbers", 28, 4},
    {"NumberOfRelocations", 32, 2},
    {"NumberOfLinenumbers", 34, 2},
    {"Characteristics", 36, 4, &Section::characteristics},
};
// clang-format on

static_assert(wellFormed(kFileHeader) && wellFormed(kOptionalHeader) &&
              wellFormed(kDataDirectory) && wellFormed(kSectionHeader));

inline constexpr uint32_t kDosHeaderSize = headerSize(kDosHeader);
inline constexpr uint32_t kFileHeaderSize = headerSize(kFileHeader);
inline constexpr uint32_t kOptionalHeaderFixedSize = headerSize(kOptionalHeader);
inline constexpr uint32_t kDataDirectorySize = headerSize(kDataDirectory);
inline constexpr uint32_t kSectionHeaderSize = headerSize(kSectionHeader);
inline constexpr uint32_t kSectionNameSize = kSectionHeader[0].size;

}  // namespace gaugehost::pe::layout
