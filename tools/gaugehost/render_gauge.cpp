/*
 * Builds a gauge picture from the module's records. draw first sizes the canvas from the far edge
 * of every element, then pastes each bitmap element's decoded resource onto an opaque black
 * background, then draws the readout text into the box of the gauge's text element. Bitmap
 * resources are decoded on first use and kept in bitmaps_ by resource id, so the sizing pass and
 * the paste pass decode each one once. Any failure ends draw with a failure outcome, never a
 * partial canvas.
 */
#include "render_gauge.h"

#include <algorithm>

#include "common/hex.h"
#include "common/printable.h"
#include "records/record_layout.h"
#include "render/dib.h"
#include "render/text.h"

namespace gaugehost::cli {

Outcome<const render::Canvas*> GaugeRenderer::bitmap(std::uint32_t id) {
    // A cached decode is returned by pointer. std::map nodes keep their addresses when later ids
    // are inserted, so pointers handed out earlier stay valid.
    if (const auto found = bitmaps_.find(id); found != bitmaps_.end()) return &found->second;
    const std::string what = module_.fileName() + ": bitmap resource " + std::to_string(id);
    auto resources = module_.image().resources();
    if (!resources) return usageFailure(resources.error());
    // The first resource whose type is the bitmap type and whose numeric id matches is used, and
    // any later duplicate is ignored.
    for (const pe::Resource& resource : *resources) {
        if (resource.type.number == records::layout::kBitmapResource && resource.id.number == id) {
            auto decoded = render::decodeDib(resource.bytes, what);
            if (!decoded) return checkFailure(decoded.error());
            // Only a successful decode is cached, so a failed id is looked up and decoded again on
            // its next call.
            return &bitmaps_.emplace(id, std::move(*decoded)).first->second;
        }
    }
    return checkFailure(what + ": the module has no such resource");
}

Outcome<render::Canvas> GaugeRenderer::draw(const std::string& text) {
    // at checks gauge_ against the gauges the records list instead of reading past them.
    const records::GaugeView& gauge = module_.recordsAtLoad().gauges.at(gauge_);
    const std::string where = module_.fileName() + ": gauge '" + printable(gauge.name) + "'";

    // The canvas reaches from (0, 0) to the far edge of every element drawn.
    std::int64_t width = 0, height = 0;
    for (const records::ElementView& element : gauge.elements) {
        // Every element counts at least its position. An element of any other kind at (300, 20)
        // still makes the canvas at least 300 by 20.
        std::int64_t right = element.positionX, bottom = element.positionY;
        if (element.elementKind == records::layout::kBitmapKind) {
            auto picture = bitmap(element.resourceId);
            if (!picture) return passOn(picture);
            right += (*picture)->width();
            bottom += (*picture)->height();
        } else if (element.elementKind == records::layout::kTextKind) {
            // A text box with zero or negative size is refused here, before it can shrink the
            // extent or reach the unsigned casts below.
            if (element.boxWidth <= 0 || element.boxHeight <= 0) {
                return checkFailure(where + ": text element at " + hex(element.address) +
                                    " has an empty boxSize (" + std::to_string(element.boxWidth) +
                                    ", " + std::to_string(element.boxHeight) + ")");
            }
            right += element.boxWidth;
            bottom += element.boxHeight;
        }
        width = std::max(width, right);
        height = std::max(height, bottom);
    }
    // Both sides start at 0, so a gauge with no elements, or whose elements all sit at the origin
    // with no extent, ends here.
    if (width <= 0 || height <= 0) return checkFailure(where + ": has nothing to draw");
    // The limit is checked before the casts to uint32_t, so an oversized extent never reaches the
    // canvas.
    if (width > kMaxGaugeSide || height > kMaxGaugeSide) {
        return checkFailure(where + ": reaches to (" + std::to_string(width) + ", " +
                            std::to_string(height) + "), beyond " + std::to_string(kMaxGaugeSide) +
                            " pixels");
    }

    render::Canvas canvas(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                          render::Rgba{0, 0, 0, 255});
    // Bitmaps are pasted in element order and before the text, so the readout is drawn over them.
    for (const records::ElementView& element : gauge.elements) {
        if (element.elementKind != records::layout::kBitmapKind) continue;
        auto picture = bitmap(element.resourceId);
        if (!picture) return passOn(picture);
        canvas.paste(**picture, element.positionX, element.positionY);
    }
    if (gauge.text) {
        const records::ElementView& element = gauge.elements[*gauge.text];
        const render::TextStyle style{.fontFamily = element.fontName,
                                      .weight = element.fontWeight,
                                      .colour = element.textColor,
                                      .format = element.textFormat,
                                      .charCount = element.charCount};
        // The box casts are sound when the element is of text kind, because the sizing loop
        // refused any text element with a non-positive box.
        const render::Box box{.x = element.positionX,
                              .y = element.positionY,
                              .width = static_cast<std::uint32_t>(element.boxWidth),
                              .height = static_cast<std::uint32_t>(element.boxHeight)};
        // A text-drawing failure is reported with the gauge's file and name in front of it.
        if (auto drawn = render::drawText(canvas, box, text, style); !drawn) {
            return checkFailure(where + ": " + drawn.error().message);
        }
    }
    return canvas;
}

}  // namespace gaugehost::cli
