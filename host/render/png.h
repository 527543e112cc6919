#pragma once
// PNG files of canvases: written as 8-bit RGBA, and read from any PNG as 8-bit RGBA.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "render/canvas.h"

namespace gaugehost::render {

// An empty canvas has no PNG form and is an error.
Result<std::vector<uint8_t>> encodePng(const Canvas& canvas);
Result<void> writePng(const std::filesystem::path& path, const Canvas& canvas);

// A PNG of any colour type and bit depth as 8-bit RGBA. A file that is missing, not a regular
// file, not a PNG, corrupt or truncated is an error naming it; so is a picture of more than
// kMaxPixels, refused from its header before its pixels are held.
Result<Canvas> readPng(const std::filesystem::path& path);
// The same for PNG bytes in memory; `name` names them in errors.
Result<Canvas> decodePng(std::span<const uint8_t> bytes, const std::string& name);

}  // namespace gaugehost::render
