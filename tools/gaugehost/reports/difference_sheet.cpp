/*
 * Lays out and draws the --diff sheet in a fixed order. Label widths and the enlargement come
 * first. The sheet's size is then computed in 64 bits, and the enlargement is lowered until the
 * sheet fits the pixel limit. Only then is the canvas drawn. Each row crops the same area from
 * both pictures, pads it grey to the area's size, builds the difference from those parts and
 * enlarges all three, pasting them under the headings as expected, shown, difference.
 */
#include "reports/difference_sheet.h"

#include <algorithm>

#include "render/difference.h"
#include "reports/picture_labels.h"

namespace gaugehost::cli {

namespace {

constexpr std::uint32_t kMargin = 8;     // around the sheet and under each row
constexpr std::uint32_t kPanelGap = 12;  // between the three panels of a row
constexpr render::Rgba kWhite{255, 255, 255, 255};
constexpr render::Rgba kNone{200, 200, 200, 255};  // where a picture has no pixel

// These are in the order that panels builds its three canvases, so each heading stands over its
// own column.
constexpr const char* kHeadings[] = {"expected", "shown", "difference"};

// The part of `picture` inside `area`, from the area's top-left corner: smaller than the area,
// or empty, where the picture ends inside it.
render::Canvas crop(const render::Canvas& picture, const PictureArea& area) {
    // Example: a picture 60 wide and an area at x 50 that is 20 wide give a part 10 wide; an area
    // starting at or past the right edge gives width 0.
    const std::uint32_t width =
        area.x < picture.width() ? std::min(area.width, picture.width() - area.x) : 0;
    const std::uint32_t height =
        area.y < picture.height() ? std::min(area.height, picture.height() - area.y) : 0;
    render::Canvas part(width, height, kNone);
    // Pasting at the negative offset puts the area's top-left pixel at the part's origin, and
    // whatever falls outside the part is dropped.
    part.paste(picture, -std::int64_t{area.x}, -std::int64_t{area.y});
    return part;
}

// The three panels of a row, enlarged, each as large as the area (grey where a picture ends).
std::vector<render::Canvas> panels(const render::Canvas& shown, const render::Canvas& expected,
                                   const PictureArea& area, std::uint32_t scale) {
    const render::Canvas expectedPart = crop(expected, area);
    const render::Canvas shownPart = crop(shown, area);
    // Both parts are at most the area; their difference picture is no larger than it.
    const render::Canvas difference = *render::differencePicture(shownPart, expectedPart);
    std::vector<render::Canvas> out;
    for (const render::Canvas* part : {&expectedPart, &shownPart, &difference}) {
        // Padding each part to the full area keeps a row's three panels the same size before the
        // same scaling, grey where a picture ended.
        render::Canvas panel(area.width, area.height, kNone);
        panel.paste(*part, 0, 0);
        out.push_back(render::scaled(panel, scale));
    }
    return out;
}

struct Geometry {
    std::uint64_t panelWidth, width, height;
};

Geometry geometry(const std::vector<SheetRow>& rows, std::uint32_t scale, std::uint32_t textWidth,
                  bool more) {
    std::uint64_t panelWidth = 0;
    std::uint64_t height = kMargin + kLabelHeight;  // the headings
    for (const SheetRow& row : rows) {
        panelWidth = std::max(panelWidth, std::uint64_t{row.area.width} * scale);
        // Each row takes its caption line, its enlarged panels and a margin; the 64-bit sums keep
        // a large scale from wrapping before tooLarge sees the result.
        height += kLabelHeight + std::uint64_t{row.area.height} * scale + kMargin;
    }
    if (more) height += kLabelHeight;
    height += kMargin;
    // Example: a widest area of 30 at scale 4 gives panels 120 wide, so 3 × 120 + 2 × 12 = 384,
    // and 400 with margins, unless a caption is wider.
    const std::uint64_t width =
        std::max<std::uint64_t>(3 * panelWidth + 2 * kPanelGap, textWidth) + 2 * kMargin;
    return {panelWidth, width, height};
}

}  // namespace

Outcome<render::Canvas> differenceSheet(const render::Canvas& shown, const render::Canvas& expected,
                                        const std::vector<SheetRow>& rows, std::uint32_t unitHeight,
                                        const std::string& more) {
    std::uint32_t textWidth = 0;
    for (const SheetRow& row : rows) {
        auto width = labelWidth(row.caption);
        if (!width) return passOn(width);
        textWidth = std::max(textWidth, *width);
    }
    if (!more.empty()) {
        auto width = labelWidth(more);
        if (!width) return passOn(width);
        textWidth = std::max(textWidth, *width);
    }
    // This is a rounded-up quotient, so a frame reaches kLegibleHeight: unitHeight 30 gives (100 +
    // 29) / 30 = 4, a frame 120 high. A zero height counts as 1, and the factor is kept between 1
    // and kMaxScale.
    std::uint32_t scale = std::clamp<std::uint32_t>(
        (kLegibleHeight + std::max(unitHeight, 1u) - 1) / std::max(unitHeight, 1u), 1,
        render::kMaxScale);
    Geometry sheet = geometry(rows, scale, textWidth, !more.empty());
    const auto tooLarge = [](const Geometry& geometry) {
        return geometry.width > render::kMaxPixels || geometry.height > render::kMaxPixels ||
               geometry.width * geometry.height > render::kMaxPixels;
    };
    // Lowers the enlargement one step at a time, recomputing the geometry each time, until the
    // sheet fits or the scale reaches 1.
    while (scale > 1 && tooLarge(sheet)) {
        sheet = geometry(rows, --scale, textWidth, !more.empty());
    }
    // The call fails, as a usage failure giving the size, only when even the sheet at scale 1 is
    // over the limit.
    if (tooLarge(sheet)) {
        return usageFailure("a difference picture of " + std::to_string(sheet.width) + " x " +
                            std::to_string(sheet.height) + " would have " +
                            std::to_string(sheet.width * sheet.height) +
                            " pixels, over the limit of " + std::to_string(render::kMaxPixels));
    }
    // Within the pixel limit, every size and place fits 32 bits.
    const auto width = static_cast<std::uint32_t>(sheet.width);
    const auto panelWidth = static_cast<std::uint32_t>(sheet.panelWidth);
    render::Canvas out(width, static_cast<std::uint32_t>(sheet.height), kWhite);
    const auto panelX = [&](std::size_t panel) {
        return static_cast<std::int32_t>(kMargin + panel * (panelWidth + kPanelGap));
    };
    const auto textLeft = static_cast<std::int32_t>(kMargin - kLabelMargin);
    for (std::size_t panel = 0; panel < 3; ++panel) {
        // The width is at least 1, so a heading box is never zero wide when no row gives the
        // panels a width.
        const render::Box box{panelX(panel), static_cast<std::int32_t>(kMargin),
                              std::max(panelWidth, 1u), kLabelHeight};
        if (auto drawn = drawLabel(out, box, kHeadings[panel], true); !drawn) return passOn(drawn);
    }
    std::int64_t y = kMargin + kLabelHeight;
    for (const SheetRow& row : rows) {
        // Captions span the sheet less one margin; the sheet was widened to textWidth, so the
        // widest caption still fits.
        const render::Box caption{textLeft, static_cast<std::int32_t>(y), width - kMargin,
                                  kLabelHeight};
        if (auto drawn = drawLabel(out, caption, row.caption, false); !drawn) return passOn(drawn);
        y += kLabelHeight;
        const auto three = panels(shown, expected, row.area, scale);
        for (std::size_t panel = 0; panel < 3; ++panel) out.paste(three[panel], panelX(panel), y);
        // Advances by the row's enlarged height and a margin, the same amounts geometry summed, so
        // rows end within the sheet's height.
        y += std::int64_t{row.area.height} * scale + kMargin;
    }
    if (!more.empty()) {
        const render::Box line{textLeft, static_cast<std::int32_t>(y), width - kMargin,
                               kLabelHeight};
        if (auto drawn = drawLabel(out, line, more, false); !drawn) return passOn(drawn);
    }
    return out;
}

}  // namespace gaugehost::cli
