// The headers and the section table of a PE32 image, read one header at a time, each field
// taken from its header's table and named in messages as the table names it.

#include <algorithm>
#include <numeric>

#include "pe/bytes.h"
#include "pe/header_layout.h"
#include "pe/image.h"
#include "pe/limits.h"

namespace gaugehost::pe {

namespace {

using namespace layout;

// Field descriptors from the header tables, used here only for their names and offsets in
// messages; the values themselves come from readFields into the header structs.
constexpr const auto& kLfanew = fieldOf(kDosHeader, &DosHeader::lfanew);
constexpr const auto& kMachine = fieldOf(kFileHeader, &FileHeader::machine);
constexpr const auto& kSizeOfOptionalHeader =
    fieldOf(kFileHeader, &FileHeader::sizeOfOptionalHeader);
constexpr const auto& kMagic = fieldOf(kOptionalHeader, &OptionalHeader::magic);
constexpr const auto& kSizeOfImage = fieldOf(kOptionalHeader, &OptionalHeader::sizeOfImage);
constexpr const auto& kSizeOfHeaders = fieldOf(kOptionalHeader, &OptionalHeader::sizeOfHeaders);
constexpr const auto& kNumberOfRvaAndSizes =
    fieldOf(kOptionalHeader, &OptionalHeader::numberOfRvaAndSizes);

// "SizeOfOptionalHeader 0x40": a field by its name, and its value.
template <class Header>
std::string named(const HeaderField<Header>& field, const std::string& value) {
    return std::string(field.name) + " " + value;
}

// "SizeOfImage 0x4000001 at 0x90": the same, and where the field lies in the file.
template <class Header>
std::string namedAt(const HeaderField<Header>& field, const std::string& value,
                    uint32_t headerOffset) {
    // The offset is the field's place in the file: the header's start plus the field's offset
    // within the header, so a field 0x38 into a header at 0x58 is reported at 0x90.
    return named(field, value) + " at " + hex(headerOffset + field.offset);
}

std::string describeSection(size_t index, const Section& section) {
    // Gives for example section 2 ".text", with the index counting from zero in table order and
    // the name, which comes from the file, quoted.
    return "section " + std::to_string(index) + " " + doubleQuoted(section.name);
}

// Where the NT headers start.
Result<uint32_t> readDosHeader(const Image& image) {
    const std::span<const uint8_t> file = image.fileBytes();
    // Checked before readFields so that every fixed field of the DOS header, e_lfanew included,
    // lies inside the file.
    if (file.size() < kDosHeaderSize) {
        return fail(image.message(
            "DOS header", "file is " + std::to_string(file.size()) + " bytes, shorter than the " +
                              std::to_string(kDosHeaderSize) + "-byte DOS header"));
    }
    DosHeader dos{};
    readFields(file, kDosHeader, dos);
    if (dos.magic != kDosSignature) {
        return fail(image.message(
            "DOS header", "bad signature at " + hex(kDosHeader[0].offset) + " (expected \"MZ\")"));
    }
    // Here e_lfanew only has to leave room for the NT signature; the file and optional headers
    // after it are bounds-checked by their own readers.
    if (!fits(dos.lfanew, kNtSignatureSize, file.size())) {
        return fail(image.message(
            "NT headers", "e_lfanew " + hex(dos.lfanew) + " (at " + hex(kLfanew.offset) +
                              ") points outside the file (" + hex(file.size()) + " bytes)"));
    }
    return dos.lfanew;
}

Result<void> readNtSignature(const Image& image, uint32_t offset) {
    // Reads without a bounds check of its own; readDosHeader has already made sure
    // kNtSignatureSize bytes fit at this offset, so the two must run in this order.
    if (le32(image.fileBytes(), offset) != kNtSignature) {
        return fail(image.message("NT headers",
                                  "bad signature at " + hex(offset) + " (expected \"PE\\0\\0\")"));
    }
    return {};
}

Result<FileHeader> readFileHeader(const Image& image, uint32_t offset) {
    const std::span<const uint8_t> file = image.fileBytes();
    // After this check the subspan below cannot run past the file, and readFields sees exactly the
    // file header's bytes.
    if (!fits(offset, kFileHeaderSize, file.size())) {
        return fail(image.message(
            "file header", std::to_string(kFileHeaderSize) + " bytes at " + hex(offset) +
                               " run past the end of the file (" + hex(file.size()) + " bytes)"));
    }
    FileHeader header{};
    readFields(file.subspan(offset, kFileHeaderSize), kFileHeader, header);
    // Only i386 images are accepted; the message gives the field's file offset and both the found
    // and the expected machine values.
    if (header.machine != kMachineI386) {
        return fail(image.message("file header", namedAt(kMachine, hex(header.machine), offset) +
                                                     " is not " + machineName(kMachineI386) + " (" +
                                                     hex(kMachineI386) + ")"));
    }
    // Capping the count here also keeps count * kSectionHeaderSize in readSectionTable far from
    // 32-bit overflow.
    if (header.numberOfSections > kMaxSections) {
        return fail(image.message("file header", std::to_string(header.numberOfSections) +
                                                     " sections exceed the section limit of " +
                                                     std::to_string(kMaxSections)));
    }
    // Guarantees that the bytes readOptionalHeader takes hold the whole fixed part, so readFields
    // never reads past them; the data directories after it are checked separately.
    if (header.sizeOfOptionalHeader < kOptionalHeaderFixedSize) {
        return fail(image.message("file header",
                                  named(kSizeOfOptionalHeader, hex(header.sizeOfOptionalHeader)) +
                                      " is smaller than the " + hex(kOptionalHeaderFixedSize) +
                                      "-byte PE32 header"));
    }
    return header;
}

// The entries after the optional header's fixed part, within its `size` bytes.
Result<std::vector<DataDirectory>> readDataDirectories(const Image& image,
                                                       std::span<const uint8_t> optional,
                                                       uint32_t offset, uint32_t count) {
    // The count comes straight from NumberOfRvaAndSizes; refusing more than kMaxDataDirectories
    // bounds both the allocation and the arithmetic below.
    if (count > kMaxDataDirectories) {
        return fail(image.message("optional header",
                                  namedAt(kNumberOfRvaAndSizes, std::to_string(count), offset) +
                                      " exceeds the data directory limit of " +
                                      std::to_string(kMaxDataDirectories)));
    }
    // In the standard PE32 layout the fixed part is 0x60 bytes and each entry 8, so 16 entries end
    // at 0x60 + 16 * 8 = 0xE0, the usual SizeOfOptionalHeader; a header declaring 16 entries in
    // only 0x70 bytes fails here.
    const uint32_t end = kOptionalHeaderFixedSize + kDataDirectorySize * count;
    if (end > optional.size()) {
        return fail(image.message("optional header",
                                  std::to_string(count) + " data directories need " + hex(end) +
                                      " bytes, more than " +
                                      named(kSizeOfOptionalHeader, hex(optional.size()))));
    }
    // Entries start value-initialised and are each overwritten in the loop; with count 0 the
    // vector stays empty and lookups through directory() then return zeros.
    std::vector<DataDirectory> directories(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Offsets are relative to the optional header, not the file; the check on end above keeps
        // every subspan inside it.
        const uint32_t at = kOptionalHeaderFixedSize + kDataDirectorySize * i;
        readFields(optional.subspan(at, kDataDirectorySize), kDataDirectory, directories[i]);
    }
    return directories;
}

// The optional header at `offset`, of the `size` bytes the file header gives it.
Result<OptionalHeader> readOptionalHeader(const Image& image, uint32_t offset, uint32_t size) {
    const std::span<const uint8_t> file = image.fileBytes();
    // size is SizeOfOptionalHeader, already at least the fixed size, so on success bytes covers
    // the fixed part and any directories.
    if (!fits(offset, size, file.size())) {
        return fail(image.message("optional header", hexRange(offset, size) +
                                                         " runs past the end of the file (" +
                                                         hex(file.size()) + " bytes)"));
    }
    const auto bytes = file.subspan(offset, size);
    OptionalHeader header{};
    readFields(bytes, kOptionalHeader, header);
    if (header.magic != kOptionalHeaderMagicPe32) {
        return fail(image.message("optional header", namedAt(kMagic, hex(header.magic), offset) +
                                                         " is not PE32 (" +
                                                         hex(kOptionalHeaderMagicPe32) + ")"));
    }
    // Directories are read from the same bytes before SizeOfImage is checked; an error from either
    // returns with nothing stored in the Image.
    auto directories = readDataDirectories(image, bytes, offset, header.numberOfRvaAndSizes);
    if (!directories) return passOn(directories);
    header.dataDirectories = std::move(*directories);

    // Zero is refused because section ranges and the buffer built by map() are bounded by
    // SizeOfImage; the cap bounds that buffer's size.
    if (header.sizeOfImage == 0 || header.sizeOfImage > kMaxImageSize) {
        return fail(image.message("optional header",
                                  namedAt(kSizeOfImage, hex(header.sizeOfImage), offset) +
                                      " is zero or over the image limit of " + hex(kMaxImageSize)));
    }
    // Only the order against SizeOfImage is checked here; whether SizeOfHeaders fits in the file
    // is checked later, in readSectionTable.
    if (header.sizeOfHeaders > header.sizeOfImage) {
        return fail(image.message("optional header",
                                  namedAt(kSizeOfHeaders, hex(header.sizeOfHeaders), offset) +
                                      " exceeds " + named(kSizeOfImage, hex(header.sizeOfImage))));
    }
    return header;
}

}  // namespace

// Each step reads at an offset derived from the one before: e_lfanew gives the NT signature, the
// file header follows it, the optional header follows that, and the section table lies
// SizeOfOptionalHeader bytes later. Members are written only after each reader succeeds.
Result<void> Image::readHeaders() {
    auto ntOffset = readDosHeader(*this);
    if (!ntOffset) return passOn(ntOffset);
    if (auto signature = readNtSignature(*this, *ntOffset); !signature) return signature;

    // With e_lfanew 0x80 and the four-byte signature, the file header starts at 0x84 and, with the
    // standard 20-byte file header, the optional header at 0x98.
    const uint32_t fileHeaderOffset = *ntOffset + kNtSignatureSize;
    auto fileHeader = readFileHeader(*this, fileHeaderOffset);
    if (!fileHeader) return passOn(fileHeader);
    fileHeader_ = *fileHeader;

    const uint32_t optionalOffset = fileHeaderOffset + kFileHeaderSize;
    const uint32_t optionalSize = fileHeader_.sizeOfOptionalHeader;
    auto optionalHeader = readOptionalHeader(*this, optionalOffset, optionalSize);
    if (!optionalHeader) return passOn(optionalHeader);
    optionalHeader_ = std::move(*optionalHeader);
    optionalHeaderOffset_ = optionalOffset;
    // The table follows the declared SizeOfOptionalHeader, not the end of the directories actually
    // read, so extra bytes in a larger header are skipped; an optional header at 0x98 of size 0xE0
    // puts the table at 0x178.
    sectionTableOffset_ = optionalOffset + optionalSize;
    return {};
}

// Needs readHeaders to have succeeded, for sectionTableOffset_, NumberOfSections and the optional
// header sizes.
Result<void> Image::readSectionTable() {
    const std::span<const uint8_t> file = bytes_;
    const uint32_t count = fileHeader_.numberOfSections;
    // At most kMaxSections entries, so the product stays small; this check keeps every per-entry
    // subspan below inside the file.
    const uint32_t tableSize = count * kSectionHeaderSize;
    if (!fits(sectionTableOffset_, tableSize, file.size())) {
        return fail(message("section table", std::to_string(count) + " entries at " +
                                                 hexRange(sectionTableOffset_, tableSize) +
                                                 " run past the end of the file (" +
                                                 hex(file.size()) + " bytes)"));
    }
    const uint32_t sizeOfImage = optionalHeader_.sizeOfImage;
    const uint32_t sizeOfHeaders = optionalHeader_.sizeOfHeaders;
    // So far SizeOfHeaders has only been compared with SizeOfImage; map() copies that many file
    // bytes, so it must also fit in the file.
    if (sizeOfHeaders > file.size()) {
        return fail(message("optional header",
                            namedAt(kSizeOfHeaders, hex(sizeOfHeaders), optionalHeaderOffset_) +
                                " runs past the end of the file (" + hex(file.size()) + " bytes)"));
    }
    // Cleared so that a repeated call does not keep entries from before; on failure sections_
    // holds the entries accepted before the bad one.
    sections_.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const auto entry =
            file.subspan(sectionTableOffset_ + i * kSectionHeaderSize, kSectionHeaderSize);
        Section s;
        const auto nameBytes = entry.first(kSectionNameSize);
        // The name is the bytes up to the first NUL, or all kSectionNameSize bytes when there is
        // none, so a name that fills the field, such as ".textbss", is kept whole.
        s.name.assign(nameBytes.begin(), std::find(nameBytes.begin(), nameBytes.end(), 0));
        readFields(entry, kSectionHeader, s);

        // A section with no raw data has no file range to check, whatever its raw offset says.
        if (s.rawSize != 0 && !fits(s.rawOffset, s.rawSize, file.size())) {
            return fail(message("section table", describeSection(i, s) + " raw data " +
                                                     hexRange(s.rawOffset, s.rawSize) +
                                                     " lies outside the file (" + hex(file.size()) +
                                                     " bytes)"));
        }
        // The virtual range must lie within SizeOfImage, and map() relies on this when it copies
        // sections into its SizeOfImage-byte buffer.
        if (!fits(s.virtualAddress, s.virtualExtent(), sizeOfImage)) {
            return fail(message("section table", describeSection(i, s) + " virtual range " +
                                                     hexRange(s.virtualAddress, s.virtualExtent()) +
                                                     " lies outside the image (" +
                                                     named(kSizeOfImage, hex(sizeOfImage)) + ")"));
        }
        // Sections with no virtual extent are exempt; any other must start at or above
        // SizeOfHeaders, so mapping cannot overwrite the headers.
        if (s.virtualExtent() != 0 && s.virtualAddress < sizeOfHeaders) {
            return fail(message("section table", describeSection(i, s) + " virtual range " +
                                                     hexRange(s.virtualAddress, s.virtualExtent()) +
                                                     " overlaps the headers (" +
                                                     named(kSizeOfHeaders, hex(sizeOfHeaders)) +
                                                     ")"));
        }
        sections_.push_back(std::move(s));
    }

    // Sections may be listed in any order; compare neighbours by virtual address.
    std::vector<size_t> order(sections_.size());
    std::iota(order.begin(), order.end(), 0);
    // Empty sections occupy no addresses and are left out of the overlap check, so several of them
    // may share an address.
    std::erase_if(order, [&](size_t i) { return sections_[i].virtualExtent() == 0; });
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return sections_[a].virtualAddress < sections_[b].virtualAddress;
    });
    for (size_t k = 1; k < order.size(); ++k) {
        const Section& before = sections_[order[k - 1]];
        const Section& after = sections_[order[k]];
        // Once the sections are sorted by start, comparing neighbours is enough, because any
        // section reaching past a later one also reaches past the next one's start. The sum is
        // taken in 64 bits so that an end past 4 GiB cannot wrap. For example, .text at 0x1000
        // with extent 0x2000 ends at 0x3000, so a .data section at 0x2800 fails.
        if (uint64_t{before.virtualAddress} + before.virtualExtent() > after.virtualAddress) {
            return fail(message("section table",
                                describeSection(order[k], after) + " virtual range " +
                                    hexRange(after.virtualAddress, after.virtualExtent()) +
                                    " overlaps " + describeSection(order[k - 1], before) + " " +
                                    hexRange(before.virtualAddress, before.virtualExtent())));
        }
    }
    return {};
}

// Runs after readSectionTable, and only non-empty entries are checked.
Result<void> Image::checkDirectoryRanges() const {
    const uint32_t entriesOffset = optionalHeaderOffset_ + kOptionalHeaderFixedSize;
    for (unsigned i = 0; i < optionalHeader_.dataDirectories.size(); ++i) {
        if (!hasDirectory(i)) continue;
        const DataDirectory d = optionalHeader_.dataDirectories[i];
        // Entry i lies kDataDirectorySize * i bytes after the fixed part; its file offset is given
        // only for the message.
        const std::string entry = "data directory " + std::to_string(i) + " (" + directoryName(i) +
                                  ") at " + hex(entriesOffset + kDataDirectorySize * i) + ": ";
        // The certificate entry holds a file offset rather than an RVA, so it is checked against
        // the file size; every other entry is checked against SizeOfImage.
        if (i == kCertificateDirectory) {
            if (!fits(d.rva, d.size, bytes_.size())) {
                return fail(message("optional header", entry + "file range " +
                                                           hexRange(d.rva, d.size) +
                                                           " lies outside the file (" +
                                                           hex(bytes_.size()) + " bytes)"));
            }
        } else if (!fits(d.rva, d.size, optionalHeader_.sizeOfImage)) {
            return fail(message("optional header",
                                entry + "RVA range " + hexRange(d.rva, d.size) +
                                    " lies outside the image (" +
                                    named(kSizeOfImage, hex(optionalHeader_.sizeOfImage)) + ")"));
        }
    }
    return {};
}

}  // namespace gaugehost::pe
