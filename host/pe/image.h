#pragma once
// A PE32 (i386) image read from bytes: headers and section table checked when parsed,
// directories read on demand, and the image as the loader would place it in memory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "pe/structures.h"

namespace gaugehost::pe {

class Image {
  public:
    // Checks the DOS, NT and optional headers and the section table; fileName prefixes
    // every message about this image.
    static Result<Image> parse(std::vector<uint8_t> fileBytes, std::string fileName);
    // The file at `path`, whose messages name it as given ("dist/corvan.gau").
    static Result<Image> load(const std::filesystem::path& path);

    // The file as messages and reports name it: its path as given, made printable.
    const std::string& fileName() const { return fileName_; }
    std::span<const uint8_t> fileBytes() const { return bytes_; }
    const FileHeader& fileHeader() const { return fileHeader_; }
    const OptionalHeader& optionalHeader() const { return optionalHeader_; }
    // Where the optional header starts in the file.
    uint32_t optionalHeaderOffset() const { return optionalHeaderOffset_; }
    const std::vector<Section>& sections() const { return sections_; }

    // Each directory reader walks the file again; all are safe to call repeatedly.
    Result<std::optional<ExportDirectory>> exports() const;
    Result<std::vector<ImportedDll>> imports() const;
    // Every entry of every block, in file order, the ABSOLUTE ones that pad a block included.
    Result<std::vector<Relocation>> relocations() const;
    Result<std::vector<Resource>> resources() const;
    // The first version resource (type 16), parsed; nullopt when there is none.
    Result<std::optional<VersionInfo>> versionInfo() const;

    // Non-empty data directory (TLS = 9, exception = 3, debug = 6, ...).
    bool hasDirectory(unsigned index) const;
    // The directory's RVA and size, zero when the header has no such entry.
    DataDirectory directory(unsigned index) const;

    // File offset of [rva, rva + size), which must lie in the headers or in the file-backed
    // part of one section. `what` names the structure being read, for the message.
    Result<uint32_t> fileOffsetOf(uint32_t rva, uint32_t size,
                                  std::string_view what = "RVA lookup") const;
    // The file bytes of [rva, rva + size), under the same rule as fileOffsetOf.
    Result<std::span<const uint8_t>> bytesAt(uint32_t rva, uint32_t size,
                                             std::string_view what) const;
    // NUL-terminated string at rva, at most maxLength bytes before the NUL. A string that
    // reaches the zero-filled tail of its section ends there.
    Result<std::string> stringAt(uint32_t rva, uint32_t maxLength,
                                 std::string_view what = "string") const;

    // The image as loaded at `base`: SizeOfImage bytes, headers and sections in place,
    // base relocations applied for base - ImageBase.
    Result<std::vector<uint8_t>> map(uint32_t base) const;

    // "<file name>: <structure>: <detail>", the form of every message about this image.
    std::string message(std::string_view structure, std::string_view detail) const;

  private:
    Image() = default;

    Result<void> readHeaders();
    Result<void> readSectionTable();
    Result<void> checkDirectoryRanges() const;
    const Section* sectionContaining(uint32_t rva) const;

    std::vector<uint8_t> bytes_;
    std::string fileName_;
    FileHeader fileHeader_{};
    OptionalHeader optionalHeader_{};
    std::vector<Section> sections_;
    uint32_t optionalHeaderOffset_ = 0;
    uint32_t sectionTableOffset_ = 0;
};

}  // namespace gaugehost::pe
