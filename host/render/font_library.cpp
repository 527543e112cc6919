#include "render/font_library.h"

#include "render/message.h"

namespace gaugehost::render {
namespace {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

}  // namespace

FontLibrary& FontLibrary::instance() {
    static FontLibrary library;
    return library;
}

FontLibrary::FontLibrary() {
    fontconfig_.reset(FcInitLoadConfigAndFonts());
    if (!fontconfig_) {
        initError_ = "fontconfig: could not load its configuration";
        return;
    }
    FT_Library library = nullptr;
    if (const FT_Error error = FT_Init_FreeType(&library); error != 0) {
        initError_ = concat("FreeType: FT_Init_FreeType failed with error ", error);
        return;
    }
    freetype_.reset(library);
}

Result<FontChoice> FontLibrary::resolve(const std::string& family, uint32_t weight) {
    if (!initError_.empty()) return fail(initError_);
    if (weight == 0) weight = 400;  // FW_DONTCARE
    const auto key = std::pair(family, weight);
    if (auto cached = choices_.find(key); cached != choices_.end()) return cached->second;

    Pattern pattern(FcPatternCreate());
    if (!pattern) return fail("fontconfig: FcPatternCreate failed");
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                        FcWeightFromOpenType(static_cast<int>(std::min<uint32_t>(weight, 1000))));
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(fontconfig_.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());

    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(fontconfig_.get(), pattern.get(), &result));
    FcChar8* file = nullptr;
    if (!match || FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) {
        return fail(concat("fontconfig: no installed font for family \"", family, "\""));
    }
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
    return choice;
}

Result<FT_Face> FontLibrary::face(const FontChoice& choice) {
    if (!initError_.empty()) return fail(initError_);
    const auto key = std::pair(choice.path, choice.faceIndex);
    if (auto cached = faces_.find(key); cached != faces_.end()) return cached->second.get();

    FT_Face face = nullptr;
    if (const FT_Error error =
            FT_New_Face(freetype_.get(), choice.path.c_str(), choice.faceIndex, &face);
        error != 0) {
        return fail(concat("font file ", choice.path, ": FreeType could not open face ",
                           choice.faceIndex, " (error ", error, ")"));
    }
    FreeTypeFace owned(face);
    if (!FT_IS_SCALABLE(face)) {
        return fail(
            concat("font file ", choice.path, ": face ", choice.faceIndex, " is not scalable"));
    }
    return faces_.emplace(key, std::move(owned)).first->second.get();
}

}  // namespace gaugehost::render
