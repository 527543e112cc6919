#pragma once
// A module file moved to another preferred base, as its linker would have placed it there: for
// the tests of where the host loads a module that prefers a base it cannot have.

#include <cstdint>
#include <vector>

#include "common/little_endian.h"
#include "pe/image.h"

namespace pe_test {

// The image's file as if linked at `base`: each HIGHLOW relocation's word moved by the
// difference and ImageBase (offset 28 of the optional header) set, so that the copy runs
// wherever it is loaded. The image's relocations must be readable.
inline std::vector<std::uint8_t> linkedAt(const gaugehost::pe::Image& image, std::uint32_t base) {
    std::vector<std::uint8_t> bytes(image.fileBytes().begin(), image.fileBytes().end());
    const std::uint32_t delta = base - image.optionalHeader().imageBase;
    const auto relocations = image.relocations().value();
    for (const auto& relocation : relocations) {
        if (relocation.type != 3) continue;
        const std::uint32_t at = image.fileOffsetOf(relocation.rva, 4, "relocation").value();
        gaugehost::putLe32(bytes, at, gaugehost::le32(bytes, at) + delta);
    }
    // The optional header follows "PE\0\0" and the 20-byte file header.
    const std::size_t optionalHeader = gaugehost::le32(bytes, 0x3C) + 24;
    gaugehost::putLe32(bytes, optionalHeader + 28, base);
    return bytes;
}

}  // namespace pe_test
