/*
 * Decides whether an imported function will be found. It looks first in the module's folder and
 * then in Wine's 32-bit DLL folder for a file with the DLL's name, matched without regard to case.
 * It then checks that file's export table, which is read once per path and kept for the life of
 * the process.
 */
#include "windows/system_libraries.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "common/lower_case.h"
#include "pe/image.h"

namespace gaugehost::windows {

namespace {

namespace fs = std::filesystem;

// Debian's wine32: the PE DLLs of Wine's 32-bit side.
const fs::path kWineDlls = "/usr/lib/i386-linux-gnu/wine/i386-windows";

struct Exports {
    std::set<std::string> names;
    std::set<std::uint32_t> ordinals;
};

// A DLL's exports, read once; none where it cannot be read.
const Exports& exportsOf(const fs::path& file) {
    // The cache and its lock are shared by every caller, and a file that fails to load is cached
    // with empty sets, so it is not read again.
    static std::mutex mutex;
    static std::map<fs::path, Exports> read;
    const std::lock_guard lock(mutex);
    auto known = read.find(file);
    if (known != read.end()) return known->second;
    Exports exports;
    if (auto image = pe::Image::load(file)) {
        if (auto directory = image->exports(); directory && *directory) {
            for (const pe::Export& symbol : (*directory)->exports) {
                if (symbol.name) exports.names.insert(*symbol.name);
                exports.ordinals.insert(symbol.ordinal);
            }
        }
    }
    return read.emplace(file, std::move(exports)).first->second;
}

// The file of `name` in `folder`, whatever its case.
std::optional<fs::path> fileNamed(const fs::path& folder, const std::string& name) {
    std::error_code error;
    if (fs::is_regular_file(folder / name, error)) return folder / name;
    const std::string wanted = lowerCase(name);
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (lowerCase(entry.path().filename().string()) == wanted) return entry.path();
    }
    return std::nullopt;
}

}  // namespace

bool windowsProvides(const std::string& dll, const pe::ImportedFunction& function,
                     const fs::path& moduleFolder) {
    // The first folder holding a file of that name decides: a DLL beside the module that lacks the
    // function gives false, and Wine's DLL is not consulted.
    for (const fs::path& folder : {moduleFolder, kWineDlls}) {
        if (folder.empty()) continue;
        const auto file = fileNamed(folder, dll);
        if (!file) continue;
        const Exports& exports = exportsOf(*file);
        // An import with neither a name nor an ordinal is never provided.
        return function.name ? exports.names.contains(*function.name)
                             : function.ordinal && exports.ordinals.contains(*function.ordinal);
    }
    return false;
}

}  // namespace gaugehost::windows
