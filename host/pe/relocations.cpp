// The base relocation directory: blocks of 16-bit entries, one block per 4 KiB page.

#include "pe/bytes.h"
#include "pe/image.h"
#include "pe/limits.h"

namespace gaugehost::pe {

namespace {
// Decodes the base relocation directory into a flat list of (RVA, type) pairs. Image::relocations
// walks the directory's bytes one block at a time. It checks each block's header against the bytes
// left and against SizeOfImage. It then expands every 16-bit entry into the block's page RVA plus
// the entry's low 12 bits, with the top 4 bits as the type. An image without the directory yields
// an empty list, and any malformed block fails the whole read.
constexpr uint32_t kBlockHeaderSize = 8;
constexpr char kStructure[] = "base relocations";
}  // namespace

Result<std::vector<Relocation>> Image::relocations() const {
    std::vector<Relocation> result;
    if (!hasDirectory(kRelocationDirectory)) return result;
    const DataDirectory dir = directory(kRelocationDirectory);
    auto table = bytesAt(dir.rva, dir.size, kStructure);
    if (!table) return passOn(table);

    uint32_t at = 0;
    // Each block's size is added to at, so blocks must tile the directory exactly. Checking each
    // size against the bytes left keeps at from ever passing dir.size.
    while (at < dir.size) {
        const std::string block = "block at RVA " + hex(dir.rva + at);
        if (dir.size - at < kBlockHeaderSize) {
            return fail(message(kStructure, block + ": " + std::to_string(dir.size - at) +
                                                " bytes left, too few for an 8-byte header"));
        }
        const uint32_t pageRva = le32(*table, at);
        const uint32_t blockSize = le32(*table, at + 4);
        if (blockSize < kBlockHeaderSize || blockSize % 2 != 0 || blockSize > dir.size - at) {
            return fail(message(kStructure, block + " has bad size " + hex(blockSize) +
                                                " (needs an even size from 8 to the " +
                                                hex(dir.size - at) +
                                                " bytes left in the directory)"));
        }
        if (pageRva >= optionalHeader_.sizeOfImage) {
            return fail(message(kStructure, block + ": page RVA " + hex(pageRva) +
                                                " lies outside the image (SizeOfImage " +
                                                hex(optionalHeader_.sizeOfImage) + ")"));
        }
        const uint32_t entries = (blockSize - kBlockHeaderSize) / 2;
        // The limit is checked once per block, before its entries are appended, so result never
        // grows past kMaxRelocations.
        if (result.size() + entries > kMaxRelocations) {
            return fail(message(kStructure, block + ": over the relocation entry limit of " +
                                                std::to_string(kMaxRelocations)));
        }
        for (uint32_t i = 0; i < entries; ++i) {
            const uint16_t entry = le16(*table, at + kBlockHeaderSize + 2 * i);
            // Entry 0x3010 in the block for page 0x2000 gives RVA 0x2010 with type 3. Every entry
            // is kept, whatever its type.
            result.push_back({pageRva + (entry & 0xFFFu), static_cast<uint8_t>(entry >> 12)});
        }
        at += blockSize;
    }
    return result;
}

}  // namespace gaugehost::pe
