/*
 * Parses the host's embedded libraries once, on the first lookup, into a map keyed by file name.
 * Each entry keeps the sets of names and ordinals the library exports. Lookups lower-case the
 * asked name, so ownLibrary and ownLibraryProvides match a DLL whatever its case.
 */
#include "libraries/own_libraries.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/lower_case.h"

namespace gaugehost::libraries {

namespace {

// One library, parsed, with what it exports by name and by ordinal.
struct OwnLibrary {
    pe::Image image;
    // The transparent comparator lets lookups take other string types without building a
    // std::string.
    std::set<std::string, std::less<>> names;
    std::set<std::uint32_t> ordinals;
};

// Every library, parsed on first use. The files are built with the host: one that does not
// parse is a build fault, and aborts.
const std::map<std::string, OwnLibrary, std::less<>>& ownLibraries() {
    // A function-local static, so it is initialised once, on the first call, and under C++ rules
    // that is thread-safe.
    static const auto libraries = [] {
        std::map<std::string, OwnLibrary, std::less<>> parsed;
        for (const EmbeddedFile& file : embeddedLibraries()) {
            auto image =
                pe::Image::parse(std::vector<std::uint8_t>(file.bytes.begin(), file.bytes.end()),
                                 std::string(file.name));
            if (!image) std::abort();
            OwnLibrary library{std::move(*image), {}, {}};
            auto exports = library.image.exports();
            // A library with no export table, or whose exports fail to parse, aborts just like one
            // whose image does not parse.
            if (!exports || !exports->has_value()) std::abort();
            for (const pe::Export& symbol : (*exports)->exports) {
                // Unnamed exports can only be reached by ordinal, and every export's ordinal is
                // kept.
                if (symbol.name) library.names.insert(*symbol.name);
                library.ordinals.insert(symbol.ordinal);
            }
            parsed.emplace(std::string(file.name), std::move(library));
        }
        return parsed;
    }();
    return libraries;
}

const OwnLibrary* find(std::string_view dll) {
    const auto& libraries = ownLibraries();
    // The map's keys are the embedded file names, which are lower case, so the asked name is
    // lowered to match.
    const auto found = libraries.find(lowerCase(std::string(dll)));
    return found == libraries.end() ? nullptr : &found->second;
}

}  // namespace

const pe::Image* ownLibrary(std::string_view dll) {
    const OwnLibrary* library = find(dll);
    return library == nullptr ? nullptr : &library->image;
}

bool ownLibraryProvides(std::string_view dll, const pe::ImportedFunction& function) {
    const OwnLibrary* library = find(dll);
    if (library == nullptr) return false;
    // An import by name is checked only against names, even if it also carries an ordinal.
    if (function.name) return library->names.contains(*function.name);
    return function.ordinal && library->ordinals.contains(*function.ordinal);
}

}  // namespace gaugehost::libraries
