/*
 * Checks a drawn picture against an expected PNG. preparePictureFiles runs first: it checks both
 * output paths and reads the expected picture. checkPicture then counts the differing pixels and
 * passes when they are at most --max-diff-pixels; for a strip, it also finds the frame of the
 * first differing pixel and counts each frame's pixels. When pixels differ and --diff is given, it
 * builds the sheet's rows, draws the difference sheet and writes it as a PNG. The resulting
 * PictureCheck carries the one-line summary and feeds pictureCheckJson.
 */
#include "reports/expected_picture.h"

#include <algorithm>

#include "common/printable.h"
#include "render/png.h"
#include "reports/difference_sheet.h"
#include "reports/output_file.h"

namespace gaugehost::cli {

namespace {

std::string sizeOf(const render::Canvas& picture) {
    return std::to_string(picture.width()) + " x " + std::to_string(picture.height());
}

std::string pixelCount(std::uint64_t pixels) {
    return std::to_string(pixels) + (pixels == 1 ? " pixel" : " pixels");
}

// "golden.png: 3 pixels differ, within --max-diff-pixels 5, the first at (12, 5) in frame 2
// 'flare'", or "golden.png: the same, 60 x 30 pixels".
std::string summaryOf(const PictureCheck& check, const render::Canvas& picture,
                      const render::Canvas& expected, const PictureExpectation& expectation) {
    std::string summary = printable(expectation.expected.string()) + ": ";
    // With no differing pixels the summary ends at once, giving the picture's size.
    if (check.difference.pixels == 0) return summary + "the same, " + sizeOf(picture) + " pixels";
    // A size mismatch is named before the count, the expected picture's size first.
    if (picture.width() != expected.width() || picture.height() != expected.height()) {
        summary += "is " + sizeOf(expected) + ", the picture " + sizeOf(picture) + ": ";
    }
    summary += pixelCount(check.difference.pixels) +
               (check.difference.pixels == 1 ? " differs, " : " differ, ") +
               (check.passed ? "within" : "over") + " --max-diff-pixels " +
               std::to_string(expectation.maxDiffPixels);
    const render::Pixel first = *check.difference.first;
    summary += ", the first at (" + std::to_string(first.x) + ", " + std::to_string(first.y) + ")";
    if (check.firstFrame) {
        summary += " in frame " + std::to_string(check.firstFrame->index) + " " +
                   singleQuoted(check.firstFrame->label);
    }
    return summary;
}

// The differing pixels of each frame: every pixel of the picture drawn that the expected one
// lacks or has in another colour, and every pixel that only the expected one has.
std::vector<std::uint64_t> pixelsByFrame(const render::Canvas& picture,
                                         const render::Canvas& expected, const StripLayout& strip) {
    std::vector<std::uint64_t> pixels;
    const auto count = [&](std::uint32_t x, std::uint32_t y) {
        // Pixels outside every frame are skipped here; sheetRows accounts for them as the total
        // less the frames' sum.
        const auto frame = strip.frameAt(render::Pixel{x, y});
        if (!frame) return;
        // Frame indexes start at 1; the vector grows to the highest index met, so frames past it
        // with no differing pixel have no entry.
        if (pixels.size() < frame->index) pixels.resize(frame->index);
        ++pixels[frame->index - 1];
    };
    for (std::uint32_t y = 0; y < picture.height(); ++y) {
        for (std::uint32_t x = 0; x < picture.width(); ++x) {
            if (!expected.contains(x, y) || picture.at(x, y) != expected.at(x, y)) count(x, y);
        }
    }
    // This second pass counts pixels that only the expected picture has, since pixels inside both
    // were counted above. Example: a 60 × 30 picture against a 60 × 32 expected one adds the 120
    // pixels of the last two rows.
    for (std::uint32_t y = 0; y < expected.height(); ++y) {
        for (std::uint32_t x = 0; x < expected.width(); ++x) {
            if (!picture.contains(x, y)) count(x, y);
        }
    }
    return pixels;
}

std::string differing(std::uint64_t pixels) {
    return pixelCount(pixels) + (pixels == 1 ? " differs" : " differ");
}

// The rows of the difference sheet: each frame that differs, and the whole picture where pixels
// outside every frame differ too (or for a picture that is no strip).
std::vector<SheetRow> sheetRows(const PictureCheck& check, const render::Canvas& picture,
                                const render::Canvas& expected, const StripLayout* strip,
                                std::string& more) {
    std::vector<SheetRow> rows;
    const PictureArea whole{0, 0, std::max(picture.width(), expected.width()),
                            std::max(picture.height(), expected.height())};
    // Without a strip there is one row covering both pictures, captioned with the whole count.
    if (!strip) return {{differing(check.difference.pixels), whole}};
    std::uint64_t inFrames = 0;
    std::size_t framesDiffering = 0;
    for (std::size_t i = 0; i < check.framePixels.size(); ++i) {
        const std::uint64_t pixels = check.framePixels[i];
        if (pixels == 0) continue;
        inFrames += pixels;
        // Every differing frame is counted, but only the first kMaxSheetRows get a row: 23
        // differing frames give 20 rows and '3 more frames differ'.
        if (++framesDiffering > kMaxSheetRows) continue;
        // Caption numbers are i + 1, matching the 1-based indexes that pixelsByFrame stored at i.
        rows.push_back({"frame " + std::to_string(i + 1) + " " + singleQuoted(strip->label(i)) +
                            ": " + differing(pixels),
                        strip->cell(i)});
    }
    if (framesDiffering > kMaxSheetRows) {
        more = std::to_string(framesDiffering - kMaxSheetRows) + " more frames differ";
    }
    // Pixels outside the frames' counts add a whole-picture row after the frame rows, so a sheet
    // can hold one row beyond the cap.
    if (inFrames < check.difference.pixels) {
        rows.push_back({"the whole picture: " + differing(check.difference.pixels - inFrames) +
                            " outside the frames",
                        whole});
    }
    return rows;
}

}  // namespace

Outcome<render::Canvas> readExpectedPicture(const PictureExpectation& expectation) {
    auto picture = render::readPng(expectation.expected);
    // A picture that cannot be read is a usage failure, prefixed with the option's name.
    if (!picture) return usageFailure("--expect: " + picture.error().message);
    return std::move(*picture);
}

Outcome<std::optional<render::Canvas>> preparePictureFiles(
    const std::optional<std::filesystem::path>& output,
    const std::optional<PictureExpectation>& expectation) {
    // Both output paths are checked before the expected picture is read, so a bad path fails
    // before any comparison.
    if (output) {
        if (auto writable = checkOutputPath(*output); !writable) return passOn(writable);
    }
    // Without an expectation there is nothing to read, and the result is empty.
    if (!expectation) return std::nullopt;
    if (expectation->diff) {
        if (auto writable = checkOutputPath(*expectation->diff); !writable) {
            return passOn(writable);
        }
    }
    auto read = readExpectedPicture(*expectation);
    if (!read) return passOn(read);
    return std::optional(std::move(*read));
}

Outcome<PictureCheck> checkPicture(const render::Canvas& picture, const render::Canvas& expected,
                                   const PictureExpectation& expectation,
                                   const StripLayout* strip) {
    PictureCheck check;
    check.difference = render::difference(picture, expected);
    // Example: --max-diff-pixels 5 passes with 3 differing pixels and fails with 6.
    check.passed = check.difference.pixels <= expectation.maxDiffPixels;
    // Per-frame counts are made only for a strip with a differing pixel; otherwise framePixels
    // stays empty.
    if (check.difference.first && strip) {
        check.firstFrame = strip->frameAt(*check.difference.first);
        check.framePixels = pixelsByFrame(picture, expected, *strip);
    }
    check.summary = summaryOf(check, picture, expected, expectation);
    // With no difference, or without --diff, the check ends here and no file is written.
    if (check.difference.pixels == 0 || !expectation.diff) return check;

    std::string more;
    const std::vector<SheetRow> rows = sheetRows(check, picture, expected, strip, more);
    // The enlargement aims at one frame's height for a strip, or at the whole picture's height
    // otherwise.
    auto marked = differenceSheet(picture, expected, rows,
                                  strip ? strip->frameHeight() : picture.height(), more);
    // A sheet that cannot be drawn only notes why in the summary; the check and its pass or fail
    // stand.
    if (!marked) {
        check.summary += "; no difference picture: " + marked.error().message;
        return check;
    }
    const std::string diff = printable(expectation.diff->string());
    auto png = render::encodePng(*marked);
    // Unlike a sheet that cannot be drawn, failing to encode or write the PNG fails the whole
    // check.
    if (!png) return usageFailure(diff + ": " + png.error().message);
    if (auto written = writeOutput(*expectation.diff, *png); !written) return passOn(written);
    // diffWritten is set only after the file is written, so the JSON names a diff file only when
    // one exists.
    check.diffWritten = expectation.diff;
    check.summary += "; marked in " + diff;
    return check;
}

nlohmann::ordered_json pictureCheckJson(const PictureCheck& check,
                                        const PictureExpectation& expectation) {
    using json = nlohmann::ordered_json;
    // first stays null when no pixel differs; frame and label are added only when that pixel lies
    // in a frame.
    json first = nullptr;
    if (check.difference.first) {
        first = {{"x", check.difference.first->x}, {"y", check.difference.first->y}};
        if (check.firstFrame) {
            first["frame"] = check.firstFrame->index;
            first["label"] = check.firstFrame->label;
        }
    }
    return {{"expected", expectation.expected.string()},
            {"maxDiffPixels", expectation.maxDiffPixels},
            {"differingPixels", check.difference.pixels},
            {"first", first},
            {"diff", check.diffWritten ? json(check.diffWritten->string()) : json(nullptr)},
            {"passed", check.passed}};
}

}  // namespace gaugehost::cli
