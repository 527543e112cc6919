#pragma once
// The words of a gauge's design header (gauges/NAME/design.h): the facts that make one gauge
// differ from another, each written once there and taken from there by its records, its text
// routine and the build.

#include <cstdint>

namespace frame {

// The gauge's box in pixels: its background bitmap's size and its text element's.
struct Size {
    std::int32_t width;
    std::int32_t height;
};

// The colour-table entry that the background bitmap fills every pixel with.
struct BackgroundColour {
    std::uint8_t index;
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// A colour as the records hold it: 0x00BBGGRR.
constexpr std::uint32_t colorref(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return std::uint32_t{red} | std::uint32_t{green} << 8 | std::uint32_t{blue} << 16;
}

// wsprintfA's format for a whole number of at least `digits` digits ("%.3d"), a string literal
// that a text routine's assembly takes as its [format] operand.
constexpr const char* digitsFormat(std::uint32_t digits) {
    constexpr const char* formats[] = {"%d",   "%.1d", "%.2d", "%.3d", "%.4d", "%.5d",
                                       "%.6d", "%.7d", "%.8d", "%.9d", "%.10d"};
    return formats[digits];
}

}  // namespace frame
