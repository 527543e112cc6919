#pragma once
// Where play puts its frames in a strip. Frames of one size in rows of `columns`, two pixels of
// grey between them, the whole enlarged `scale` times: a frame's top-left corner is at
// ((w + 2) x column, (h + 2) x row) x scale. With labels, each frame is a cell: the frame
// enlarged, centred in a white cell as wide as the frame or the widest label (whichever is
// wider), over a band kLabelHeight pixels high holding its label, centred; the cells 2 x scale
// pixels of grey apart.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/canvas.h"
#include "render/difference.h"
#include "session/outcome.h"

namespace gaugehost::cli {

// The grey between frames, kStripGap pixels wide at scale 1; a frame that failed is all grey.
inline constexpr std::uint32_t kStripGap = 2;
inline constexpr render::Rgba kStripGapColour{128, 128, 128, 255};

// A frame of play's strip: its index in the scenario, counted from 1, and its label.
struct Frame {
    std::size_t index;
    std::string label;
};

// A rectangle of a picture, in its pixels.
struct PictureArea {
    std::uint32_t x, y, width, height;
};

class StripLayout {
  public:
    // `labels`: one per frame, each written under its frame when `labelled`.
    static Outcome<StripLayout> make(render::Size frame, std::vector<std::string> labels,
                                     std::uint32_t columns, std::uint32_t scale, bool labelled);

    std::uint64_t width() const;
    std::uint64_t height() const;
    // The frame a pixel lies in, its label band too; nothing in a gap or past the last frame.
    std::optional<Frame> frameAt(render::Pixel pixel) const;
    // The cell of frame `index` (from 0): its frame and, labelled, its label band.
    PictureArea cell(std::size_t index) const;
    std::size_t frames() const { return labels_.size(); }
    const std::string& label(std::size_t index) const { return labels_.at(index); }
    // The frame's height in the strip, without its label.
    std::uint32_t frameHeight() const { return frame_.height * scale_; }

    // The strip of `pictures`, one per frame in order (fewer: the cells after them are left
    // grey).
    Outcome<render::Canvas> draw(const std::vector<render::Canvas>& pictures) const;

  private:
    StripLayout() = default;

    render::Size frame_{0, 0};
    std::vector<std::string> labels_;
    std::uint32_t columns_ = 1, scale_ = 1;
    bool labelled_ = false;
    std::uint32_t cellWidth_ = 0, cellHeight_ = 0, gap_ = 0;  // in the strip's pixels
};

}  // namespace gaugehost::cli
