#pragma once
// The shipped modules and what the tests know of each, independent of the modules' sources.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "pe/image.h"

namespace modules {

struct ModuleFacts {
    std::string name;           // "tolvane"
    std::uint32_t bitmapWidth;  // pixels
    std::uint32_t bitmapHeight;
    std::uint32_t bitmapBytes;  // the whole resource
    std::uint8_t fillIndex;     // every pixel
    std::uint32_t fillColour;   // colour-table entry of fillIndex: 0x00RRGGBB as stored B,G,R,0
};

inline const ModuleFacts tolvaneFacts{"tolvane", 60, 30, 2864, 0, 0x000000};
inline const ModuleFacts corvanFacts{"corvan", 56, 20, 2184, 1, 0x080808};

inline std::filesystem::path distFile(const std::string& name) {
    return std::filesystem::path(GAUGE_DIST_DIR) / (name + ".gau");
}

inline gaugehost::pe::Image loadModule(const std::string& name) {
    auto image = gaugehost::pe::Image::load(distFile(name));
    if (!image) {
        ADD_FAILURE() << image.error().message;
        std::abort();
    }
    return std::move(*image);
}

inline std::string testName(const testing::TestParamInfo<ModuleFacts>& info) {
    return info.param.name;
}

}  // namespace modules
