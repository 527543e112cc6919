#pragma once
// Decoding of Windows device-independent bitmaps as stored in bitmap resources: a
// BITMAPINFOHEADER, its colour table, then the pixel rows (no BITMAPFILEHEADER in front).

#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"
#include "render/canvas.h"

namespace gaugehost::render {

// Largest width or height accepted; anything bigger is taken as a corrupt header.
inline constexpr uint32_t kMaxDibSide = 4096;

// A bitmap's size from its header alone, checked as decodeDib checks it: for sizing a picture
// before any of it is made.
Result<Size> readDibSize(std::span<const uint8_t> bytes, const std::string& what);

// Uncompressed (BI_RGB) bitmaps at 1, 4 or 8 bits per pixel through a colour table of biClrUsed
// entries (0 meaning all 2^bits), or at 24 or 32 bits per pixel (blue, green, red[, unused]);
// bottom-up (positive height) or top-down (negative height), rows padded to 4 bytes. The result
// is opaque. `what` names the resource in error messages, e.g. "bitmap resource 4096".
Result<Canvas> decodeDib(std::span<const uint8_t> bytes, const std::string& what);

}  // namespace gaugehost::render
