#pragma once
// Words the tool writes into its own pictures (a strip's frame labels, the difference sheet's
// headings): dark grey in the tool's label font, one line a fixed kLabelHeight high whatever
// the scale, so that they read alike in every picture. Text from a scenario is written as the
// reports print it (printable, \xNN for the rest).

#include <cstdint>
#include <string>

#include "render/canvas.h"
#include "render/text.h"
#include "session/outcome.h"

namespace gaugehost::cli {

// The height of a line of label text, and the room left and right of it.
inline constexpr std::uint32_t kLabelHeight = 16;
inline constexpr std::uint32_t kLabelMargin = 4;

// Liberation Sans, installed with the modules' stand-in for Courier New.
inline constexpr const char* kLabelFont = "Liberation Sans";
inline constexpr render::Rgba kLabelColour{48, 48, 48, 255};

// The pixels a label takes across, margins included.
Outcome<std::uint32_t> labelWidth(const std::string& text);

// Writes `text` on one line in the box (kLabelHeight high), centred or from its left margin.
Outcome<void> drawLabel(render::Canvas& canvas, render::Box box, const std::string& text,
                        bool centred);

}  // namespace gaugehost::cli
