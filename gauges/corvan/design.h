#pragma once
// What corvan shows and how: the height above the ground, in feet or metres as a selector says,
// in a box of one colour with a help area. Its records and its text routine take each fact from
// here, and the build makes the background bitmap from `size` and `background`.

#include "frame/gauge_design.h"

namespace corvan::design {

inline constexpr std::uint32_t height = 73;          // metres: the text routine's argument
inline constexpr std::uint32_t unitSelector = 335;   // zero or NaN: feet, else metres
inline constexpr std::uint32_t groundElevation = 2;  // 1/256 m, fetched by variableLookup
inline constexpr std::uint32_t digits = 5;           // at least
inline constexpr frame::Size size = {.width = 56, .height = 20};
inline constexpr std::uint32_t textColor = frame::colorref(0, 255, 0);  // green
inline constexpr frame::BackgroundColour background = {.index = 1, .red = 8, .green = 8, .blue = 8};
inline constexpr frame::Size helpArea = {.width = 50, .height = 20};  // from the top left
inline constexpr std::uint32_t helpId = 0xA101;

}  // namespace corvan::design
