#pragma once
// play --update: the files a run checks against — the scenario's expect column and the
// expected picture — rewritten to what the frames showed, and what changed in them.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "render/canvas.h"
#include "reports/play_checks.h"
#include "session/outcome.h"

namespace gaugehost::cli {

// A frame whose expected text changed.
struct TextChange {
    std::string label;
    std::optional<std::string> from;  // none: the frame expected no text
    std::string to;
};

struct ScenarioUpdate {
    std::filesystem::path file;
    std::vector<TextChange> changed;
    std::size_t frames = 0;
    bool columnAdded = false;  // the scenario had no expect column
    bool written = false;      // false when nothing changed: the file is left as it was
};

struct PictureUpdate {
    std::filesystem::path file;
    std::optional<std::uint64_t> differingPixels;  // none: there was no picture to read
    bool written = false;
};

// Rewrites the scenario file's expect cells to the texts the frames showed (withExpectedTexts),
// where any changes; every frame played cleanly.
Outcome<ScenarioUpdate> updateScenarioFile(const std::filesystem::path& file,
                                           const std::vector<PlayedRow>& played);

// Writes `picture` over the expected picture where it differs or cannot be read.
Outcome<PictureUpdate> updatePictureFile(const std::filesystem::path& file,
                                         const render::Canvas& picture);

// The updates as lines for people: "updated  approach.csv: the text of 1 of 6 frames changed",
// a line per changed frame, and the picture's line.
std::string updateLines(const std::optional<ScenarioUpdate>& scenario,
                        const std::optional<PictureUpdate>& picture);
nlohmann::ordered_json updateJson(const std::optional<ScenarioUpdate>& scenario,
                                  const std::optional<PictureUpdate>& picture);

}  // namespace gaugehost::cli
