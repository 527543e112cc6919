#pragma once
// --expect: a picture that render or play drew, checked against the picture expected, within a
// tolerance of differing pixels (for fonts anti-aliased otherwise elsewhere), with the
// differences marked over a faded copy in --diff.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "render/canvas.h"
#include "render/difference.h"
#include "session/outcome.h"

namespace gaugehost::cli {

// A drawn picture checked against an expected one (--expect, --diff, --max-diff-pixels).
struct PictureExpectation {
    std::filesystem::path expected;
    std::optional<std::filesystem::path> diff;  // written when any pixel differs
    std::uint64_t maxDiffPixels = 0;            // the most differing pixels that pass
};

// The expected picture, read before any work is done: one that cannot be read is a usage
// failure naming it.
Outcome<render::Canvas> readExpectedPicture(const PictureExpectation& expectation);

// What render and play check before any work: the picture's output and --diff writable, and
// the expected picture, where one is asked for, read.
Outcome<std::optional<render::Canvas>> preparePictureFiles(
    const std::optional<std::filesystem::path>& output,
    const std::optional<PictureExpectation>& expectation);

// A frame of play's strip: its index in the scenario, counted from 1, and its label.
struct Frame {
    std::size_t index;
    std::string label;
};
// The frame a pixel of the drawn picture lies in; nothing in a gap or outside every frame.
using FrameAt = std::function<std::optional<Frame>(render::Pixel)>;

struct PictureCheck {
    render::Difference difference;
    std::optional<Frame> firstFrame;  // the frame of the first differing pixel
    bool passed = true;               // no more pixels differ than the tolerance
    std::optional<std::filesystem::path> diffWritten;
    std::string summary;  // one line naming the expected file: what differs, or that none does
};

// Compares `picture` with `expected` and writes --diff when any pixel differs, within the
// tolerance or not. A --diff that cannot be written is a usage failure; one too large to make
// is said in the summary. `frameAt` (for a strip of frames, else empty) names the frame of the
// first differing pixel.
Outcome<PictureCheck> checkPicture(const render::Canvas& picture, const render::Canvas& expected,
                                   const PictureExpectation& expectation, const FrameAt& frameAt);

// The check as play's JSON gives it.
nlohmann::ordered_json pictureCheckJson(const PictureCheck& check,
                                        const PictureExpectation& expectation);

}  // namespace gaugehost::cli
