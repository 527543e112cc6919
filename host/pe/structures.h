#pragma once
// The records a PE32 image is read into: headers, sections and the contents of its directories.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pe/vocabulary.h"

namespace gaugehost::pe {

struct FileHeader {
    uint16_t machine, numberOfSections;
    uint32_t timeDateStamp, pointerToSymbolTable, numberOfSymbols;
    uint16_t sizeOfOptionalHeader, characteristics;
};

struct DataDirectory {
    uint32_t rva, size;
};

struct OptionalHeader {
    uint16_t magic;
    uint8_t majorLinkerVersion, minorLinkerVersion;
    uint32_t sizeOfCode, sizeOfInitializedData, sizeOfUninitializedData, addressOfEntryPoint,
        baseOfCode, baseOfData, imageBase, sectionAlignment, fileAlignment;
    uint16_t majorOperatingSystemVersion, minorOperatingSystemVersion, majorImageVersion,
        minorImageVersion, majorSubsystemVersion, minorSubsystemVersion;
    uint32_t win32VersionValue, sizeOfImage, sizeOfHeaders, checkSum;
    uint16_t subsystem, dllCharacteristics;
    uint32_t sizeOfStackReserve, sizeOfStackCommit, sizeOfHeapReserve, sizeOfHeapCommit,
        loaderFlags, numberOfRvaAndSizes;
    std::vector<DataDirectory> dataDirectories;
};

struct Section {
    std::string name;  // up to 8 bytes, NUL padding removed
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize, characteristics;

    // Bytes the section spans once loaded (a zero VirtualSize means the raw size).
    uint32_t virtualExtent() const { return virtualSize != 0 ? virtualSize : rawSize; }
    // Leading part of that span that comes from the file; the rest is zero-filled.
    uint32_t loadedFromFile() const {
        return rawSize < virtualExtent() ? rawSize : virtualExtent();
    }
};

struct Export {
    std::optional<std::string> name;
    uint32_t ordinal;  // biased by the ordinal base, as a .def file gives it
    uint32_t rva;
    std::optional<std::string> forwarder;  // "OTHER.Function" when the RVA points at one
};

struct ExportDirectory {
    std::string dllName;
    uint32_t ordinalBase;
    uint32_t timeDateStamp;
    std::vector<Export> exports;  // by ordinal; a slot with several names gives several entries
};

struct ImportedFunction {
    std::optional<std::string> name;  // absent when imported by ordinal
    uint16_t hint;
    std::optional<uint16_t> ordinal;
    uint32_t iatRva;  // the slot the loader fills with the function's address
};

struct ImportedDll {
    std::string name;
    std::vector<ImportedFunction> functions;
};

struct Relocation {
    uint32_t rva;
    uint8_t type;
};

// A resource type, name or language id: a number, or else a name.
struct ResourceId {
    std::optional<uint32_t> number;
    std::string name;

    bool operator==(const ResourceId&) const = default;
};

// "#16" for a number, the name itself otherwise.
std::string describe(const ResourceId& id);

struct Resource {
    ResourceId type, id;
    uint32_t language, codePage;
    uint32_t dataRva;
    std::vector<uint8_t> bytes;
};

struct FixedFileInfo {
    uint32_t signature, structVersion, fileVersionMS, fileVersionLS, productVersionMS,
        productVersionLS, flagsMask, flags, os, type, subtype, dateMS, dateLS;
};

struct StringTable {
    std::string key;  // language and code page in hex, e.g. "040904b0"
    std::vector<std::pair<std::string, std::string>> strings;
};

struct Translation {
    uint16_t language, codePage;
};

struct VersionInfo {
    FixedFileInfo fixed;
    std::vector<StringTable> stringTables;
    std::vector<Translation> translations;
};

}  // namespace gaugehost::pe
