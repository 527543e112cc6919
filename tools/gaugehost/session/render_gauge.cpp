/*
 * Measures and draws one gauge of a loaded module from its records. size() walks the gauge's
 * elements for their extent and the pixels their bitmaps would take, reading only bitmap headers.
 * draw() calls size() before making a canvas, then pastes each bitmap element and lays the readout
 * text over them. The resource list is read once it succeeds, and each bitmap is decoded once per
 * renderer. Problems reading the module are usage failures; a gauge that breaks a rule is a check
 * failure with a stable code.
 */
#include "session/render_gauge.h"

#include <algorithm>

#include "common/hex.h"
#include "common/printable.h"
#include "pe/vocabulary.h"
#include "records/record_layout.h"
#include "render/dib.h"
#include "render/text.h"

namespace gaugehost::cli {

Outcome<void> checkPictureSize(const std::filesystem::path& output, const std::string& what,
                               std::uint64_t width, std::uint64_t height, std::uint32_t scale,
                               const std::string& advice) {
    // All four factors are 64-bit; e.g. a 4096 x 4096 picture at scale 2 comes to 67108864 pixels.
    const std::uint64_t pixels = width * height * scale * scale;
    if (pixels <= render::kMaxPixels) return {};
    return usageFailure(printable(output.string()) + ": " + what + " at scale " +
                        std::to_string(scale) + " would have " + std::to_string(pixels) +
                        " pixels, over the limit of " + std::to_string(render::kMaxPixels) + "; " +
                        advice);
}

std::string GaugeRenderer::where() const {
    return module_.fileName() + ": gauge '" +
           printable(module_.recordsAtLoad().gauges.at(gauge_).name) + "'";
}

std::string GaugeRenderer::bitmapName(std::uint32_t id) const {
    return module_.fileName() + ": bitmap resource " + std::to_string(id);
}

Outcome<std::span<const std::uint8_t>> GaugeRenderer::bitmapBytes(std::uint32_t id) {
    // The list is read on the first call and kept; a failed read is not kept, so a later call
    // tries again. The returned span points into resources_, which is never replaced once set.
    if (!resources_) {
        auto resources = module_.image().resources();
        // An unreadable directory is a usage failure (exit 2), while a bitmap the module lacks is
        // a check failure (exit 1).
        if (!resources) return usageFailure("directory-unreadable", resources.error());
        resources_ = std::move(*resources);
    }
    // The first resource of the bitmap type with that numeric id is used.
    for (const pe::Resource& resource : *resources_) {
        if (resource.type.number == pe::kBitmapResource && resource.id.number == id) {
            return std::span<const std::uint8_t>(resource.bytes);
        }
    }
    return checkFailure("bitmap-missing", bitmapName(id) + ": the module has no such resource");
}

Outcome<const render::Canvas*> GaugeRenderer::bitmap(std::uint32_t id) {
    // bitmaps_ is a std::map, whose elements don't move when others are added, so pointers handed
    // out stay valid; failures are not cached.
    if (const auto found = bitmaps_.find(id); found != bitmaps_.end()) return &found->second;
    auto bytes = bitmapBytes(id);
    if (!bytes) return passOn(bytes);
    auto decoded = render::decodeDib(*bytes, bitmapName(id));
    if (!decoded) return checkFailure("bitmap-unreadable", decoded.error());
    return &bitmaps_.emplace(id, std::move(*decoded)).first->second;
}

Outcome<render::Size> GaugeRenderer::size() {
    const records::GaugeView& gauge = module_.recordsAtLoad().gauges.at(gauge_);
    const std::string where = this->where();
    std::int64_t width = 0, height = 0;
    std::map<std::uint32_t, std::uint64_t> bitmapPixels;  // each bitmap is decoded once
    for (const records::ElementView& element : gauge.elements) {
        // Each element reaches from its position to its position plus its size; other kinds add no
        // size. E.g. a 100 x 50 bitmap at (10, 20) and an 80 x 30 text box at (0, 60) give 110 x
        // 90.
        std::int64_t right = element.positionX, bottom = element.positionY;
        if (element.elementKind == records::layout::kBitmapKind) {
            auto bytes = bitmapBytes(element.resourceId);
            if (!bytes) return passOn(bytes);
            // Only the header is read, so an oversized bitmap is refused before anything is
            // decoded.
            auto picture = render::readDibSize(*bytes, bitmapName(element.resourceId));
            if (!picture) return checkFailure("bitmap-unreadable", picture.error());
            right += picture->width;
            bottom += picture->height;
            // Keyed by id, so a bitmap placed by several elements counts once, as bitmap() decodes
            // it once.
            bitmapPixels[element.resourceId] = std::uint64_t{picture->width} * picture->height;
        } else if (element.elementKind == records::layout::kTextKind) {
            if (element.boxWidth <= 0 || element.boxHeight <= 0) {
                return checkFailure(
                    "box-size", where + ": text element at " + hex(element.address) +
                                    " has an empty boxSize (" + std::to_string(element.boxWidth) +
                                    ", " + std::to_string(element.boxHeight) + ")");
            }
            right += element.boxWidth;
            bottom += element.boxHeight;
        }
        width = std::max(width, right);
        height = std::max(height, bottom);
    }
    // Both start at 0, so a gauge with no elements, or whose elements all end at or before the
    // origin, stops here.
    if (width <= 0 || height <= 0)
        return checkFailure("not-drawable", where + ": has nothing to draw");
    if (width > kMaxGaugeSide || height > kMaxGaugeSide) {
        return checkFailure("not-drawable", where + ": reaches to (" + std::to_string(width) +
                                                ", " + std::to_string(height) + "), beyond " +
                                                std::to_string(kMaxGaugeSide) + " pixels");
    }
    std::uint64_t decoded = 0;
    for (const auto& [id, pixels] : bitmapPixels) decoded += pixels;
    if (decoded > render::kMaxPixels) {
        return checkFailure("not-drawable",
                            where + ": its bitmaps hold " + std::to_string(decoded) +
                                " pixels, over the limit of " + std::to_string(render::kMaxPixels));
    }
    // Both sides are from 1 to kMaxGaugeSide here, so the casts keep their values.
    return render::Size{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::optional<GaugeRenderer::TextElement> GaugeRenderer::textElement() const {
    const records::GaugeView& gauge = module_.recordsAtLoad().gauges.at(gauge_);
    // gauge.text, when set, is the index of the text element among the gauge's elements.
    if (!gauge.text) return std::nullopt;
    const records::ElementView& element = gauge.elements[*gauge.text];
    return TextElement{.box = {.x = element.positionX,
                               .y = element.positionY,
                               .width = static_cast<std::uint32_t>(element.boxWidth),
                               .height = static_cast<std::uint32_t>(element.boxHeight)},
                       .style = {.fontFamily = element.fontName,
                                 .weight = element.fontWeight,
                                 .colour = element.textColor,
                                 .format = element.textFormat,
                                 .charCount = element.charCount}};
}

Outcome<std::optional<render::TextFit>> GaugeRenderer::fit(const std::string& text) {
    const auto element = textElement();
    if (!element) return std::nullopt;
    auto fit = render::fitText(element->box, text, element->style);
    if (!fit) return checkFailure("not-drawable", where() + ": " + fit.error().message);
    return std::optional(*fit);
}

Outcome<render::Canvas> GaugeRenderer::draw(const std::string& text) {
    // Size checks come first, so a gauge that is too large or broken fails before any canvas is
    // allocated or bitmap decoded.
    auto size = this->size();
    if (!size) return passOn(size);
    const records::GaugeView& gauge = module_.recordsAtLoad().gauges.at(gauge_);
    render::Canvas canvas(size->width, size->height, render::Rgba{0, 0, 0, 255});
    // Bitmaps are pasted in element order over an opaque black background, so later elements cover
    // earlier ones; the text is drawn last, over all of them.
    for (const records::ElementView& element : gauge.elements) {
        if (element.elementKind != records::layout::kBitmapKind) continue;
        auto picture = bitmap(element.resourceId);
        if (!picture) return passOn(picture);
        canvas.paste(**picture, element.positionX, element.positionY);
    }
    if (const auto element = textElement()) {
        if (auto drawn = render::drawText(canvas, element->box, text, element->style); !drawn) {
            return checkFailure("not-drawable", where() + ": " + drawn.error().message);
        }
    }
    return canvas;
}

}  // namespace gaugehost::cli
