/*
 * Loads a gauge module through the Windows runner and checks the result against the host's own
 * placement. WindowsModule::load constructs the module, runs start and then, if asked, the entry
 * routine. start places the image at the first candidate base, launches the runner, collects the
 * DLLs shipped beside the module, and has the loader load the file with its entry point cleared.
 * It then re-places the image where the loader put it, if that differs, and keeps what
 * mappingDifferences finds between the two.
 */
#include "windows/windows_module.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <set>

#include "common/hex.h"
#include "common/little_endian.h"
#include "common/lower_case.h"
#include "pe/header_layout.h"
#include "windows/wine_box.h"

namespace gaugehost::windows {

using namespace contract;

namespace {

// Wine loading a module, its runtime's DLLs beside it, under QEMU on a busy machine.
constexpr std::chrono::milliseconds kLoadTimeout{20000};

// Where a header field lies in the file, and so in the image, whose headers are mapped as they
// are in the file.
std::uint32_t optionalHeaderField(const pe::Image& image,
                                  std::uint32_t pe::OptionalHeader::*member) {
    return image.optionalHeaderOffset() +
           pe::layout::fieldOf(pe::layout::kOptionalHeader, member).offset;
}

// Each page's permissions, from runs that cover [base, base + size).
template <class Run, class AccessOf>
std::vector<std::uint8_t> pageAccess(std::uint32_t base, std::uint32_t size,
                                     std::span<const Run> runs, AccessOf accessOf) {
    // Makes one entry per page, rounded up, so a size of two and a half pages gives three. Pages
    // that no run covers stay 0, and where runs overlap, the later run wins.
    std::vector<std::uint8_t> pages((size + kPageSize - 1) / kPageSize, 0);
    for (const Run& run : runs) {
        for (std::uint32_t at = run.address; at < run.address + run.size; at += kPageSize) {
            if (at >= base && at - base < size) pages[(at - base) / kPageSize] = accessOf(run);
        }
    }
    return pages;
}

constexpr unsigned kTlsDirectory = 9;

}  // namespace

std::vector<std::uint8_t> fileWithoutEntryRoutine(const pe::Image& image) {
    std::vector<std::uint8_t> file(image.fileBytes().begin(), image.fileBytes().end());
    // Only the copy changes: the 32-bit entry-point field in the optional header becomes zero,
    // which the loader takes to mean there is no entry routine.
    putLe32(file, optionalHeaderField(image, &pe::OptionalHeader::addressOfEntryPoint), 0);
    return file;
}

Result<std::vector<NamedFile>> companionFiles(const pe::Image& image) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(image.fileName()).parent_path();
    std::error_code error;
    // A module with no folder, or whose folder is not a directory, ships no companions; this is
    // not a failure.
    if (folder.empty() || !fs::is_directory(folder, error)) return std::vector<NamedFile>{};
    // The folder's files by their names in lower case, as the loader matches them.
    std::map<std::string, fs::path> files;
    // Where two files differ only in case, one of them is kept; a folder that cannot be listed
    // yields none.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error))
            files[lowerCase(entry.path().filename().string())] = entry;
    }
    std::vector<NamedFile> found;
    std::vector<std::string> wanted;
    const auto want = [&](const pe::Image& importer) -> Result<void> {
        auto imports = importer.imports();
        if (!imports) return passOn(imports);
        for (const pe::ImportedDll& dll : *imports) wanted.push_back(lowerCase(dll.name));
        return {};
    };
    if (auto listed = want(image); !listed) return passOn(listed);
    // The module's own name starts out marked as seen, so a DLL that imports it back does not ship
    // it a second time.
    std::set<std::string> seen{lowerCase(fs::path(image.fileName()).filename().string())};
    // Walks depth-first over a stack of lowercase import names; each companion that is read adds
    // its own imports to the stack.
    while (!wanted.empty()) {
        const std::string name = wanted.back();
        wanted.pop_back();
        const auto file = files.find(name);
        // Names not in the folder, such as system DLLs, are left to the loader, and a name is
        // marked as seen only once its file is found.
        if (file == files.end() || !seen.insert(name).second) continue;
        // Checked before another file is read, so the (kMaxCompanionFiles + 1)th distinct DLL from
        // the folder fails the load.
        if (found.size() == kMaxCompanionFiles) {
            return fail(image.fileName() + ": imports more than " +
                        std::to_string(kMaxCompanionFiles) + " DLLs from its folder");
        }
        auto companion = pe::Image::load(file->second);
        if (!companion) return passOn(companion);
        if (auto listed = want(*companion); !listed) return passOn(listed);
        found.push_back({file->second.filename().string(),
                         {companion->fileBytes().begin(), companion->fileBytes().end()}});
    }
    return found;
}

std::vector<std::string> mappingDifferences(const pe::Image& image,
                                            const panel::PlacedImage& placed,
                                            std::uint32_t preferredBase,
                                            const LoadedLibrary& loaded) {
    std::vector<std::string> differences;
    // A base mismatch is reported, but bytes are still compared by their offset from each image's
    // own base.
    if (loaded.base != preferredBase) {
        differences.push_back("the loader mapped the image at " + hex(loaded.base) +
                              ", where the host places it at " + hex(preferredBase));
    }
    // With different lengths the offsets would not line up, so nothing more is compared.
    if (loaded.image.size() != placed.bytes.size()) {
        differences.push_back("the loader's image is " + std::to_string(loaded.image.size()) +
                              " bytes long, the host's " + std::to_string(placed.bytes.size()));
        return differences;
    }
    // The words the loader is free to write.
    std::vector<bool> theLoaders(placed.bytes.size(), false);
    // Excludes the 4-byte word at an image offset, cut short at the image's end.
    const auto mark = [&](std::uint32_t offset) {
        for (std::uint32_t i = 0; i < 4 && offset + i < theLoaders.size(); ++i) {
            theLoaders[offset + i] = true;
        }
    };
    for (const std::uint32_t slot : placed.importSlots) mark(slot - placed.base);
    mark(optionalHeaderField(image, &pe::OptionalHeader::addressOfEntryPoint));
    mark(optionalHeaderField(image, &pe::OptionalHeader::imageBase));
    // The thread-local data's index, which the loader assigns; and where the image has TLS
    // callbacks, which the loader runs (the module's own code), its writable pages.
    const pe::DataDirectory tls = image.directory(kTlsDirectory);
    // In the 32-bit TLS directory, the word at offset 8 is the address of the index slot and the
    // word at 12 is the address of the callback list, so 16 bytes must lie inside the image. The
    // index slot is an address, and it is excluded only when it falls inside the image.
    if (tls.rva != 0 && std::uint64_t{tls.rva} + 16 <= placed.bytes.size()) {
        const std::uint32_t index = le32(placed.bytes, tls.rva + 8);
        if (index >= placed.base && index - placed.base + 4 <= placed.bytes.size()) {
            mark(index - placed.base);
        }
        if (le32(placed.bytes, tls.rva + 12) != 0) {
            for (const panel::PageRun& run : placed.pages) {
                if (!allows(run.access, Access::write)) continue;
                for (std::uint32_t at = run.address - placed.base;
                     at < run.address - placed.base + run.size && at < theLoaders.size(); ++at) {
                    theLoaders[at] = true;
                }
            }
        }
    }
    std::size_t differing = 0;
    std::optional<std::uint32_t> first;
    // Counts the differing bytes not excluded above and keeps the address, in the host's
    // placement, of the first one.
    for (std::size_t i = 0; i < placed.bytes.size(); ++i) {
        if (theLoaders[i] || loaded.image[i] == placed.bytes[i]) continue;
        ++differing;
        if (!first) first = placed.base + static_cast<std::uint32_t>(i);
    }
    if (differing > 0) {
        differences.push_back("the loader's image differs from the host's in " +
                              std::to_string(differing) + (differing == 1 ? " byte" : " bytes") +
                              ", the first at " + hex(*first));
    }
    const auto size = static_cast<std::uint32_t>(placed.bytes.size());
    const auto host = pageAccess<panel::PageRun>(
        placed.base, size, placed.pages,
        [](const panel::PageRun& run) { return static_cast<std::uint8_t>(run.access); });
    // Both page maps are built over the same size, each from its own base, so entry i on either
    // side covers the same offset into the image.
    const auto loaders = pageAccess<PageRunWire>(loaded.base, size, loaded.pages,
                                                 [](const PageRunWire& run) { return run.access; });
    for (std::size_t page = 0; page < host.size(); ++page) {
        if (host[page] == loaders[page]) continue;
        differences.push_back("the loader gave the page at " +
                              hex(placed.base + static_cast<std::uint32_t>(page) * kPageSize) +
                              " " + accessName(static_cast<Access>(loaders[page])) +
                              " where the host gives it " +
                              accessName(static_cast<Access>(host[page])));
    }
    return differences;
}

Result<std::unique_ptr<WindowsModule>> WindowsModule::load(pe::Image image,
                                                           const panel::LoadOptions& options) {
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<WindowsModule> module(new WindowsModule(std::move(image)));
    if (auto started = module->start(options); !started) return passOn(started);
    // The host calls the entry routine itself, and only after the loader has mapped the module.
    if (options.callEntry) {
        if (auto attached = module->attachProcess(); !attached) return passOn(attached);
    }
    return module;
}

Result<void> WindowsModule::start(const panel::LoadOptions& options) {
    if (options.base) {
        return fail(
            message("the Windows engine takes no base: the system's loader maps the "
                    "module where it will"));
    }
    // Refused by the host as on every engine before the loader sees it (but for imports, which
    // the loader links): the first base the placement rule gives, where the loader maps it too
    // when it can.
    auto bases = panel::candidateBases(image());
    if (!bases) return passOn(bases);
    if (auto placed = place(bases->front(), panel::ImportLinking::byTheLoader); !placed) {
        return placed;
    }

    auto launch = runnerLaunch(options.runner);
    if (!launch) return fail(message(launch.error().message), launch.error().cause);
    if (auto started = startRunner(*launch, options.runner.budget); !started) return started;
    engineName_ = windows::engineName(*launch, process()->hello());

    auto companions = companionFiles(image());
    if (!companions) return passOn(companions);
    const LibraryRequest request{
        {std::filesystem::path(fileName()).filename().string(), fileWithoutEntryRoutine(image())},
        std::move(*companions)};
    // The loader's work is Wine's, not the module's: it has the time a runner has to start.
    process()->setBudget({.base = kLoadTimeout, .perCall = {}});
    auto loaded = process()->ask<LoadedLibrary>(frame(MessageKind::loadLibrary, encode(request)),
                                                MessageKind::libraryLoaded, decodeLibraryLoaded);
    process()->setBudget(options.runner.budget);
    if (!loaded) return fail(message(loaded.error().message), loaded.error().cause);
    // Placed again at the loader's base, so the host's copy sits at the same addresses as the
    // loader's image.
    if (loaded->base != bases->front()) {
        if (auto placed = place(loaded->base, panel::ImportLinking::byTheLoader); !placed) {
            return placed;
        }
    }
    // Compared against the first candidate base, so a module the loader moved is reported as
    // moved.
    loaderDifferences_ = mappingDifferences(image(), placed(), bases->front(), *loaded);
    confinement_ = describe(process()->confinement(), false);
    return {};
}

Result<Formatted> WindowsModule::systemFormat(const FormatRequest& request) {
    if (process() == nullptr) return fail(message("the Windows runner has ended"));
    return process()->ask<Formatted>(frame(MessageKind::format, encode(request)),
                                     MessageKind::formatted, decodeFormatted);
}

}  // namespace gaugehost::windows
