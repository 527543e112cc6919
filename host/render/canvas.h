#pragma once
// An RGBA pixel grid that gauges are drawn into, and the whole-canvas operations on it.

#include <cstdint>
#include <span>
#include <vector>

namespace gaugehost::render {

struct Rgba {
    uint8_t r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};
static_assert(sizeof(Rgba) == 4, "Canvas rows are handed to libpng as packed RGBA bytes");

// A Windows COLORREF (0x00BBGGRR, red in the low byte) as an opaque colour; the top byte is
// ignored.
constexpr Rgba fromColorRef(uint32_t colour) {
    return Rgba{static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8),
                static_cast<uint8_t>(colour >> 16), 255};
}

// A picture's width and height in pixels.
struct Size {
    uint32_t width;
    uint32_t height;
};

// The most pixels of any picture made from a module's sizes and a scale: 64 Mi, 256 MiB as RGBA.
// The tools refuse a larger one before making it.
inline constexpr uint64_t kMaxPixels = 64u << 20;

// Row-major, top row first. at() and set() take coordinates inside the canvas (checked: out of
// range throws std::out_of_range, a caller's bug rather than bad input).
class Canvas {
  public:
    Canvas() = default;
    Canvas(uint32_t width, uint32_t height, Rgba fill);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    bool contains(int64_t x, int64_t y) const {
        return x >= 0 && y >= 0 && x < width_ && y < height_;
    }

    Rgba at(uint32_t x, uint32_t y) const { return pixels_.at(index(x, y)); }
    void set(uint32_t x, uint32_t y, Rgba colour) { pixels_.at(index(x, y)) = colour; }

    // Fills the part of the rectangle that lies on the canvas.
    void fillRect(int64_t x, int64_t y, uint32_t width, uint32_t height, Rgba colour);
    // Copies `source` with its top-left corner at (x, y); what falls off the canvas is dropped.
    void paste(const Canvas& source, int64_t x, int64_t y);

    std::span<const Rgba> pixels() const { return pixels_; }
    std::span<Rgba> pixels() { return pixels_; }

    friend bool operator==(const Canvas&, const Canvas&) = default;

  private:
    size_t index(uint32_t x, uint32_t y) const {
        return x < width_ ? size_t{y} * width_ + x : pixels_.size();  // x past the row: at() throws
    }

    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<Rgba> pixels_;
};

// The largest whole-pixel enlargement: scaled() clamps to it, and the tool offers no more.
inline constexpr uint32_t kMaxScale = 16;

// Whole-pixel nearest-neighbour enlargement; the factor is clamped to 1..kMaxScale.
Canvas scaled(const Canvas& canvas, uint32_t factor);

// The canvases left to right, top-aligned, `gap` columns of gapColour between them; a shorter
// canvas is padded below with gapColour. An empty list gives an empty canvas.
Canvas sideBySide(const std::vector<Canvas>& canvases, uint32_t gap, Rgba gapColour);

// The canvases in rows of `columns` (at least 1), each row as sideBySide lays it out, the rows
// top to bottom with `gap` lines of gapColour between them, left-aligned.
Canvas inRows(const std::vector<Canvas>& canvases, uint32_t columns, uint32_t gap, Rgba gapColour);

}  // namespace gaugehost::render
