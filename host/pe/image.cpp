/*
 * Turns a file or a byte vector into a checked Image. load reads the file under the size limit and
 * passes the bytes to parse. parse runs readHeaders, readSectionTable and checkDirectoryRanges in
 * that order, and stops at the first error. Each of those steps relies on offsets stored by the
 * one before it. Every error about the image goes through message, so it is prefixed by the file
 * name. directory and hasDirectory answer for any index, and entries beyond NumberOfRvaAndSizes
 * read as empty.
 */
#include "pe/image.h"

#include <fstream>

#include "common/printable.h"
#include "pe/bytes.h"
#include "pe/limits.h"

namespace gaugehost::pe {

std::string describe(const ResourceId& id) {
    // A numbered id is shown as "#16", a named one as its name unchanged.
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
    // Checked before allocating, so an oversized file is refused without being read.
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
    // Checked again here because parse can be given bytes directly, without load.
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

bool Image::hasDirectory(unsigned index) const {
    const DataDirectory d = directory(index);
    // Both fields must be non-zero, so an entry with an RVA but size 0 counts as absent.
    return d.rva != 0 && d.size != 0;
}

DataDirectory Image::directory(unsigned index) const {
    const auto& directories = optionalHeader_.dataDirectories;
    return index < directories.size() ? directories[index] : DataDirectory{0, 0};
}

}  // namespace gaugehost::pe
