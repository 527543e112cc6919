#pragma once
// How a picture differs from the one expected: how many pixels, the first of them, and a copy
// of the picture that marks them. Pictures are aligned at their top-left corners; a pixel that
// only one of them has (they differ in size) is a differing pixel whatever its colour.

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "render/canvas.h"

namespace gaugehost::render {

struct Pixel {
    uint32_t x;
    uint32_t y;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

struct Difference {
    uint64_t pixels = 0;         // pixels whose colour (alpha included) is not the same
    std::optional<Pixel> first;  // the first of them in row order, top row first
};

Difference difference(const Canvas& actual, const Canvas& expected);

// The colour that marks a differing pixel in a difference picture.
inline constexpr Rgba kDifferenceMark{255, 0, 255, 255};

// `actual` faded toward white, opaque, each differing pixel in kDifferenceMark, as large as the
// two pictures' widest and tallest (a pixel that neither has is white). A picture over
// kMaxPixels is an error.
Result<Canvas> differencePicture(const Canvas& actual, const Canvas& expected);

}  // namespace gaugehost::render
