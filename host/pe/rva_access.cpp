// Reads by RVA from the file: which file bytes back an address range once the image is loaded.

#include <algorithm>

#include "pe/bytes.h"
#include "pe/image.h"

namespace gaugehost::pe {

// Maps RVAs to the file bytes that back them once the image is loaded. fileOffsetOf first checks a
// range against SizeOfImage. It then maps header RVAs one to one, and section RVAs to rawOffset
// plus the distance into the section. bytesAt turns that offset into a span of the file, and
// stringAt finds a NUL-terminated string, letting a section's zero fill serve as the terminator.
// sectionContaining scans sections in order and returns the first whose loaded span holds the RVA,
// or null if none does.
const Section* Image::sectionContaining(uint32_t rva) const {
    for (const Section& s : sections_) {
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.virtualExtent()) return &s;
    }
    return nullptr;
}

// Example: a section at VA 0x1000 with raw offset 0x400 maps RVA 0x1010, size 4, to file offset
// 0x410, provided the range ends inside the section's file-backed part.
Result<uint32_t> Image::fileOffsetOf(uint32_t rva, uint32_t size, std::string_view what) const {
    const uint32_t sizeOfImage = optionalHeader_.sizeOfImage;
    if (!fits(rva, size, sizeOfImage)) {
        return fail(message(what, "RVA range " + hexRange(rva, size) +
                                      " lies outside the image (SizeOfImage " + hex(sizeOfImage) +
                                      ")"));
    }
    // RVAs below SizeOfHeaders equal their file offsets, and the whole range must stay within the
    // headers.
    if (rva < optionalHeader_.sizeOfHeaders) {
        if (!fits(rva, size, optionalHeader_.sizeOfHeaders)) {
            return fail(message(what, "RVA range " + hexRange(rva, size) +
                                          " runs past the headers (SizeOfHeaders " +
                                          hex(optionalHeader_.sizeOfHeaders) + ")"));
        }
        return rva;
    }
    const Section* s = sectionContaining(rva);
    if (s == nullptr) {
        return fail(message(what, "RVA " + hex(rva) + " is in no section"));
    }
    // A section without file data has no meaningful raw offset, even for an empty range.
    if (s->loadedFromFile() == 0 || !fits(rva - s->virtualAddress, size, s->loadedFromFile())) {
        return fail(message(what, "RVA range " + hexRange(rva, size) +
                                      " runs past the file data of section " + doubleQuoted(s->name) +
                                      " (" + hexRange(s->virtualAddress, s->loadedFromFile()) +
                                      ")"));
    }
    return s->rawOffset + (rva - s->virtualAddress);
}

Result<std::span<const uint8_t>> Image::bytesAt(uint32_t rva, uint32_t size,
                                                std::string_view what) const {
    // An empty range succeeds with no checks, even at an RVA that no section holds.
    if (size == 0) return std::span<const uint8_t>();
    auto offset = fileOffsetOf(rva, size, what);
    if (!offset) return passOn(offset);
    return std::span<const uint8_t>(bytes_).subspan(*offset, size);
}

Result<std::string> Image::stringAt(uint32_t rva, uint32_t maxLength, std::string_view what) const {
    if (rva >= optionalHeader_.sizeOfImage) {
        return fail(message(what, "RVA " + hex(rva) + " lies outside the image (SizeOfImage " +
                                      hex(optionalHeader_.sizeOfImage) + ")"));
    }
    // The bytes from rva to the end of what the file supplies there, and whether zero fill
    // follows them in the loaded image.
    std::span<const uint8_t> available;
    bool zeroFilledAfter = false;
    if (rva < optionalHeader_.sizeOfHeaders) {
        available =
            std::span<const uint8_t>(bytes_).subspan(rva, optionalHeader_.sizeOfHeaders - rva);
    } else if (const Section* s = sectionContaining(rva)) {
        const uint32_t into = rva - s->virtualAddress;
        if (into < s->loadedFromFile()) {
            available = std::span<const uint8_t>(bytes_).subspan(s->rawOffset + into,
                                                                 s->loadedFromFile() - into);
        }
        // Set even when rva lies past the file data and available stays empty, so a string that
        // starts in the zero fill reads as "".
        zeroFilledAfter = s->loadedFromFile() < s->virtualExtent();
    } else {
        return fail(message(what, "RVA " + hex(rva) + " is in no section"));
    }

    // The scan covers one byte past maxLength, so a string of exactly maxLength bytes still finds
    // its NUL. With maxLength 4, a NUL at index 4 gives length 4 and passes, while no NUL in the
    // first five bytes gives length 5 and fails.
    const size_t scan = std::min<size_t>(available.size(), size_t{maxLength} + 1);
    const auto end = std::find(available.begin(), available.begin() + scan, 0);
    const size_t length = end - available.begin();
    if (length > maxLength) {
        return fail(message(what, "string at RVA " + hex(rva) + " has no NUL within " +
                                      std::to_string(maxLength) + " bytes (string limit)"));
    }
    // Running out of file data without a NUL is accepted only when zero fill follows, because the
    // loaded image then supplies the terminator.
    if (length == available.size() && !zeroFilledAfter) {
        return fail(message(what, "string at RVA " + hex(rva) +
                                      " runs past its section's file data without a NUL"));
    }
    return std::string(available.begin(), end);
}

}  // namespace gaugehost::pe
