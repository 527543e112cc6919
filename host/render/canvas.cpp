/*
 * Clipped pixel operations on a Canvas and whole-picture layouts built from them. fillRect and
 * paste clip the requested rectangle to the canvas in 64-bit arithmetic, so negative or
 * overhanging positions simply lose their off-canvas part. scaled enlarges by nearest neighbour.
 * sideBySide pastes canvases into a result pre-filled with the gap colour, so gaps and padding
 * need no drawing of their own. inRows cuts the list into rows with sideBySide and then stacks
 * those rows the same way.
 */
#include "render/canvas.h"

#include <algorithm>

namespace gaugehost::render {

// The pixel count is computed in size_t, so the product of two 32-bit sides is not taken in 32
// bits.
Canvas::Canvas(uint32_t width, uint32_t height, Rgba fill)
    : width_(width), height_(height), pixels_(size_t{width} * height, fill) {}

// Edges are clamped to 0..width_ and 0..height_. For example, x = -3 and width 5 on a 10-wide
// canvas gives left 0 and right 2, so only columns 0 and 1 are filled. When nothing overlaps,
// right <= left and the loops do not run.
void Canvas::fillRect(int64_t x, int64_t y, uint32_t width, uint32_t height, Rgba colour) {
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(x + width, width_);
    const int64_t bottom = std::min<int64_t>(y + height, height_);
    for (int64_t row = top; row < bottom; ++row) {
        for (int64_t column = left; column < right; ++column) {
            pixels_[static_cast<size_t>(row) * width_ + static_cast<size_t>(column)] = colour;
        }
    }
}

// Same clipping as fillRect. Each destination pixel reads the source at its offset from (x, y):
// with x = -2, canvas column 0 takes source column 2.
void Canvas::paste(const Canvas& source, int64_t x, int64_t y) {
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(x + source.width(), width_);
    const int64_t bottom = std::min<int64_t>(y + source.height(), height_);
    for (int64_t row = top; row < bottom; ++row) {
        for (int64_t column = left; column < right; ++column) {
            pixels_[static_cast<size_t>(row) * width_ + static_cast<size_t>(column)] =
                source.at(static_cast<uint32_t>(column - x), static_cast<uint32_t>(row - y));
        }
    }
}

// A factor of 0 becomes 1. Each output pixel copies the source pixel at its coordinates divided by
// the factor: at factor 3, output columns 0..2 all read source column 0.
Canvas scaled(const Canvas& canvas, uint32_t factor) {
    factor = std::clamp<uint32_t>(factor, 1, kMaxScale);
    Canvas result(canvas.width() * factor, canvas.height() * factor, Rgba{0, 0, 0, 0});
    for (uint32_t y = 0; y < result.height(); ++y) {
        for (uint32_t x = 0; x < result.width(); ++x) {
            result.set(x, y, canvas.at(x / factor, y / factor));
        }
    }
    return result;
}

// Widths add up with gap * (count - 1) between them, summed in 64 bits. For example, widths 4 and
// 6 with gap 2 give 12. The height is the tallest canvas.
Canvas sideBySide(const std::vector<Canvas>& canvases, uint32_t gap, Rgba gapColour) {
    if (canvases.empty()) return Canvas{};
    uint64_t width = uint64_t{gap} * (canvases.size() - 1);
    uint32_t height = 0;
    for (const Canvas& canvas : canvases) {
        width += canvas.width();
        height = std::max(height, canvas.height());
    }
    // The fill supplies both the gap columns and the padding below shorter canvases, since paste
    // only overwrites each canvas's own area.
    Canvas result(static_cast<uint32_t>(width), height, gapColour);
    int64_t x = 0;
    for (const Canvas& canvas : canvases) {
        result.paste(canvas, x, 0);
        x += int64_t{canvas.width()} + gap;
    }
    return result;
}

// A columns value of 0 is treated as 1. The last row holds whatever canvases remain, so it may be
// shorter than the others.
Canvas inRows(const std::vector<Canvas>& canvases, uint32_t columns, uint32_t gap, Rgba gapColour) {
    columns = std::max<uint32_t>(columns, 1);
    std::vector<Canvas> rows;
    for (std::size_t first = 0; first < canvases.size(); first += columns) {
        const auto last = std::min(canvases.size(), first + columns);
        rows.push_back(sideBySide({canvases.begin() + static_cast<std::ptrdiff_t>(first),
                                   canvases.begin() + static_cast<std::ptrdiff_t>(last)},
                                  gap, gapColour));
    }
    // An empty input list yields no rows.
    if (rows.empty()) return Canvas{};
    uint32_t width = 0;
    uint64_t height = uint64_t{gap} * (rows.size() - 1);
    for (const Canvas& row : rows) {
        width = std::max(width, row.width());
        height += row.height();
    }
    // A row narrower than the widest keeps gapColour to its right, because the result is
    // pre-filled with it.
    Canvas result(width, static_cast<uint32_t>(height), gapColour);
    int64_t y = 0;
    for (const Canvas& row : rows) {
        result.paste(row, 0, y);
        y += int64_t{row.height()} + gap;
    }
    return result;
}

}  // namespace gaugehost::render
