// The image as the loader places it: headers and sections at their RVAs, then relocated.

#include <algorithm>

#include "pe/bytes.h"
#include "pe/image.h"

namespace gaugehost::pe {

namespace {
// Structure label for messages about the mapping itself; faults in relocation entries use "base
// relocations" instead.
constexpr char kStructure[] = "mapping";
}  // namespace

Result<std::vector<uint8_t>> Image::map(uint32_t base) const {
    const OptionalHeader& o = optionalHeader_;
    // base + SizeOfImage must not pass 2^32, so a 0x20000-byte image at 0xFFFF0000 is refused.
    if (!fits(base, o.sizeOfImage, uint64_t{1} << 32)) {
        return fail(message(kStructure, "image of " + hex(o.sizeOfImage) + " bytes at base " +
                                            hex(base) + " runs past 4 GiB"));
    }
    // Loading at the preferred ImageBase needs no relocations, so the stripped flag matters only
    // when the base moves.
    if (base != o.imageBase && (fileHeader_.characteristics & kFileRelocsStripped)) {
        return fail(message(kStructure, "relocations are stripped, so the image cannot move from " +
                                            hex(o.imageBase) + " to " + hex(base)));
    }

    // parse() checked that the headers and every section lie inside both file and image.
    std::vector<uint8_t> image(o.sizeOfImage, 0);
    // The buffer starts zero-filled, so anything not copied from the file, such as a section's
    // tail beyond its raw data, reads as zero.
    std::copy_n(bytes_.begin(), o.sizeOfHeaders, image.begin());
    for (const Section& s : sections_) {
        std::copy_n(bytes_.begin() + s.rawOffset, s.loadedFromFile(),
                    image.begin() + s.virtualAddress);
    }

    auto relocations = this->relocations();
    if (!relocations) return passOn(relocations);
    // For example, moving ImageBase 0x400000 to 0x300000 gives delta 0xFFF00000, and a patched
    // 0x401000 becomes 0x301000.
    const uint32_t delta = base - o.imageBase;  // modulo 2^32, as the loader adds it
    for (const Relocation& r : *relocations) {
        const std::string entry = "entry for RVA " + hex(r.rva);
        switch (r.type) {
            case kRelocationAbsolute:
                break;
            case kRelocationHighLow:
                // Each HIGHLOW entry is bounds-checked against the buffer before its four bytes
                // are read and rewritten.
                if (!fits(r.rva, 4, o.sizeOfImage)) {
                    return fail(message("base relocations",
                                        entry + " patches past the end of the image (SizeOfImage " +
                                            hex(o.sizeOfImage) + ")"));
                }
                putLe32(image, r.rva, le32(image, r.rva) + delta);
                break;
            default:
                return fail(message("base relocations",
                                    entry + " has unsupported type " + std::to_string(r.type) +
                                        " (only 0 ABSOLUTE and 3 HIGHLOW are)"));
        }
    }
    return image;
}

}  // namespace gaugehost::pe
