#include "render/difference.h"

#include <algorithm>

#include "render/message.h"

namespace gaugehost::render {
namespace {

constexpr Rgba kWhite{255, 255, 255, 255};

// A quarter of the way from white to the colour: light enough that a mark stands out, dark
// enough that the picture can still be made out.
uint8_t faded(uint8_t channel) {
    return static_cast<uint8_t>(255 - (255 - channel) / 4);
}

// A row of a picture, for loops over every pixel without at()'s checks.
const Rgba* row(const Canvas& canvas, uint32_t y) {
    return canvas.pixels().data() + size_t{y} * canvas.width();
}

}  // namespace

Difference difference(const Canvas& actual, const Canvas& expected) {
    const uint32_t commonWidth = std::min(actual.width(), expected.width());
    const uint32_t commonHeight = std::min(actual.height(), expected.height());
    const uint64_t common = uint64_t{commonWidth} * commonHeight;
    Difference result;
    result.pixels = uint64_t{actual.width()} * actual.height() +
                    uint64_t{expected.width()} * expected.height() - 2 * common;
    for (uint32_t y = 0; y < commonHeight; ++y) {
        const Rgba* actualRow = row(actual, y);
        const Rgba* expectedRow = row(expected, y);
        for (uint32_t x = 0; x < commonWidth; ++x) {
            if (actualRow[x] == expectedRow[x]) continue;
            ++result.pixels;
            if (!result.first) result.first = Pixel{x, y};
        }
        // Past the common width the row's pixels are only in one picture.
        if (!result.first && actual.width() != expected.width()) {
            result.first = Pixel{commonWidth, y};
        }
    }
    if (!result.first && actual.height() != expected.height()) {
        result.first = Pixel{0, commonHeight};
    }
    return result;
}

Result<Canvas> differencePicture(const Canvas& actual, const Canvas& expected) {
    const uint32_t width = std::max(actual.width(), expected.width());
    const uint32_t height = std::max(actual.height(), expected.height());
    const uint64_t pixels = uint64_t{width} * height;
    if (pixels > kMaxPixels) {
        return fail(concat("a difference picture of ", width, " x ", height, " would have ", pixels,
                           " pixels, over the limit of ", kMaxPixels));
    }
    Canvas result(width, height, kWhite);
    for (uint32_t y = 0; y < height; ++y) {
        Rgba* out = result.pixels().data() + size_t{y} * width;
        for (uint32_t x = 0; x < width; ++x) {
            const bool inActual = actual.contains(x, y);
            const bool inExpected = expected.contains(x, y);
            if (!inActual && !inExpected) continue;
            if (inActual && inExpected && row(actual, y)[x] == row(expected, y)[x]) {
                const Rgba colour = row(actual, y)[x];
                out[x] = Rgba{faded(colour.r), faded(colour.g), faded(colour.b), 255};
            } else {
                out[x] = kDifferenceMark;
            }
        }
    }
    return result;
}

}  // namespace gaugehost::render
