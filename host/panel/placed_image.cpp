/*
 * Places a PE module at a load base and gathers what an engine needs before any of the module's
 * code runs. placeImage checks the base, maps the image relocated there, derives page runs and
 * code bounds from the sections, and fills the import words. Those words are filled either by
 * linking libraries placed above the module or by listing every import word for the system loader.
 * It then finds the exported Linkage and ImportTable records and the panel-services word. Placer
 * holds the image and the PlacedImage being filled, so its steps share that state and must run in
 * that order. candidateBases and footprint choose a base beforehand; hostFunction and hostProvides
 * decide which imports the host can serve.
 */
#include "panel/placed_image.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "common/hex.h"
#include "common/lower_case.h"
#include "common/printable.h"
#include "contract/host_memory.h"
#include "libraries/own_libraries.h"
#include "panel/linked_libraries.h"
#include "panel/provided_imports.h"
#include "pe/structures.h"
#include "records/record_layout.h"

namespace gaugehost::panel {

namespace {

using records::layout::kImportEntrySize;
using records::layout::kImportServicePointer;
using records::layout::kPanelServicesId;
// Bounds the ImportTable scan, so a table without its all-zero terminator still ends.
constexpr std::uint32_t kMaxImportEntries = 256;

// Whether an image of `size` bytes can go at `base`: the machine maps whole pages, and the image
// must end below the host's memory.
enum class BaseFit { fits, notPageAligned, reachesHostMemory };

// Size is 64-bit so base + size cannot wrap. For example, base 0x10000000 with size 0x2000 ends at
// 0x10002000. Since the test is strictly greater, an image may end exactly at the host's memory.
BaseFit baseFit(std::uint32_t base, std::uint64_t size) {
    if (base % contract::kPageSize != 0) return BaseFit::notPageAligned;
    if (base + size > contract::kHostMemoryBase) return BaseFit::reachesHostMemory;
    return BaseFit::fits;
}

// Maps the PE section flags onto Access bits; a section with none of the three gives Access::none.
contract::Access sectionAccess(std::uint32_t characteristics) {
    contract::Access access = contract::Access::none;
    if (characteristics & pe::kSectionRead) access = access | contract::Access::read;
    if (characteristics & pe::kSectionWrite) access = access | contract::Access::write;
    if (characteristics & pe::kSectionExecute) access = access | contract::Access::execute;
    return access;
}

class Placer {
  public:
    Placer(const pe::Image& image, PlacedImage& placed) : image_(image), placed_(placed) {}

    // Prefixes every failure with the image's file name.
    std::string message(const std::string& detail) const {
        return image_.fileName() + ": " + detail;
    }

    // Whether the base suits the machine; whether the image can move there, Image::map says.
    Result<void> checkBase(std::uint32_t base) const {
        const std::uint32_t size = image_.optionalHeader().sizeOfImage;
        switch (baseFit(base, size)) {
            case BaseFit::fits:
                return {};
            case BaseFit::notPageAligned:
                return fail(message("load base " + hex(base) + " is not page aligned"));
            case BaseFit::reachesHostMemory:
                return fail(message("image at " + hex(base) + " of " + hex(size) +
                                    " bytes reaches into the host's memory at " +
                                    hex(contract::kHostMemoryBase)));
        }
        return {};
    }

    // Both results depend on placed_.base, so this runs only after placeImage has set the base.
    void findPages() {
        placed_.pages = pageRunsOf(image_, placed_.base);
        placed_.bounds = imageBounds(image_, placed_.base);
    }

    // Every import's word. Where the host links them, the libraries the module imports are
    // placed above it and everything is linked (linked_libraries.h).
    Result<void> linkImports(ImportLinking linking) {
        // Host linking hands the whole job, including the libraries found above the module, to
        // linkLibraries and returns its result unchanged.
        if (linking == ImportLinking::byTheHost) {
            auto libraries = findLibraries(image_);
            if (!libraries) return passOn(libraries);
            return linkLibraries(image_, *libraries, placed_);
        }
        auto imports = image_.imports();
        if (!imports) return passOn(imports);
        for (const pe::ImportedDll& dll : *imports) {
            for (const pe::ImportedFunction& function : dll.functions) {
                // Loader linking only records the absolute address of each import word (base + IAT
                // RVA), leaving the words for the system loader to fill.
                placed_.importSlots.push_back(placed_.base + function.iatRva);
            }
        }
        // No libraries are placed on this path, so the span of all code ends with the module's own
        // image.
        placed_.end = placed_.base + image_.optionalHeader().sizeOfImage;
        return {};
    }

    // Reads a little-endian word of the placed bytes at an absolute address. With base 0x400000
    // and 0x1000 bytes, address 0x400FFE gives offset 0xFFE, and 0xFFE + 4 passes the size, so it
    // fails. The address < base test catches the wrapped subtraction.
    Result<std::uint32_t> wordAt(std::uint32_t address) const {
        const std::uint64_t offset = std::uint64_t{address} - placed_.base;
        if (address < placed_.base || offset + 4 > placed_.bytes.size()) {
            return fail("outside the image");
        }
        std::uint32_t word = 0;
        std::memcpy(&word, placed_.bytes.data() + offset, 4);
        return word;
    }

    Result<void> findExports() {
        auto exports = image_.exports();
        if (!exports) return passOn(exports);
        // A missing export directory counts as a failure here, because Linkage must be exported.
        if (!exports->has_value()) return fail(message("exports nothing: no Linkage record"));
        for (const pe::Export& symbol : (*exports)->exports) {
            // The addresses start at 0 and are set only by a matching name, so 0 afterwards means
            // not exported. If a name repeats, its last export wins.
            if (symbol.name == "Linkage") placed_.linkage = placed_.base + symbol.rva;
            if (symbol.name == "ImportTable") placed_.importTable = placed_.base + symbol.rva;
        }
        if (placed_.linkage == 0) return fail(message("does not export Linkage"));
        if (placed_.importTable == 0) return fail(message("does not export ImportTable"));

        // The entry for the panel services, in a list ended by an all-zero pair.
        for (std::uint32_t i = 0; i < kMaxImportEntries; ++i) {
            const std::uint32_t entry = placed_.importTable + i * kImportEntrySize;
            auto serviceId = wordAt(entry);
            auto pointer = wordAt(entry + kImportServicePointer);
            if (!serviceId || !pointer) {
                return fail(message("ImportTable entry " + std::to_string(i) + " at " + hex(entry) +
                                    " lies outside the image"));
            }
            // servicesEntry is the address of the pointer word inside the entry, not the entry's
            // start.
            if (*serviceId == kPanelServicesId) {
                placed_.servicesEntry = entry + kImportServicePointer;
                return {};
            }
            // The terminator is checked after the services test, so only a zero pair before any
            // services entry leads to the failure below.
            if (*serviceId == 0 && *pointer == 0) break;
        }
        return fail(message("ImportTable has no entry for the panel services (0x0F)"));
    }

  private:
    const pe::Image& image_;
    PlacedImage& placed_;
};

}  // namespace

const ProvidedFunction* hostFunction(std::string_view dll, const pe::ImportedFunction& function,
                                     bool ownLibrary) {
    // An import by ordinal has no name and is never served by the host.
    if (!function.name) return nullptr;
    for (const ProvidedFunction& provided : kProvidedFunctions) {
        if (lowerCase(std::string(provided.dll)) == lowerCase(std::string(dll)) &&
            provided.name == *function.name && (ownLibrary || !provided.toOwnLibrariesOnly)) {
            return &provided;
        }
    }
    return nullptr;
}

bool hostProvides(std::string_view dll, const pe::ImportedFunction& function,
                  const std::filesystem::path& moduleFolder) {
    // When one of the host's own libraries has this name, its answer is final, even if the host
    // table or a companion could serve the function.
    if (libraries::ownLibrary(dll) != nullptr) return libraries::ownLibraryProvides(dll, function);
    if (hostFunction(dll, function, false) != nullptr) return true;
    // Companion DLLs are consulted only when a module folder is given.
    return !moduleFolder.empty() && companionProvides(moduleFolder, dll, function);
}

std::vector<PageRun> pageRunsOf(const pe::Image& image, std::uint32_t base) {
    // Rounds SizeOfImage up to whole pages, so an image of 2.5 pages takes 3.
    const auto pages = static_cast<std::uint32_t>(
        (std::uint64_t{image.optionalHeader().sizeOfImage} + contract::kPageSize - 1) /
        contract::kPageSize);
    // Every page starts read-only, which leaves the headers and any page outside a section
    // read-only.
    std::vector<contract::Access> access(pages, contract::Access::read);
    for (const pe::Section& section : image.sections()) {
        const std::uint64_t first = section.virtualAddress / contract::kPageSize;
        const std::uint64_t last = (std::uint64_t{section.virtualAddress} +
                                    section.virtualExtent() + contract::kPageSize - 1) /
                                   contract::kPageSize;
        // Permissions are ORed, so a page shared by a readable and an executable section gets
        // both. Pages a section claims beyond SizeOfImage are ignored.
        for (std::uint64_t page = first; page < last && page < pages; ++page) {
            access[page] = access[page] | sectionAccess(section.characteristics);
        }
    }
    // Each run of pages with the same permissions is one PageRun: sections bound the runs, so
    // they are few even for a large image.
    std::vector<PageRun> runs;
    // Scans runs of equal access. For example, access read, read, read|execute gives two runs: two
    // pages at base, then one page at base plus two pages.
    for (std::uint32_t first = 0; first < pages;) {
        std::uint32_t past = first + 1;
        while (past < pages && access[past] == access[first]) ++past;
        runs.push_back({base + first * contract::kPageSize, (past - first) * contract::kPageSize,
                        access[first]});
        first = past;
    }
    return runs;
}

std::vector<PlacedWrite> PlacedImage::writes() const {
    // Each PlacedWrite's span borrows this object's vectors, so the result is valid only while
    // this PlacedImage lives and those vectors are unchanged.
    std::vector<PlacedWrite> all{{base, bytes}};
    for (const auto* placed : {&libraries, &process}) {
        for (const PlacedBytes& each : *placed) all.push_back({each.address, each.bytes});
    }
    return all;
}

std::vector<std::uint32_t> PlacedImage::slotsOf(contract::HostFunction function) const {
    std::vector<std::uint32_t> slots;
    for (const contract::HostFunctionSlot& slot : hostSlots) {
        // Collects all slots served by one function, in hostSlots order; the result is empty when
        // none are.
        if (slot.function == function) slots.push_back(slot.slot);
    }
    return slots;
}

records::ImageBounds imageBounds(const pe::Image& image, std::uint32_t base) {
    records::ImageBounds bounds{
        .base = base, .size = image.optionalHeader().sizeOfImage, .code = {}};
    for (const pe::Section& section : image.sections()) {
        // Only executable sections become code ranges, each as [start, end) at the given base.
        if (section.characteristics & pe::kSectionExecute) {
            bounds.code.emplace_back(base + section.virtualAddress,
                                     base + section.virtualAddress + section.virtualExtent());
        }
    }
    return bounds;
}

records::MemoryReader PlacedImage::reader() const {
    return records::imageReader(bytes, base);
}

Result<std::uint32_t> footprint(const pe::Image& image) {
    auto libraries = findLibraries(image);
    if (!libraries) return passOn(libraries);
    std::uint32_t end = image.optionalHeader().sizeOfImage;
    // Lays the libraries out as if the module sat at 0, each at nextLibraryBase after the previous
    // end. The running total is therefore both a byte count and the end address for base 0, which
    // is checked against the host's memory.
    for (const FoundLibrary& library : *libraries) {
        const std::uint64_t next =
            std::uint64_t{nextLibraryBase(0, end)} + library.image->optionalHeader().sizeOfImage;
        if (next > contract::kHostMemoryBase) {
            return fail(image.fileName() + ": it and the libraries it imports take more than " +
                        hex(contract::kHostMemoryBase) + " bytes");
        }
        end = static_cast<std::uint32_t>(next);
    }
    return end;
}

Result<std::vector<std::uint32_t>> candidateBases(const pe::Image& image, std::uint32_t extent) {
    constexpr std::uint32_t kFirstOther = 0x1000'0000;
    constexpr std::uint32_t kOtherStep = 0x0100'0000;
    const std::uint32_t preferred = image.optionalHeader().imageBase;
    // With the default extent of 0, max falls back to SizeOfImage; a footprint larger than the
    // image widens every fit check.
    const std::uint64_t size = std::max(extent, image.optionalHeader().sizeOfImage);
    const BaseFit preferredFit = baseFit(preferred, size);
    // The PE reader moves an image only when its relocations are not stripped.
    const bool movable = !(image.fileHeader().characteristics & pe::kFileRelocsStripped);

    std::vector<std::uint32_t> candidates;
    // The preferred base comes first when it fits, even for an image whose relocations are
    // stripped.
    if (preferredFit == BaseFit::fits) candidates.push_back(preferred);
    if (movable) {
        // Steps up by 16 MiB and stops at the first base that fails baseFit, and the preferred
        // base is not repeated.
        for (std::uint32_t other = kFirstOther; baseFit(other, size) == BaseFit::fits;
             other += kOtherStep) {
            if (other != preferred) candidates.push_back(other);
        }
    }
    if (!candidates.empty()) return candidates;

    const std::string file = image.fileName() + ": ";
    // With no candidates and no relocations, the preferred base must have failed, so any failure
    // other than misalignment is the reach into host memory.
    if (!movable) {
        const std::string why =
            preferredFit == BaseFit::notPageAligned
                ? "its preferred base " + hex(preferred) + " is not page aligned"
                : "an image of " + hex(static_cast<std::uint32_t>(size)) +
                      " bytes at its preferred base " + hex(preferred) +
                      " reaches into the host's memory at " + hex(contract::kHostMemoryBase);
        return fail(file + why + ", and it has no base relocations to load it elsewhere");
    }
    return fail(file + "no base from " + hex(kFirstOther) + " up holds its " +
                hex(static_cast<std::uint32_t>(size)) + " bytes below the host's memory at " +
                hex(contract::kHostMemoryBase));
}

Result<PlacedImage> placeImage(const pe::Image& image, std::uint32_t base, ImportLinking linking) {
    PlacedImage placed;
    Placer placer(image, placed);
    // The base is checked before mapping, so a bad base fails with the host's own message.
    if (auto checked = placer.checkBase(base); !checked) return passOn(checked);
    auto bytes = image.map(base);
    if (!bytes) return passOn(bytes);
    placed.base = base;
    placed.bytes = std::move(*bytes);
    placer.findPages();
    // Linking precedes findExports, which reads words from placed.bytes through wordAt.
    if (auto linked = placer.linkImports(linking); !linked) return passOn(linked);
    if (auto found = placer.findExports(); !found) return passOn(found);
    return placed;
}

}  // namespace gaugehost::panel
