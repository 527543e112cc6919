#pragma once
// The libraries a module built with a C runtime imports, as the host gives them on the emulated
// and native engines: ours (KERNEL32.dll, msvcrt.dll) and the companion DLLs beside the module
// in its folder, found, placed above the module, linked to each other and to the host's own
// functions, with the process records (thread block, loader record, thread-local data) they run
// in and the routines the loader calls before the module's entry.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "panel/placed_image.h"
#include "pe/image.h"

namespace gaugehost::panel {

// A library a module imports, found: ours (embedded) or a companion file.
struct FoundLibrary {
    std::string name;  // as imported, in lower case: "msvcrt.dll"
    std::shared_ptr<const pe::Image> image;
    bool own = false;  // one of our system libraries
};

// The libraries `image` imports, directly or through each other, in the order they are
// initialised (each after those it imports): empty for a module that imports only the host's
// functions. Fails when a companion DLL does not parse, or more are imported than the host maps.
Result<std::vector<FoundLibrary>> findLibraries(const pe::Image& image);

// Whether a DLL named `dll` (whatever its case) in `folder` exports `function`.
bool companionProvides(const std::filesystem::path& folder, std::string_view dll,
                       const pe::ImportedFunction& function);

// Where the first library goes above a module at `base` of `size` bytes, and the next above one:
// 64 KiB further for each 64 KiB begun, so that the whole takes the same bytes at any base.
std::uint32_t nextLibraryBase(std::uint32_t base, std::uint32_t size);

// Places the libraries above the module already in `placed`, links every import of the module
// and of the libraries, and lays out the process records. Every import nothing provides is
// named in one line: how many, and the first few.
Result<void> linkLibraries(const pe::Image& module, const std::vector<FoundLibrary>& libraries,
                           PlacedImage& placed);

}  // namespace gaugehost::panel
