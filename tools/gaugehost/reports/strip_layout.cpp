/*
 * Builds the pixel geometry of a strip of equal-sized frames and draws the strip. make() fixes the
 * column count, cell size and gap once, widening cells for labels. width(), height(), cell() and
 * frameAt() all derive from those values. draw() composes the canvases: unlabelled frames are
 * joined at scale 1 and then enlarged, while labelled frames are first enlarged into white cells
 * and then joined with scaled gaps.
 */
#include "reports/strip_layout.h"

#include <algorithm>

#include "reports/picture_labels.h"

namespace gaugehost::cli {

namespace {

constexpr render::Rgba kCellColour{255, 255, 255, 255};

}  // namespace

Outcome<StripLayout> StripLayout::make(render::Size frame, std::vector<std::string> labels,
                                       std::uint32_t columns, std::uint32_t scale, bool labelled) {
    StripLayout layout;
    layout.frame_ = frame;
    // Columns are kept between 1 and the frame count, with at least 1 even with no labels; for
    // example, 5 columns for 3 labels gives 3.
    layout.columns_ = std::clamp<std::uint32_t>(
        columns, 1, static_cast<std::uint32_t>(std::max<std::size_t>(labels.size(), 1)));
    layout.scale_ = scale;
    layout.labelled_ = labelled;
    // Cells start as the enlarged frame, and the gap scales with it, so for a 40x30 frame at scale
    // 2 a cell is 80x60 with a 4-pixel gap.
    layout.cellWidth_ = frame.width * scale;
    layout.cellHeight_ = frame.height * scale;
    layout.gap_ = kStripGap * scale;
    if (labelled) {
        for (const std::string& label : labels) {
            auto width = labelWidth(label);
            // A label that cannot be measured fails the whole layout.
            if (!width) return passOn(width);
            // Every labelled cell is as wide as the widest label, so all cells stay one size and
            // the grid arithmetic holds.
            layout.cellWidth_ = std::max(layout.cellWidth_, *width);
        }
        layout.cellHeight_ += kLabelHeight;
    }
    layout.labels_ = std::move(labels);
    return layout;
}

std::uint64_t StripLayout::width() const {
    // There are columns cells and one gap fewer between them, so 3 cells of 80 with gaps of 4 give
    // 248. This is computed in 64 bits against overflow of the product.
    return std::uint64_t{columns_} * cellWidth_ + std::uint64_t{columns_ - 1} * gap_;
}

std::uint64_t StripLayout::height() const {
    // Rows are the frame count divided by columns, rounded up, so 5 frames in 3 columns give 2
    // rows.
    const std::uint64_t rows = (std::max<std::size_t>(labels_.size(), 1) + columns_ - 1) / columns_;
    return rows * cellHeight_ + (rows - 1) * gap_;
}

std::optional<Frame> StripLayout::frameAt(render::Pixel pixel) const {
    // Each column spans a cell plus its trailing gap. A remainder past cellWidth_ lies in the gap.
    const std::uint64_t column = pixel.x / (cellWidth_ + gap_);
    const std::uint64_t row = pixel.y / (cellHeight_ + gap_);
    if (pixel.x % (cellWidth_ + gap_) >= cellWidth_ ||
        pixel.y % (cellHeight_ + gap_) >= cellHeight_ || column >= columns_) {
        return std::nullopt;
    }
    const std::uint64_t index = row * columns_ + column;
    if (index >= labels_.size()) return std::nullopt;
    // The returned index counts from 1, so the cell at index 0 reports frame 1.
    return Frame{static_cast<std::size_t>(index) + 1, labels_[index]};
}

PictureArea StripLayout::cell(std::size_t index) const {
    const auto column = static_cast<std::uint32_t>(index % columns_);
    const auto row = static_cast<std::uint32_t>(index / columns_);
    return {column * (cellWidth_ + gap_), row * (cellHeight_ + gap_), cellWidth_, cellHeight_};
}

Outcome<render::Canvas> StripLayout::draw(const std::vector<render::Canvas>& pictures) const {
    if (!labelled_) {
        // Frames side by side at scale 1, then enlarged: the layout golden strips were made in.
        return render::scaled(render::inRows(pictures, columns_, kStripGap, kStripGapColour),
                              scale_);
    }
    std::vector<render::Canvas> cells;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        render::Canvas cell(cellWidth_, cellHeight_, kCellColour);
        const render::Canvas frame = render::scaled(pictures[i], scale_);
        // The frame is centred horizontally, since a label can make the cell wider than the frame;
        // it sits at the top.
        cell.paste(frame, (std::int64_t{cellWidth_} - frame.width()) / 2, 0);
        // The label band lies directly under the enlarged frame, across the full cell width.
        const render::Box band{.x = 0,
                               .y = static_cast<std::int32_t>(frame_.height * scale_),
                               .width = cellWidth_,
                               .height = kLabelHeight};
        if (auto drawn = drawLabel(cell, band, labels_[i], true); !drawn) return passOn(drawn);
        cells.push_back(std::move(cell));
    }
    // Labelled cells are joined with the already-scaled gap, unlike the unlabelled path, which
    // scales after joining.
    return render::inRows(cells, columns_, gap_, kStripGapColour);
}

}  // namespace gaugehost::cli
