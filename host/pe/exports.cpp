// The export directory: the DLL's name and its exported symbols by ordinal and name.

#include <map>

#include "pe/bytes.h"
#include "pe/image.h"
#include "pe/limits.h"

namespace gaugehost::pe {

namespace {
// The fixed directory is 40 bytes; the fields used are read at offsets 4 and 12 to 36.
constexpr uint32_t kExportDirectorySize = 40;
constexpr char kStructure[] = "export directory";
}  // namespace

Result<std::optional<ExportDirectory>> Image::exports() const {
    // An image without the directory gives an empty optional rather than a failure, so callers can
    // tell "exports nothing" from a broken directory.
    if (!hasDirectory(kExportDirectory)) return std::nullopt;
    const DataDirectory dir = directory(kExportDirectory);
    const std::string at = std::string(kStructure) + " at RVA " + hex(dir.rva);

    auto header = bytesAt(dir.rva, kExportDirectorySize, at);
    if (!header) return passOn(header);
    const auto h = *header;
    ExportDirectory result;
    result.timeDateStamp = le32(h, 4);
    const uint32_t nameRva = le32(h, 12);
    result.ordinalBase = le32(h, 16);
    const uint32_t functionCount = le32(h, 20);
    const uint32_t nameCount = le32(h, 24);
    const uint32_t functionsRva = le32(h, 28);
    const uint32_t namesRva = le32(h, 32);
    const uint32_t nameOrdinalsRva = le32(h, 36);

    if (nameRva == 0) return fail(message(at, "has no DLL name"));
    auto dllName = stringAt(nameRva, kMaxStringBytes, std::string(kStructure) + ": DLL name");
    if (!dllName) return passOn(dllName);
    result.dllName = std::move(*dllName);

    // Both counts are capped before any table is fetched, so a huge count fails with the limit
    // message.
    if (functionCount > kMaxExports || nameCount > kMaxExports) {
        return fail(message(kStructure, std::to_string(functionCount) + " functions and " +
                                            std::to_string(nameCount) +
                                            " names: over the export limit of " +
                                            std::to_string(kMaxExports)));
    }
    // Computed in 64 bits so it cannot wrap. Ordinal base 65530 with 7 functions would reach 65536
    // and fail, while 6 functions end at 65535 and pass. An empty table skips the check.
    if (functionCount != 0 && uint64_t{result.ordinalBase} + functionCount - 1 > 0xFFFF) {
        return fail(message(kStructure, "ordinal base " + std::to_string(result.ordinalBase) +
                                            " with " + std::to_string(functionCount) +
                                            " functions passes ordinal 65535"));
    }

    auto functions =
        bytesAt(functionsRva, 4 * functionCount, std::string(kStructure) + ": address table");
    if (!functions) return passOn(functions);
    auto names = bytesAt(namesRva, 4 * nameCount, std::string(kStructure) + ": name table");
    if (!names) return passOn(names);
    auto nameOrdinals =
        bytesAt(nameOrdinalsRva, 2 * nameCount, std::string(kStructure) + ": name ordinal table");
    if (!nameOrdinals) return passOn(nameOrdinals);

    // Names per address-table slot, in name-table order.
    std::multimap<uint32_t, std::string> namesBySlot;
    for (uint32_t i = 0; i < nameCount; ++i) {
        const std::string what = std::string(kStructure) + ": name " + std::to_string(i);
        // Each name-ordinal entry is an index into the address table, not an ordinal. It must name
        // an existing, non-empty slot, so every name resolves to a real export.
        const uint16_t slot = le16(*nameOrdinals, 2 * i);
        if (slot >= functionCount) {
            return fail(message(what, "refers to slot " + std::to_string(slot) + " at RVA " +
                                          hex(nameOrdinalsRva + 2 * i) + ", past the " +
                                          std::to_string(functionCount) + "-entry address table"));
        }
        if (le32(*functions, 4 * slot) == 0) {
            return fail(
                message(what, "refers to empty address table slot " + std::to_string(slot)));
        }
        auto name = stringAt(le32(*names, 4 * i), kMaxStringBytes, what);
        if (!name) return passOn(name);
        // A multimap keeps every name of a slot, since several names may share one function.
        namesBySlot.emplace(slot, std::move(*name));
    }

    for (uint32_t slot = 0; slot < functionCount; ++slot) {
        const uint32_t rva = le32(*functions, 4 * slot);
        if (rva == 0) continue;  // a gap in the ordinals
        // The ordinal is the base plus the slot index; with base 1, slot 3 is ordinal 4.
        const uint32_t ordinal = result.ordinalBase + slot;
        Export entry{std::nullopt, ordinal, rva, std::nullopt};
        // Every non-empty slot must lie inside the image, forwarders included.
        if (rva >= optionalHeader_.sizeOfImage) {
            return fail(message(kStructure, "ordinal " + std::to_string(ordinal) + " RVA " +
                                                hex(rva) + " lies outside the image (SizeOfImage " +
                                                hex(optionalHeader_.sizeOfImage) + ")"));
        }
        // An RVA inside the export directory itself is the text "DLL.Name" of a forwarder.
        if (rva >= dir.rva && rva - dir.rva < dir.size) {
            auto forwarder = stringAt(
                rva, kMaxStringBytes,
                std::string(kStructure) + ": forwarder of ordinal " + std::to_string(ordinal));
            if (!forwarder) return passOn(forwarder);
            entry.forwarder = std::move(*forwarder);
        }
        auto [first, last] = namesBySlot.equal_range(slot);
        // A slot with no name is exported once, unnamed. A named slot is exported once per name,
        // with each copy sharing ordinal, RVA and forwarder, in slot order.
        if (first == last) result.exports.push_back(entry);
        for (auto it = first; it != last; ++it) {
            entry.name = it->second;
            result.exports.push_back(entry);
        }
    }
    return result;
}

}  // namespace gaugehost::pe
