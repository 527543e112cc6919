#pragma once
// --expect: a picture that render or play drew, checked against the picture expected, within a
// tolerance of differing pixels (for fonts anti-aliased otherwise elsewhere), with the
// differences marked over a faded copy in --diff.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "render/canvas.h"
#include "render/difference.h"
#include "reports/strip_layout.h"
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

struct PictureCheck {
    render::Difference difference;
    std::optional<Frame> firstFrame;  // the frame of the first differing pixel
    // For a strip: the differing pixels in each frame, by its index from 0, as far as the last
    // frame that has any.
    std::vector<std::uint64_t> framePixels;
    bool passed = true;  // no more pixels differ than the tolerance
    std::optional<std::filesystem::path> diffWritten;
    std::string summary;  // one line naming the expected file: what differs, or that none does
};

// Compares `picture` with `expected` and writes --diff when any pixel differs, within the
// tolerance or not. A --diff that cannot be written is a usage failure; one too large to make
// is said in the summary. `strip` (for play's strip, else null) names the frame of the first
// differing pixel, counts each frame's, and gives --diff a row for each frame that differs.
Outcome<PictureCheck> checkPicture(const render::Canvas& picture, const render::Canvas& expected,
                                   const PictureExpectation& expectation, const StripLayout* strip);

// The check as play's JSON gives it.
nlohmann::ordered_json pictureCheckJson(const PictureCheck& check,
                                        const PictureExpectation& expectation);

}  // namespace gaugehost::cli
