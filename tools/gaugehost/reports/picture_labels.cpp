/*
 * Measures and draws the tool's label text in one fixed style built by labelStyle. labelWidth fits
 * the printable text into a box kLabelHeight high and as wide as the renderer allows, then adds a
 * margin on each side. drawLabel either centres the text in the box it is given or starts it one
 * margin in from the left. Failures from the render layer come back as usage failures that begin
 * with "labels: ".
 */
#include "reports/picture_labels.h"

#include "common/printable.h"

namespace gaugehost::cli {

namespace {

// The colour packs r in the low byte, then g, then b; for {48, 48, 48} that is 0x303030.
render::TextStyle labelStyle(bool centred) {
    // One character's width to the box: the line's height, not its length, sizes the font.
    return {.fontFamily = kLabelFont,
            .weight = 400,
            .colour = std::uint32_t{kLabelColour.r} | std::uint32_t{kLabelColour.g} << 8 |
                      std::uint32_t{kLabelColour.b} << 16,
            .format = render::drawtext::kSingleLine | render::drawtext::kVerticalCenter |
                      (centred ? render::drawtext::kCenter : 0u),
            .charCount = 1,
            .utf8 = true};
}

}  // namespace

Outcome<std::uint32_t> labelWidth(const std::string& text) {
    const render::Box box{.x = 0, .y = 0, .width = render::kMaxTextBoxSide, .height = kLabelHeight};
    auto fit = render::fitText(box, printable(text), labelStyle(false));
    if (!fit) return usageFailure("labels: " + fit.error().message);
    // With margins of 4, a text that fits 50 pixels wide gives a label width of 58.
    return fit->width + 2 * kLabelMargin;
}

Outcome<void> drawLabel(render::Canvas& canvas, render::Box box, const std::string& text,
                        bool centred) {
    if (!centred) {
        box.x += static_cast<std::int32_t>(kLabelMargin);
        // std::min keeps the unsigned width from wrapping below zero when the box is narrower than
        // a margin. Only the left margin is taken off.
        box.width -= std::min(box.width, kLabelMargin);
    }
    if (auto drawn = render::drawText(canvas, box, printable(text), labelStyle(centred)); !drawn) {
        return usageFailure("labels: " + drawn.error().message);
    }
    return {};
}

}  // namespace gaugehost::cli
