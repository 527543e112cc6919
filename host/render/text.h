#pragma once
// Readout text drawn the way the panel's text element draws it: a font of the named family,
// scaled so that a set number of characters fills the element's box, aligned by Windows
// DrawText flags, anti-aliased over what is already on the canvas.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "render/canvas.h"

namespace gaugehost::render {

// The Windows DrawText flags that are honoured; any others are ignored.
namespace drawtext {
inline constexpr uint32_t kCenter = 0x01;
inline constexpr uint32_t kRight = 0x02;
inline constexpr uint32_t kVerticalCenter = 0x04;  // single-line text only, as in Windows
inline constexpr uint32_t kBottom = 0x08;          // single-line text only, as in Windows
inline constexpr uint32_t kSingleLine = 0x20;
}  // namespace drawtext

// A rectangle in canvas pixels; it may reach past the canvas edges.
struct Box {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

inline constexpr uint32_t kMaxTextBoxSide = 4096;

struct TextStyle {
    std::string fontFamily;  // e.g. "Courier New"; fontconfig picks the installed stand-in
    uint32_t weight = 400;   // Windows font weight: 400 normal, 700 bold, 0 meaning normal
    uint32_t colour = 0;     // COLORREF 0x00BBGGRR
    uint32_t format = 0;     // drawtext:: flags
    uint32_t charCount = 0;  // characters that fill the box width; 0 means the text's own length
    bool utf8 = false;       // the text is UTF-8 (the tool's own labels), not Windows-1252
};

// Draws `text` (Windows-1252 bytes; '\n', '\r\n' or '\r' break lines unless kSingleLine) into
// `box`. The font's pixel size makes charCount average characters span the box width, reduced
// where needed so that a line (the font's Windows ascent plus descent) fits the box height. A
// line wider than the box is drawn whole, centred and clipped to the box. Same input, same
// pixels. A box too small for a one-pixel font draws nothing.
Result<void> drawText(Canvas& canvas, Box box, std::string_view text, const TextStyle& style);

// How a text fits its box as drawText lays it out: each glyph placed by the advances before it
// (a line wider than the box centred), its ink against the box's left and right edges. Of the
// widest line: the characters drawn and how many of them the box shows whole; `clipped` when the
// ink of any character of any line is cut by an edge.
struct TextFit {
    uint32_t width = 0;  // the widest line's advance, in whole pixels rounded up
    size_t characters = 0;
    size_t charactersShown = 0;
    bool clipped = false;
};
Result<TextFit> fitText(Box box, std::string_view text, const TextStyle& style);

// Path of the font file fontconfig picks for the family at the given Windows weight.
Result<std::string> resolveFontFile(const std::string& family, uint32_t weight = 400);

}  // namespace gaugehost::render
