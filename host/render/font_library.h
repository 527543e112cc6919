#pragma once
// The process's FreeType library and fontconfig configuration, with faces cached per font file
// and fontconfig's choices kept between runs (font_choice_cache.h): fontconfig's configuration
// is loaded only when a choice is not kept. Internal to the renderer: text.cpp is its only user.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "common/result.h"
#include "render/font_choice_cache.h"

namespace gaugehost::render {

struct FreeTypeLibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FreeTypeFaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
struct FontconfigDeleter {
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
using FreeTypeLibrary = std::unique_ptr<FT_LibraryRec_, FreeTypeLibraryDeleter>;
using FreeTypeFace = std::unique_ptr<FT_FaceRec_, FreeTypeFaceDeleter>;
using FontconfigConfig = std::unique_ptr<FcConfig, FontconfigDeleter>;

// One per process. Callers hold lock() around every call and, since a face's size is state
// shared by every user of the face, from setting a size until they have finished drawing with it.
class FontLibrary {
  public:
    static FontLibrary& instance();

    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

    // weight is a Windows font weight (400 normal, 700 bold, 0 meaning normal).
    Result<FontChoice> resolve(const std::string& family, uint32_t weight);
    Result<FT_Face> face(const FontChoice& choice);

  private:
    FontLibrary();
    // fontconfig's configuration and fonts, loaded on first use.
    Result<FcConfig*> fontconfig();

    std::mutex mutex_;
    std::string initError_;  // set when FreeType could not start
    FontChoiceCache kept_;
    std::string fontconfigError_;  // set when fontconfig could not start
    FontconfigConfig fontconfig_;
    FreeTypeLibrary freetype_;  // declared before faces_ so it outlives them
    std::map<std::pair<std::string, uint32_t>, FontChoice> choices_;
    std::map<std::pair<std::string, int>, FreeTypeFace> faces_;
};

}  // namespace gaugehost::render
