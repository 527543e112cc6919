#pragma once
// What tolvane shows and how: one host variable, cut to its whole part, in a box of one colour.
// Its records and its text routine take each fact from here, and the build makes the background
// bitmap from `size` and `background`.

#include "frame/gauge_design.h"

namespace tolvane::design {

inline constexpr std::uint32_t variable = 86;  // the text routine's argument
inline constexpr std::uint32_t digits = 3;     // at least
inline constexpr frame::Size size = {.width = 60, .height = 30};
inline constexpr std::uint32_t textColor = frame::colorref(0, 255, 255);  // cyan
inline constexpr frame::BackgroundColour background = {.index = 0, .red = 0, .green = 0, .blue = 0};

}  // namespace tolvane::design
