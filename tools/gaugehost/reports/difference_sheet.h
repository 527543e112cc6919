#pragma once
// The picture --diff writes, laid out as snapshot tools show a difference: under a heading, one
// row per area that differs (each frame of a strip that does, or the whole picture), each the
// expected picture's area, the shown one's and the difference (the shown faded, each differing
// pixel magenta) side by side, captioned with what it is and how many pixels differ. Enlarged
// so that a frame is at least kLegibleHeight pixels high (where the pixel limit allows), with
// sharp pixels.

#include <cstdint>
#include <string>
#include <vector>

#include "render/canvas.h"
#include "reports/strip_layout.h"
#include "session/outcome.h"

namespace gaugehost::cli {

inline constexpr std::uint32_t kLegibleHeight = 100;
// The most rows a sheet shows; a line under them counts the rest.
inline constexpr std::size_t kMaxSheetRows = 20;

struct SheetRow {
    std::string caption;  // "frame 3 'high': 624 pixels differ"
    PictureArea area;     // of both pictures; what lies outside one of them is shown grey
};

// `unitHeight`: the height of one frame in the pictures (the whole picture's for render), which
// the enlargement makes legible; `more`, a line under the rows where some were left out.
Outcome<render::Canvas> differenceSheet(const render::Canvas& shown, const render::Canvas& expected,
                                        const std::vector<SheetRow>& rows, std::uint32_t unitHeight,
                                        const std::string& more);

}  // namespace gaugehost::cli
