// The import directory: each DLL the image needs and the functions it takes from it.

#include "pe/bytes.h"
#include "pe/image.h"
#include "pe/limits.h"

namespace gaugehost::pe {

namespace {
// Size of one import descriptor; the fields read are the lookup table RVA at 0, the DLL name RVA
// at 12 and the import address table RVA at 16.
constexpr uint32_t kDescriptorSize = 20;
// High bit of a 32-bit lookup entry: when set, the low 16 bits are an ordinal; when clear, the
// entry is the RVA of a hint and a name.
constexpr uint32_t kOrdinalFlag = 0x80000000;
}  // namespace

Result<std::vector<ImportedDll>> Image::imports() const {
    std::vector<ImportedDll> dlls;
    if (!hasDirectory(kImportDirectory)) return dlls;
    const DataDirectory dir = directory(kImportDirectory);
    uint32_t functionCount = 0;

    // The descriptor array ends with an all-zero entry.
    for (uint32_t index = 0;; ++index) {
        // Descriptor 3 of a directory at RVA 0x2000 lies at 0x2000 + 3 * 20 = 0x203C.
        const uint32_t descriptorRva = dir.rva + index * kDescriptorSize;
        const std::string what =
            "import descriptor " + std::to_string(index) + " at RVA " + hex(descriptorRva);
        // Tested before each read, so the walk fails once index reaches the limit without a
        // terminator having been seen.
        if (index == kMaxImportedDlls) {
            return fail(message(
                what, "over the imported DLL limit of " + std::to_string(kMaxImportedDlls)));
        }
        auto descriptor = bytesAt(descriptorRva, kDescriptorSize, what);
        if (!descriptor) return passOn(descriptor);
        const uint32_t lookupRva = le32(*descriptor, 0);
        const uint32_t nameRva = le32(*descriptor, 12);
        const uint32_t iatRva = le32(*descriptor, 16);
        // The terminator test looks only at the name and IAT fields; the lookup field may hold
        // anything.
        if (nameRva == 0 && iatRva == 0) break;

        if (nameRva == 0) return fail(message(what, "has an import address table but no DLL name"));
        ImportedDll dll;
        auto name = stringAt(nameRva, kMaxStringBytes, what + ": DLL name");
        if (!name) return passOn(name);
        dll.name = std::move(*name);
        const std::string dllWhat = what + " (" + doubleQuoted(dll.name) + ")";
        if (iatRva == 0) return fail(message(dllWhat, "has no import address table"));

        // Names come from the lookup table when there is one; the IAT holds the same
        // entries until the loader overwrites them.
        const uint32_t tableRva = lookupRva != 0 ? lookupRva : iatRva;
        // Stops at the first zero entry; each entry is read through bytesAt, so a table that runs
        // off its section fails instead of being read past.
        for (uint32_t slot = 0;; ++slot) {
            const uint32_t entryRva = tableRva + 4 * slot;
            const std::string entryWhat =
                dllWhat + ": lookup entry " + std::to_string(slot) + " at RVA " + hex(entryRva);
            auto entryBytes = bytesAt(entryRva, 4, entryWhat);
            if (!entryBytes) return passOn(entryBytes);
            const uint32_t entry = le32(*entryBytes, 0);
            if (entry == 0) break;
            // The count runs over every DLL, not per DLL.
            if (++functionCount > kMaxImportedFunctions) {
                return fail(message(entryWhat, "over the imported function limit of " +
                                                   std::to_string(kMaxImportedFunctions)));
            }
            // The IAT slot matches the lookup entry. It is computed in 64 bits and checked against
            // SizeOfImage, so the narrowing below cannot wrap.
            const uint64_t slotRva = uint64_t{iatRva} + 4 * slot;
            if (!fits(slotRva, 4, optionalHeader_.sizeOfImage)) {
                return fail(message(entryWhat, "import address table slot at RVA " + hex(slotRva) +
                                                   " lies outside the image"));
            }
            ImportedFunction function{std::nullopt, 0, std::nullopt,
                                      static_cast<uint32_t>(slotRva)};
            if (entry & kOrdinalFlag) {
                // Bits 16 to 30 must be clear; for example, entry 0x80000010 imports ordinal 16.
                if (entry & 0x7FFF0000) {
                    return fail(message(entryWhat,
                                        "ordinal entry " + hex(entry) + " has reserved bits set"));
                }
                function.ordinal = static_cast<uint16_t>(entry);
            } else {
                // A name entry is the RVA of a 2-byte hint, with the NUL-terminated name following
                // at entry + 2.
                auto hint = bytesAt(entry, 2, entryWhat + ": hint");
                if (!hint) return passOn(hint);
                function.hint = le16(*hint, 0);
                auto functionName = stringAt(entry + 2, kMaxStringBytes, entryWhat + ": name");
                if (!functionName) return passOn(functionName);
                function.name = std::move(*functionName);
            }
            dll.functions.push_back(std::move(function));
        }
        dlls.push_back(std::move(dll));
    }
    return dlls;
}

}  // namespace gaugehost::pe
