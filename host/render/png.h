#pragma once
// PNG output of a canvas (8-bit RGBA).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/result.h"
#include "render/canvas.h"

namespace gaugehost::render {

// An empty canvas has no PNG form and is an error.
Result<std::vector<uint8_t>> encodePng(const Canvas& canvas);
Result<void> writePng(const std::filesystem::path& path, const Canvas& canvas);

}  // namespace gaugehost::render
