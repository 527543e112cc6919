/*
 * Finds the libraries a module imports, then places and binds them beside the module in emulated
 * memory. findLibraries walks the imports depth first. It takes built-in libraries first, skips
 * DLLs the host serves itself, and loads the rest from the module's folder, so every library is
 * listed after the libraries it imports. linkLibraries passes that list to a Linker, which maps
 * each library at a 64 KiB-aligned base after the module and indexes its exports. The Linker then
 * fills every import slot or records a host function for it, and fails with one message naming all
 * unresolved imports. When libraries are present it also lays out the thread block, the loader
 * record, thread-local data and the start calls, all inside the caller's PlacedImage.
 */
#include "panel/linked_libraries.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "common/hex.h"
#include "common/little_endian.h"
#include "common/lower_case.h"
#include "common/printable.h"
#include "contract/host_memory.h"
#include "libraries/own_libraries.h"
#include "panel/provided_imports.h"

namespace gaugehost::panel {

namespace {

namespace fs = std::filesystem;
using contract::HostFunctionSlot;

// The most libraries one module brings, its companions and ours together.
constexpr std::size_t kMaxLibraries = 16;
constexpr std::uint32_t kLibraryAlignment = 0x10000;  // as Windows places a library
// Bounds the callback-list walk, so a list with no zero terminator inside the image fails instead
// of running on.
constexpr std::size_t kMaxTlsCallbacks = 64;
// Index 9 of the PE data directories is the TLS directory.
constexpr unsigned kTlsDirectory = 9;
// The 32-bit TLS directory holds six 4-byte words: data start, data end, index address, callback
// list, zero-fill size and characteristics.
constexpr std::uint32_t kTlsDirectorySize = 24;
constexpr std::size_t kNamedMissing = 3;

std::uint32_t alignUp(std::uint64_t value, std::uint32_t alignment) {
    // Computes in 64 bits so a value near 2^32 does not wrap before the division. For example,
    // 0x12345 aligned to 0x10000 gives 0x20000.
    return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

// Whether the host serves functions of `dll` itself (USER32, GAUGEHOST).
bool servedByHost(const std::string& dll) {
    return std::ranges::any_of(kProvidedFunctions, [&](const ProvidedFunction& provided) {
        // Compares against the lowercased provided name, so `dll` must already be in lower case.
        return lowerCase(std::string(provided.dll)) == dll;
    });
}

// The files in the module's folder by their names in lower case, as the loader matches them.
std::map<std::string, fs::path> folderFiles(const pe::Image& image) {
    std::map<std::string, fs::path> files;
    const fs::path folder = fs::path(image.fileName()).parent_path();
    std::error_code error;
    const fs::path where = folder.empty() ? fs::path(".") : folder;
    // The error_code form never throws; an unreadable folder gives fewer or no entries. Two names
    // that differ only in case keep whichever the iterator reaches last.
    for (const auto& entry : fs::directory_iterator(where, error)) {
        if (entry.is_regular_file(error)) {
            files[lowerCase(entry.path().filename().string())] = entry.path();
        }
    }
    return files;
}

// One image as it is linked: placed bytes at a base, named for messages.
struct LinkedImage {
    std::string name;
    const pe::Image* image;
    std::uint32_t base;
    // Points at the placed bytes, where import slots and the TLS index are written.
    std::vector<std::uint8_t>* bytes;
    // Set for the built-in libraries from libraries::ownLibrary.
    bool own;
};

// A library's exports by name and by ordinal, forwarded ones left out, as RVAs from `base`
// (where the library is placed; 0 where it is not).
struct ExportIndex {
    std::uint32_t base = 0;
    std::map<std::string, std::uint32_t, std::less<>> byName;
    std::map<std::uint32_t, std::uint32_t> byOrdinal;
};

Result<ExportIndex> indexExports(const pe::Image& image) {
    ExportIndex index;
    auto exports = image.exports();
    if (!exports) return passOn(exports);
    // An image with no export directory gives an empty index, so none of its imports resolve here.
    if (!exports->has_value()) return index;
    for (const pe::Export& symbol : (*exports)->exports) {
        // Forwarded exports are never resolved through this library. Their importers fall through
        // to the host functions or to the missing list.
        if (symbol.forwarder) continue;
        if (symbol.name) index.byName.emplace(*symbol.name, symbol.rva);
        // Unnamed exports are reachable only by ordinal. On a duplicate key, emplace keeps the
        // first entry.
        index.byOrdinal.emplace(symbol.ordinal, symbol.rva);
    }
    return index;
}

// "imports KERNEL32.dll!X, which ..." or "imports 5 functions ...: a, b, c and 2 more".
std::string missingMessage(const std::vector<std::string>& missing) {
    std::string named;
    for (std::size_t i = 0; i < std::min(missing.size(), kNamedMissing); ++i) {
        named += (i == 0 ? "" : ", ") + missing[i];
    }
    // Called only with a non-empty list. Beyond kNamedMissing names, only a count is given.
    if (missing.size() > kNamedMissing) {
        named += " and " + std::to_string(missing.size() - kNamedMissing) + " more";
    }
    return missing.size() == 1 ? "imports " + named + ", which this host does not provide"
                               : "imports " + std::to_string(missing.size()) +
                                     " functions this host does not provide: " + named;
}

class Linker {
  public:
    Linker(const pe::Image& module, const std::vector<FoundLibrary>& libraries, PlacedImage& placed)
        : module_(module), libraries_(libraries), placed_(placed) {}

    Result<void> link() {
        // Every library must be placed and indexed before any import is resolved. All images are
        // linked before failing, so the message lists every missing import at once.
        if (auto placedAll = placeLibraries(); !placedAll) return placedAll;
        for (const LinkedImage& linked : images_) {
            if (auto done = linkImports(linked); !done) return done;
        }
        if (!missing_.empty()) return fail(module_.fileName() + ": " + missingMessage(missing_));
        // With no libraries, the process records are not laid out.
        if (libraries_.empty()) return {};
        return layOutProcess();
    }

  private:
    Result<void> placeLibraries() {
        // The module is always images_[0]; layOutProcess relies on that position to run it last.
        images_.push_back({std::string(fs::path(module_.fileName()).filename().string()), &module_,
                           placed_.base, &placed_.bytes, false});
        // For example, a module at 0x10000000 with sizeOfImage 0x23000 puts the first library at
        // 0x10030000.
        std::uint32_t next = nextLibraryBase(placed_.base, module_.optionalHeader().sizeOfImage);
        placed_.end = placed_.base + module_.optionalHeader().sizeOfImage;
        placed_.libraries.reserve(libraries_.size());
        for (const FoundLibrary& library : libraries_) {
            const std::uint32_t size = library.image->optionalHeader().sizeOfImage;
            // Compared in 64 bits so that a base near 2^32 plus the image size cannot wrap and
            // slip past the check.
            if (std::uint64_t{next} + size > contract::kHostMemoryBase) {
                return fail(module_.fileName() + ": " + library.name + " of " + hex(size) +
                            " bytes does not fit at " + hex(next) +
                            ", below the host's memory at " + hex(contract::kHostMemoryBase));
            }
            auto bytes = library.image->map(next);
            if (!bytes) return passOn(bytes);
            placed_.libraries.push_back({library.name, next, std::move(*bytes)});
            std::ranges::copy(pageRunsOf(*library.image, next), std::back_inserter(placed_.pages));
            // placed_.end is the unaligned end of the last image placed.
            placed_.end = next + size;
            next = nextLibraryBase(next, size);
        }
        // Runs only after every push_back, so the pointers into placed_.libraries stay valid; the
        // reserve above also prevents reallocation.
        for (std::size_t i = 0; i < libraries_.size(); ++i) {
            images_.push_back({libraries_[i].name, libraries_[i].image.get(),
                               placed_.libraries[i].address, &placed_.libraries[i].bytes,
                               libraries_[i].own});
            auto index = indexExports(*libraries_[i].image);
            if (!index) return passOn(index);
            index->base = placed_.libraries[i].address;
            exports_.emplace(libraries_[i].name, std::move(*index));
        }
        return {};
    }

    // The address `function` of `dll` has among the libraries, if one exports it.
    std::optional<std::uint32_t> libraryAddress(const std::string& dll,
                                                const pe::ImportedFunction& function) const {
        // Keys are the lowercased names from findLibraries, so `dll` must be in lower case. A
        // named import is looked up only by name, with no fallback to its ordinal.
        const auto library = exports_.find(dll);
        if (library == exports_.end()) return std::nullopt;
        const ExportIndex& index = library->second;
        if (function.name) {
            const auto found = index.byName.find(*function.name);
            if (found != index.byName.end()) return index.base + found->second;
        } else if (function.ordinal) {
            const auto found = index.byOrdinal.find(*function.ordinal);
            if (found != index.byOrdinal.end()) return index.base + found->second;
        }
        return std::nullopt;
    }

    Result<void> linkImports(const LinkedImage& linked) {
        auto imports = linked.image->imports();
        if (!imports) return passOn(imports);
        const bool isModule = linked.image == &module_;
        for (const pe::ImportedDll& dll : *imports) {
            const std::string name = lowerCase(dll.name);
            for (const pe::ImportedFunction& function : dll.functions) {
                // The absolute address of the import slot. Only the module's slots are collected
                // in importSlots.
                const std::uint32_t slot = linked.base + function.iatRva;
                if (isModule) placed_.importSlots.push_back(slot);
                if (const auto address = libraryAddress(name, function)) {
                    // Stores the resolved address in the importer's own bytes at the slot's RVA.
                    putLe32(*linked.bytes, function.iatRva, *address);
                } else if (const ProvidedFunction* host =
                               exports_.contains(name)
                                   ? nullptr
                                   : hostFunction(dll.name, function, linked.own)) {
                    placed_.hostSlots.push_back({host->function, slot});
                } else {
                    missing_.push_back(
                        printable(dll.name) + "!" +
                        printable(function.name ? *function.name
                                                : "ordinal " + std::to_string(*function.ordinal)) +
                        (isModule ? "" : " (for " + linked.name + ")"));
                }
            }
        }
        return {};
    }

    // The thread block, the loader record and each image's thread-local data; the routines
    // the loader calls before the module's entry.
    Result<void> layOutProcess() {
        std::vector<std::uint8_t> region(kProcessRegionSize, 0);
        const auto put = [&](std::uint32_t address, std::uint32_t value) {
            // Translates an absolute address into an offset in the zero-filled region. Fields left
            // unset stay zero, and so do name terminators.
            putLe32(region, address - kProcessRegionBase, value);
        };
        // 0xFFFFFFFF is the Windows end-of-chain marker for the exception handler list.
        put(kThreadBlock + kThreadExceptionList, 0xFFFF'FFFF);
        put(kThreadBlock + kThreadStackBase, contract::kStackTop);
        put(kThreadBlock + kThreadStackLimit, contract::kStackBase);
        put(kThreadBlock + kThreadSelf, kThreadBlock);
        put(kThreadBlock + kThreadProcessId, kProcessIdValue);
        put(kThreadBlock + kThreadId, kThreadIdValue);
        put(kThreadBlock + kThreadTlsPointer, kTlsArray);
        put(kThreadBlock + kThreadProcessBlock, kLoaderRecord);

        put(kLoaderRecord + kLoaderHeapBase, kProcessHeapBase);
        put(kLoaderRecord + kLoaderHeapSize, kProcessHeapSize);
        // The count includes the module as well as every library.
        put(kLoaderRecord + kLoaderImageCount, static_cast<std::uint32_t>(images_.size()));
        for (std::size_t i = 0; i < images_.size(); ++i) {
            const std::uint32_t entry = kLoaderRecord + kLoaderImages +
                                        static_cast<std::uint32_t>(i) * kLoaderImageEntrySize;
            put(entry + kLoaderImageBase, images_[i].base);
            put(entry + kLoaderImageSize, images_[i].image->optionalHeader().sizeOfImage);
            const std::string name = lowerCase(images_[i].name);
            // A name needs room for its terminating zero, so its length must be below
            // kLoaderImageNameSize.
            if (name.size() >= kLoaderImageNameSize) {
                return fail(module_.fileName() + ": the name " + printable(name) +
                            " is longer than the loader record holds (" +
                            std::to_string(kLoaderImageNameSize - 1) + " bytes)");
            }
            std::ranges::copy(name,
                              region.begin() + (entry + kLoaderImageName - kProcessRegionBase));
        }

        // The data cursor and the TLS index are shared across images, so each image's block
        // follows the previous one and receives the next slot.
        std::uint32_t tlsData = kTlsData;
        std::uint32_t tlsIndex = 0;
        // Libraries first, in the order they are initialised; the module last.
        std::vector<const LinkedImage*> order;
        // findLibraries lists each library after its dependencies, so this order initialises
        // dependencies first.
        for (std::size_t i = 1; i < images_.size(); ++i) order.push_back(&images_[i]);
        order.push_back(&images_[0]);
        for (const LinkedImage* linked : order) {
            std::vector<std::uint32_t> callbacks;
            if (auto data = threadLocalData(*linked, region, tlsData, tlsIndex, callbacks); !data) {
                return data;
            }
            for (std::size_t i = 0; i < callbacks.size(); ++i) {
                placed_.startCalls.push_back(
                    {"TLS callback " + std::to_string(i) + " of " + linked->name, callbacks[i],
                     linked->base, false});
            }
            const std::uint32_t entry = linked->image->optionalHeader().addressOfEntryPoint;
            // The module's own entry routine is never added here. Libraries with an entry point of
            // 0 have none to call.
            if (linked->image != &module_ && entry != 0) {
                placed_.startCalls.push_back(
                    {"entry routine of " + linked->name, linked->base + entry, linked->base, true});
            }
        }

        placed_.process.push_back({"process records", kProcessRegionBase, std::move(region)});
        placed_.pages.push_back({kProcessRegionBase, kProcessRegionSize, contract::kReadWrite});
        placed_.pages.push_back({kProcessHeapBase, kProcessHeapSize, contract::kReadWrite});
        placed_.threadBlock = kThreadBlock;
        return {};
    }

    // The image's TLS directory, if any: its template copied into a block of the process
    // region, its index stored where the image asks, and its callbacks.
    Result<void> threadLocalData(const LinkedImage& linked, std::vector<std::uint8_t>& region,
                                 std::uint32_t& next, std::uint32_t& index,
                                 std::vector<std::uint32_t>& callbacks) {
        const pe::DataDirectory directory = linked.image->directory(kTlsDirectory);
        // A missing TLS directory is not an error; the image adds no data, index or callbacks.
        if (directory.rva == 0 || directory.size == 0) return {};
        const std::vector<std::uint8_t>& bytes = *linked.bytes;
        const std::string what = linked.name + ": TLS directory: ";
        const auto inImage = [&](std::uint32_t address, std::uint64_t size) {
            // TLS directory fields are absolute addresses, so each one is checked against the
            // image's base and its placed size.
            return address >= linked.base && address - linked.base + size <= bytes.size();
        };
        // Checked in 64 bits, so an RVA near 2^32 cannot wrap past the size.
        if (std::uint64_t{directory.rva} + kTlsDirectorySize > bytes.size()) {
            return fail(what + "at " + hex(directory.rva) + " lies outside the image");
        }
        const std::uint32_t start = le32(bytes, directory.rva);
        const std::uint32_t end = le32(bytes, directory.rva + 4);
        const std::uint32_t indexAddress = le32(bytes, directory.rva + 8);
        const std::uint32_t callbackList = le32(bytes, directory.rva + 12);
        const std::uint32_t zeroFill = le32(bytes, directory.rva + 16);
        // end < start is tested first, so end - start never wraps in the range check.
        if (end < start || !inImage(start, end - start) || !inImage(indexAddress, 4)) {
            return fail(what + "its data " + hex(start) + ".." + hex(end) + " or index at " +
                        hex(indexAddress) + " lies outside the image");
        }
        // The zero-fill part needs no copy because the region is already zeroed.
        const std::uint64_t size = std::uint64_t{end - start} + zeroFill;
        const std::uint32_t block = alignUp(next, 8);
        // Fails when every TLS array slot is taken or when the 8-byte-aligned block would pass
        // kTlsDataEnd.
        if (index == kMaxTlsImages || block + size > kTlsDataEnd) {
            return fail(what + "its " + std::to_string(size) +
                        " bytes of thread-local data do not fit the host's " +
                        std::to_string(kTlsDataEnd - kTlsData) + " bytes for all images");
        }
        std::copy(bytes.begin() + (start - linked.base), bytes.begin() + (end - linked.base),
                  region.begin() + (block - kProcessRegionBase));
        // The TLS array slot for this index points at the image's block, and the image's index
        // variable receives the index.
        putLe32(region, kTlsArray + 4 * index - kProcessRegionBase, block);
        putLe32(*linked.bytes, indexAddress - linked.base, index);
        next = block + static_cast<std::uint32_t>(size);
        ++index;

        if (callbackList == 0) return {};
        // Walks a zero-terminated list of callback addresses. Each 4-byte entry must lie inside
        // the image.
        for (std::uint32_t at = callbackList;; at += 4) {
            if (!inImage(at, 4)) {
                return fail(what + "its callback list at " + hex(callbackList) +
                            " runs outside the image");
            }
            const std::uint32_t callback = le32(bytes, at - linked.base);
            if (callback == 0) break;
            if (callbacks.size() == kMaxTlsCallbacks) {
                return fail(what + "lists more than " + std::to_string(kMaxTlsCallbacks) +
                            " callbacks");
            }
            callbacks.push_back(callback);
        }
        return {};
    }

    const pe::Image& module_;
    const std::vector<FoundLibrary>& libraries_;
    PlacedImage& placed_;
    std::vector<LinkedImage> images_;  // the module, then the libraries in order
    std::map<std::string, ExportIndex, std::less<>> exports_;
    std::vector<std::string> missing_;
};

}  // namespace

bool companionProvides(const fs::path& folder, std::string_view dll,
                       const pe::ImportedFunction& function) {
    std::error_code error;
    const std::string wanted = lowerCase(std::string(dll));
    // Only the first file whose lowercased name matches is checked. A folder that cannot be read,
    // an image that fails to load and an export table that fails to index all give false.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (lowerCase(entry.path().filename().string()) != wanted) continue;
        auto image = pe::Image::load(entry.path());
        if (!image) return false;
        auto index = indexExports(*image);
        if (!index) return false;
        return function.name ? index->byName.contains(*function.name)
                             : function.ordinal && index->byOrdinal.contains(*function.ordinal);
    }
    return false;
}

std::uint32_t nextLibraryBase(std::uint32_t base, std::uint32_t size) {
    // The size is rounded up to 64 KiB. For example, a library at 0x10030000 of 0x8000 bytes puts
    // the next one at 0x10040000.
    return base + alignUp(size, kLibraryAlignment);
}

Result<std::vector<FoundLibrary>> findLibraries(const pe::Image& image) {
    std::vector<FoundLibrary> ordered;
    // Seeded with the module's own file name, so an import of itself is skipped.
    std::set<std::string> seen{lowerCase(fs::path(image.fileName()).filename().string())};
    std::optional<std::map<std::string, fs::path>> files;
    std::function<Result<void>(const pe::Image&)> visit =
        [&](const pe::Image& importer) -> Result<void> {
        auto imports = importer.imports();
        if (!imports) return passOn(imports);
        for (const pe::ImportedDll& dll : *imports) {
            const std::string name = lowerCase(dll.name);
            if (seen.contains(name)) continue;
            std::shared_ptr<const pe::Image> library;
            bool own = false;
            if (const pe::Image* ours = libraries::ownLibrary(name)) {
                // Uses the aliasing constructor with an empty owner, so the pointer never frees
                // the built-in image.
                library = std::shared_ptr<const pe::Image>(std::shared_ptr<void>(), ours);
                own = true;
            } else if (servedByHost(name)) {
                continue;
            } else {
                // The folder is scanned once, the first time a library must come from it.
                if (!files) files = folderFiles(image);
                const auto file = files->find(name);
                // An unfound name is not added to `seen`, so later importers of it are checked
                // again.
                if (file == files->end()) continue;  // named among the missing when linked
                auto loaded = pe::Image::load(file->second);
                if (!loaded) return passOn(loaded);
                library = std::make_shared<const pe::Image>(std::move(*loaded));
            }
            // Marked as seen before the recursion below, so an import cycle stops instead of
            // looping.
            seen.insert(name);
            if (ordered.size() + 1 > kMaxLibraries) {
                return fail(image.fileName() + ": imports more than " +
                            std::to_string(kMaxLibraries) + " libraries");
            }
            if (auto inner = visit(*library); !inner) return inner;
            // Pushed after its own imports are visited, which puts every library after its
            // dependencies.
            ordered.push_back({name, std::move(library), own});
        }
        return {};
    };
    if (auto done = visit(image); !done) return passOn(done);
    return ordered;
}

Result<void> linkLibraries(const pe::Image& module, const std::vector<FoundLibrary>& libraries,
                           PlacedImage& placed) {
    // The Linker lives only for this call. On failure, `placed` may already hold part of the work.
    return Linker(module, libraries, placed).link();
}

}  // namespace gaugehost::panel
