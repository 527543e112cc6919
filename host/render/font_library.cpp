/*
 * Owns the process's FreeType library and a fontconfig configuration that is loaded only when
 * needed, with three caches: choices_ in memory, kept_ from disk, and faces_ of opened faces.
 * resolve looks in choices_, then kept_, and only then asks fontconfig, storing the answer in both
 * caches. face opens each (path, index) pair once and keeps it for the life of the library. A
 * FreeType start failure is recorded in initError_, and resolve and face return it on every call.
 */
#include "render/font_library.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "render/message.h"

namespace gaugehost::render {
namespace {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// Consumes and frees the list; a null list adds nothing.
void addAll(std::vector<std::string>& paths, FcStrList* list) {
    if (!list) return;
    while (const FcChar8* path = FcStrListNext(list)) {
        paths.emplace_back(reinterpret_cast<const char*>(path));
    }
    FcStrListDone(list);
}

// Every file and directory fontconfig's answers rest on: the configuration files and
// directories it read and the directories holding them (where a file may be added), the user's
// configuration files it looks for whether or not they are there, its font directories (each
// subdirectory listed) and its cache directories.
std::vector<std::string> fontconfigInputs(FcConfig* config) {
    std::vector<std::string> paths;
    addAll(paths, FcConfigGetConfigFiles(config));
    // The count is saved first because the loop's push_back grows paths.
    const std::size_t configFiles = paths.size();
    for (std::size_t i = 0; i < configFiles; ++i) {
        // Parent directories are stamped so that a file added beside a configuration file changes
        // a directory's state.
        paths.push_back(std::filesystem::path(paths[i]).parent_path().string());
    }
    const char* home = std::getenv("HOME");
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string userConfig;
    // Follows XDG_CONFIG_HOME only when it is absolute; otherwise uses HOME/.config. These paths
    // are listed whether or not they exist, so creating one stamps differently.
    if (configHome && configHome[0] == '/') {
        userConfig = configHome;
    } else if (home) {
        userConfig = std::string(home) + "/.config";
    }
    if (!userConfig.empty()) {
        paths.push_back(userConfig + "/fontconfig");
        paths.push_back(userConfig + "/fontconfig/fonts.conf");
        paths.push_back(userConfig + "/fontconfig/conf.d");
    }
    if (home) {
        paths.push_back(std::string(home) + "/.fonts.conf");
        paths.push_back(std::string(home) + "/.fonts.conf.d");
    }
    addAll(paths, FcConfigGetConfigDirs(config));
    addAll(paths, FcConfigGetFontDirs(config));
    addAll(paths, FcConfigGetCacheDirs(config));
    // Sorted and deduplicated so the same set gives an equal vector however fontconfig orders it,
    // which store compares.
    std::ranges::sort(paths);
    paths.erase(std::ranges::unique(paths).begin(), paths.end());
    return paths;
}

}  // namespace

FontLibrary& FontLibrary::instance() {
    static FontLibrary library;
    return library;
}

// A null defaultPath gives kept_ a cache that keeps nothing.
FontLibrary::FontLibrary() : kept_(FontChoiceCache::load(FontChoiceCache::defaultPath())) {
    FT_Library library = nullptr;
    if (const FT_Error error = FT_Init_FreeType(&library); error != 0) {
        initError_ = concat("FreeType: FT_Init_FreeType failed with error ", error);
        return;
    }
    freetype_.reset(library);
}

Result<FcConfig*> FontLibrary::fontconfig() {
    // Loading is tried once; a failure is remembered, so later calls fail without retrying.
    if (!fontconfig_ && fontconfigError_.empty()) {
        fontconfig_.reset(FcInitLoadConfigAndFonts());
        if (!fontconfig_) fontconfigError_ = "fontconfig: could not load its configuration";
    }
    if (!fontconfigError_.empty()) return fail(fontconfigError_);
    return fontconfig_.get();
}

Result<FontChoice> FontLibrary::resolve(const std::string& family, uint32_t weight) {
    if (!initError_.empty()) return fail(initError_);
    // Mapped before the keys are built, so 0 and 400 share one entry in both caches.
    if (weight == 0) weight = 400;  // FW_DONTCARE
    const auto key = std::pair(family, weight);
    if (auto cached = choices_.find(key); cached != choices_.end()) return cached->second;
    // A kept answer is copied into choices_, so later lookups skip kept_.
    if (auto kept = kept_.find(family, weight)) return choices_.emplace(key, *kept).first->second;

    auto config = fontconfig();
    if (!config) return passOn(config);
    Pattern pattern(FcPatternCreate());
    if (!pattern) return fail("fontconfig: FcPatternCreate failed");
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                        FcWeightFromOpenType(static_cast<int>(std::min<uint32_t>(weight, 1000))));
    // Only scalable fonts are asked for, since face refuses the others.
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    // Configuration substitution must run before the defaults and before FcFontMatch.
    FcConfigSubstitute(*config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(*config, pattern.get(), &result));
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
        return fail(concat("fontconfig: no installed font for family \"", family, "\""));
    }
    // The face index and embolden stay 0 and false when the match lacks them.
    FontChoice choice{reinterpret_cast<const char*>(file), 0, false};
    int index = 0;
    if (FcPatternGetInteger(match.get(), FC_INDEX, 0, &index) == FcResultMatch) {
        choice.faceIndex = index;
    }
    FcBool embolden = FcFalse;
    if (FcPatternGetBool(match.get(), FC_EMBOLDEN, 0, &embolden) == FcResultMatch) {
        choice.embolden = embolden == FcTrue;
    }
    choices_.emplace(key, choice);
    // Inputs are gathered after the match, from the configuration that produced it.
    kept_.store(family, weight, choice, fontconfigInputs(*config));
    return choice;
}

Result<FT_Face> FontLibrary::face(const FontChoice& choice) {
    if (!initError_.empty()) return fail(initError_);
    const auto key = std::pair(choice.path, choice.faceIndex);
    // The returned pointer stays owned by faces_.
    if (auto cached = faces_.find(key); cached != faces_.end()) return cached->second.get();

    FT_Face face = nullptr;
    if (const FT_Error error =
            FT_New_Face(freetype_.get(), choice.path.c_str(), choice.faceIndex, &face);
        error != 0) {
        return fail(concat("font file ", choice.path, ": FreeType could not open face ",
                           choice.faceIndex, " (error ", error, ")"));
    }
    // Owned before the scalability check, so a refused face is freed; it is not cached, so a later
    // call opens it and refuses it again.
    FreeTypeFace owned(face);
    if (!FT_IS_SCALABLE(face)) {
        return fail(
            concat("font file ", choice.path, ": face ", choice.faceIndex, " is not scalable"));
    }
    return faces_.emplace(key, std::move(owned)).first->second.get();
}

}  // namespace gaugehost::render
