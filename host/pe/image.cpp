#include "pe/image.h"

#include <algorithm>
#include <fstream>
#include <numeric>

#include "common/printable.h"
#include "pe/bytes.h"
#include "pe/limits.h"

namespace gaugehost::pe {

namespace {

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kLfanewOffset = 0x3C;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalHeaderFixedSize = 96;  // PE32, up to the data directories
constexpr uint32_t kSectionHeaderSize = 40;

std::string describeSection(size_t index, const Section& section) {
    return "section " + std::to_string(index) + " " + doubleQuoted(section.name);
}

}  // namespace

std::string describe(const ResourceId& id) {
    if (!id.number) return id.name;
    std::string text = std::to_string(*id.number);
    text.insert(text.begin(), '#');
    return text;
}

std::string Image::message(std::string_view structure, std::string_view detail) const {
    std::string out = fileName_;
    out += ": ";
    out += structure;
    out += ": ";
    out += detail;
    return out;
}

Result<Image> Image::load(const std::filesystem::path& path) {
    // File names come from anywhere: quoted, they keep a message on one line.
    const std::string shown = printable(path.string());
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error) return fail("cannot read " + shown + ": " + error.message());
    if (!std::filesystem::is_regular_file(status)) {
        return fail("cannot read " + shown + ": not a regular file");
    }
    const auto size = std::filesystem::file_size(path, error);
    if (error) return fail("cannot read " + shown + ": " + error.message());
    if (size > kMaxFileSize) {
        return fail("cannot read " + shown + ": file is " + std::to_string(size) +
                    " bytes, over the file size limit of " + std::to_string(kMaxFileSize) +
                    " bytes");
    }
    std::vector<uint8_t> bytes(size);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        return fail("cannot read " + shown + ": read failed");
    }
    // Named as the user named it, so that two files of one name are told apart.
    return parse(std::move(bytes), shown);
}

Result<Image> Image::parse(std::vector<uint8_t> fileBytes, std::string fileName) {
    Image image;
    image.bytes_ = std::move(fileBytes);
    image.fileName_ = std::move(fileName);
    if (image.bytes_.size() > kMaxFileSize) {
        return fail(image.message("file", "size " + hex(image.bytes_.size()) +
                                              " is over the file size limit of " +
                                              hex(kMaxFileSize) + " bytes"));
    }
    if (auto ok = image.readHeaders(); !ok) return passOn(ok);
    if (auto ok = image.readSectionTable(); !ok) return passOn(ok);
    if (auto ok = image.checkDirectoryRanges(); !ok) return passOn(ok);
    return image;
}

Result<void> Image::readHeaders() {
    const std::span<const uint8_t> file = bytes_;
    const uint64_t fileSize = file.size();
    if (fileSize < kDosHeaderSize) {
        return fail(message("DOS header", "file is " + std::to_string(fileSize) +
                                              " bytes, shorter than the 64-byte DOS header"));
    }
    if (file[0] != 'M' || file[1] != 'Z') {
        return fail(message("DOS header", "bad signature at 0x0 (expected \"MZ\")"));
    }
    const uint32_t ntOffset = le32(file, kLfanewOffset);
    if (!fits(ntOffset, 4, fileSize)) {
        return fail(message("NT headers", "e_lfanew " + hex(ntOffset) + " (at " +
                                              hex(kLfanewOffset) + ") points outside the file (" +
                                              hex(fileSize) + " bytes)"));
    }
    if (file[ntOffset] != 'P' || file[ntOffset + 1] != 'E' || file[ntOffset + 2] != 0 ||
        file[ntOffset + 3] != 0) {
        return fail(message("NT headers",
                            "bad signature at " + hex(ntOffset) + " (expected \"PE\\0\\0\")"));
    }

    const uint32_t fileHeaderOffset = ntOffset + 4;
    if (!fits(fileHeaderOffset, kFileHeaderSize, fileSize)) {
        return fail(message("file header", "20 bytes at " + hex(fileHeaderOffset) +
                                               " run past the end of the file (" + hex(fileSize) +
                                               " bytes)"));
    }
    const auto fh = file.subspan(fileHeaderOffset, kFileHeaderSize);
    fileHeader_ = FileHeader{le16(fh, 0),  le16(fh, 2),  le32(fh, 4), le32(fh, 8),
                             le32(fh, 12), le16(fh, 16), le16(fh, 18)};
    if (fileHeader_.machine != kMachineI386) {
        return fail(message("file header", "machine " + hex(fileHeader_.machine) + " at " +
                                               hex(fileHeaderOffset) + " is not i386 (0x14c)"));
    }
    if (fileHeader_.numberOfSections > kMaxSections) {
        return fail(message("file header", std::to_string(fileHeader_.numberOfSections) +
                                               " sections exceed the section limit of " +
                                               std::to_string(kMaxSections)));
    }

    const uint32_t optionalOffset = fileHeaderOffset + kFileHeaderSize;
    const uint32_t optionalSize = fileHeader_.sizeOfOptionalHeader;
    if (optionalSize < kOptionalHeaderFixedSize) {
        return fail(message("file header", "SizeOfOptionalHeader " + hex(optionalSize) +
                                               " is smaller than the 0x60-byte PE32 header"));
    }
    if (!fits(optionalOffset, optionalSize, fileSize)) {
        return fail(message("optional header", hexRange(optionalOffset, optionalSize) +
                                                   " runs past the end of the file (" +
                                                   hex(fileSize) + " bytes)"));
    }
    const auto oh = file.subspan(optionalOffset, optionalSize);
    OptionalHeader& o = optionalHeader_;
    o.magic = le16(oh, 0);
    if (o.magic != kOptionalHeaderMagicPe32) {
        return fail(message("optional header", "magic " + hex(o.magic) + " at " +
                                                   hex(optionalOffset) + " is not PE32 (0x10b)"));
    }
    o.majorLinkerVersion = oh[2];
    o.minorLinkerVersion = oh[3];
    o.sizeOfCode = le32(oh, 4);
    o.sizeOfInitializedData = le32(oh, 8);
    o.sizeOfUninitializedData = le32(oh, 12);
    o.addressOfEntryPoint = le32(oh, 16);
    o.baseOfCode = le32(oh, 20);
    o.baseOfData = le32(oh, 24);
    o.imageBase = le32(oh, 28);
    o.sectionAlignment = le32(oh, 32);
    o.fileAlignment = le32(oh, 36);
    o.majorOperatingSystemVersion = le16(oh, 40);
    o.minorOperatingSystemVersion = le16(oh, 42);
    o.majorImageVersion = le16(oh, 44);
    o.minorImageVersion = le16(oh, 46);
    o.majorSubsystemVersion = le16(oh, 48);
    o.minorSubsystemVersion = le16(oh, 50);
    o.win32VersionValue = le32(oh, 52);
    o.sizeOfImage = le32(oh, 56);
    o.sizeOfHeaders = le32(oh, 60);
    o.checkSum = le32(oh, 64);
    o.subsystem = le16(oh, 68);
    o.dllCharacteristics = le16(oh, 70);
    o.sizeOfStackReserve = le32(oh, 72);
    o.sizeOfStackCommit = le32(oh, 76);
    o.sizeOfHeapReserve = le32(oh, 80);
    o.sizeOfHeapCommit = le32(oh, 84);
    o.loaderFlags = le32(oh, 88);
    o.numberOfRvaAndSizes = le32(oh, 92);

    if (o.numberOfRvaAndSizes > kMaxDataDirectories) {
        return fail(message("optional header", "NumberOfRvaAndSizes " +
                                                   std::to_string(o.numberOfRvaAndSizes) + " at " +
                                                   hex(optionalOffset + 92) +
                                                   " exceeds the data directory limit of " +
                                                   std::to_string(kMaxDataDirectories)));
    }
    const uint32_t directoriesEnd = kOptionalHeaderFixedSize + 8 * o.numberOfRvaAndSizes;
    if (directoriesEnd > optionalSize) {
        return fail(message("optional header", std::to_string(o.numberOfRvaAndSizes) +
                                                   " data directories need " + hex(directoriesEnd) +
                                                   " bytes, more than SizeOfOptionalHeader " +
                                                   hex(optionalSize)));
    }
    o.dataDirectories.clear();
    for (uint32_t i = 0; i < o.numberOfRvaAndSizes; ++i) {
        const uint32_t at = kOptionalHeaderFixedSize + 8 * i;
        o.dataDirectories.push_back({le32(oh, at), le32(oh, at + 4)});
    }

    if (o.sizeOfImage == 0 || o.sizeOfImage > kMaxImageSize) {
        return fail(message("optional header", "SizeOfImage " + hex(o.sizeOfImage) + " at " +
                                                   hex(optionalOffset + 56) +
                                                   " is zero or over the image limit of " +
                                                   hex(kMaxImageSize)));
    }
    if (o.sizeOfHeaders > o.sizeOfImage) {
        return fail(message("optional header", "SizeOfHeaders " + hex(o.sizeOfHeaders) + " at " +
                                                   hex(optionalOffset + 60) +
                                                   " exceeds SizeOfImage " + hex(o.sizeOfImage)));
    }
    optionalHeaderOffset_ = optionalOffset;
    sectionTableOffset_ = optionalOffset + optionalSize;
    return {};
}

Result<void> Image::readSectionTable() {
    const std::span<const uint8_t> file = bytes_;
    const uint32_t count = fileHeader_.numberOfSections;
    const uint32_t tableSize = count * kSectionHeaderSize;
    if (!fits(sectionTableOffset_, tableSize, file.size())) {
        return fail(message("section table", std::to_string(count) + " entries at " +
                                                 hexRange(sectionTableOffset_, tableSize) +
                                                 " run past the end of the file (" +
                                                 hex(file.size()) + " bytes)"));
    }
    const uint32_t sizeOfImage = optionalHeader_.sizeOfImage;
    const uint32_t sizeOfHeaders = optionalHeader_.sizeOfHeaders;
    if (sizeOfHeaders > file.size()) {
        return fail(message("optional header", "SizeOfHeaders " + hex(sizeOfHeaders) + " at " +
                                                   hex(optionalHeaderOffset_ + 60) +
                                                   " runs past the end of the file (" +
                                                   hex(file.size()) + " bytes)"));
    }
    sections_.clear();
    for (uint32_t i = 0; i < count; ++i) {
        const auto entry =
            file.subspan(sectionTableOffset_ + i * kSectionHeaderSize, kSectionHeaderSize);
        Section s;
        const auto nameBytes = entry.first(8);
        s.name.assign(nameBytes.begin(), std::find(nameBytes.begin(), nameBytes.end(), 0));
        s.virtualSize = le32(entry, 8);
        s.virtualAddress = le32(entry, 12);
        s.rawSize = le32(entry, 16);
        s.rawOffset = le32(entry, 20);
        s.characteristics = le32(entry, 36);

        if (s.rawSize != 0 && !fits(s.rawOffset, s.rawSize, file.size())) {
            return fail(message("section table", describeSection(i, s) + " raw data " +
                                                     hexRange(s.rawOffset, s.rawSize) +
                                                     " lies outside the file (" + hex(file.size()) +
                                                     " bytes)"));
        }
        if (!fits(s.virtualAddress, s.virtualExtent(), sizeOfImage)) {
            return fail(message("section table", describeSection(i, s) + " virtual range " +
                                                     hexRange(s.virtualAddress, s.virtualExtent()) +
                                                     " lies outside the image (SizeOfImage " +
                                                     hex(sizeOfImage) + ")"));
        }
        if (s.virtualExtent() != 0 && s.virtualAddress < sizeOfHeaders) {
            return fail(message("section table", describeSection(i, s) + " virtual range " +
                                                     hexRange(s.virtualAddress, s.virtualExtent()) +
                                                     " overlaps the headers (SizeOfHeaders " +
                                                     hex(sizeOfHeaders) + ")"));
        }
        sections_.push_back(std::move(s));
    }

    // Sections may be listed in any order; compare neighbours by virtual address.
    std::vector<size_t> order(sections_.size());
    std::iota(order.begin(), order.end(), 0);
    std::erase_if(order, [&](size_t i) { return sections_[i].virtualExtent() == 0; });
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return sections_[a].virtualAddress < sections_[b].virtualAddress;
    });
    for (size_t k = 1; k < order.size(); ++k) {
        const Section& before = sections_[order[k - 1]];
        const Section& after = sections_[order[k]];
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

Result<void> Image::checkDirectoryRanges() const {
    const uint32_t entriesOffset = optionalHeaderOffset_ + kOptionalHeaderFixedSize;
    for (unsigned i = 0; i < optionalHeader_.dataDirectories.size(); ++i) {
        if (!hasDirectory(i)) continue;
        const DataDirectory d = optionalHeader_.dataDirectories[i];
        const std::string entry = "data directory " + std::to_string(i) + " (" + directoryName(i) +
                                  ") at " + hex(entriesOffset + 8 * i) + ": ";
        if (i == kCertificateDirectory) {
            if (!fits(d.rva, d.size, bytes_.size())) {
                return fail(message("optional header", entry + "file range " +
                                                           hexRange(d.rva, d.size) +
                                                           " lies outside the file (" +
                                                           hex(bytes_.size()) + " bytes)"));
            }
        } else if (!fits(d.rva, d.size, optionalHeader_.sizeOfImage)) {
            return fail(message("optional header", entry + "RVA range " + hexRange(d.rva, d.size) +
                                                       " lies outside the image (SizeOfImage " +
                                                       hex(optionalHeader_.sizeOfImage) + ")"));
        }
    }
    return {};
}

bool Image::hasDirectory(unsigned index) const {
    const DataDirectory d = directory(index);
    return d.rva != 0 && d.size != 0;
}

DataDirectory Image::directory(unsigned index) const {
    const auto& directories = optionalHeader_.dataDirectories;
    return index < directories.size() ? directories[index] : DataDirectory{0, 0};
}

}  // namespace gaugehost::pe
