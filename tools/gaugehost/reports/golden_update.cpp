/*
 * Brings the files that play checks against up to date with what a run showed, and reports what
 * changed. updateScenarioFile parses the scenario before and after withExpectedTexts rewrites its
 * expect cells, then compares the two parses row by row, so the changes it lists are the ones the
 * file will really give back when read. updatePictureFile rewrites the expected PNG only when it
 * cannot be read or differs from the new picture. Both write through replaceFile and set written
 * only after that succeeds. updateLines and updateJson render the two results, either of which may
 * be absent, for people and for programs.
 */
#include "reports/golden_update.h"

#include "common/printable.h"
#include "render/difference.h"
#include "render/png.h"
#include "reports/output_file.h"
#include "session/scenario.h"

namespace gaugehost::cli {

namespace {

// Views the string's own bytes through a cast, so the span is valid only while `text` lives
// unchanged.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Singular only for exactly one: 0 gives "0 frames", 1 gives "1 frame", 6 gives "6 frames".
std::string frames(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

}  // namespace

Outcome<ScenarioUpdate> updateScenarioFile(const std::filesystem::path& file,
                                           const std::vector<PlayedRow>& played) {
    // The printable form of the path names the scenario in every parse and rewrite message.
    const std::string name = printable(file.string());
    auto text = readScenarioText(file);
    if (!text) return usageFailure(text.error());
    // Parsing the original first rejects a malformed scenario before anything is rewritten, and
    // keeps the texts it expected before, to compare with.
    auto before = parseScenario(*text, name);
    if (!before) return usageFailure(before.error());
    // One entry per played frame, in play order; a frame that showed no text gives nullopt.
    std::vector<std::optional<std::string>> texts;
    for (const PlayedRow& row : played) texts.push_back(row.text);
    auto rewritten = withExpectedTexts(*text, texts, name);
    if (!rewritten) return usageFailure(rewritten.error());
    // Read back, the file gives each frame the text it now expects.
    auto now = parseScenario(*rewritten, name);
    if (!now) return usageFailure(now.error());
    ScenarioUpdate update{
        .file = file, .changed = {}, .frames = played.size(), .columnAdded = !before->expectColumn};
    // Rows are matched to played frames by position. A row is listed only when it now expects a
    // text that differs from before: a frame going from no expected text to "120" is listed with
    // from as none, and one losing its text is not listed.
    for (std::size_t i = 0; i < played.size(); ++i) {
        const std::optional<std::string>& from = before->rows[i].expected;
        const std::optional<std::string>& to = now->rows[i].expected;
        if (to && from != to) update.changed.push_back({now->rows[i].label, from, *to});
    }
    // When the rewrite leaves the text byte for byte the same, nothing is written and written
    // stays false.
    if (*rewritten == *text) return update;
    if (auto written = replaceFile(file, bytesOf(*rewritten)); !written) return passOn(written);
    update.written = true;
    return update;
}

Outcome<PictureUpdate> updatePictureFile(const std::filesystem::path& file,
                                         const render::Canvas& picture) {
    PictureUpdate update{.file = file, .differingPixels = std::nullopt, .written = false};
    // A picture that reads is compared pixel by pixel, and zero differing pixels returns without
    // writing; one that is missing or unreadable leaves differingPixels as none and is
    // overwritten.
    if (auto old = render::readPng(file)) {
        update.differingPixels = render::difference(picture, *old).pixels;
        if (*update.differingPixels == 0) return update;
    }
    auto png = render::encodePng(picture);
    // A picture that cannot be encoded is a usage failure naming the file it was meant for.
    if (!png) return usageFailure(printable(file.string()) + ": " + png.error().message);
    if (auto written = replaceFile(file, *png); !written) return passOn(written);
    update.written = true;
    return update;
}

std::string updateLines(const std::optional<ScenarioUpdate>& scenario,
                        const std::optional<PictureUpdate>& picture) {
    std::string out;
    if (scenario) {
        const std::string name = printable(scenario->file.string());
        if (!scenario->written) {
            out += "unchanged " + name + ": no expected text changed\n";
        } else if (scenario->columnAdded) {
            out += "updated  " + name + ": an expect column added, with the text of each of " +
                   frames(scenario->frames) + "\n";
        } else {
            out += "updated  " + name + ": the text of " +
                   std::to_string(scenario->changed.size()) + " of " + frames(scenario->frames) +
                   " changed\n";
            for (const TextChange& change : scenario->changed) {
                out += "         " + singleQuoted(change.label) + ": " +
                       (change.from ? doubleQuoted(*change.from) : std::string("none")) + " -> " +
                       doubleQuoted(change.to) + "\n";
            }
        }
    }
    if (picture) {
        const std::string name = printable(picture->file.string());
        if (!picture->written) {
            out += "unchanged " + name + ": the picture is the same\n";
        } else if (!picture->differingPixels) {
            out += "updated  " + name + ": written, there was no picture to read\n";
        } else {
            // For example, 1 gives "1 pixel had differed" and 40 gives "40 pixels had differed".
            const std::uint64_t pixels = *picture->differingPixels;
            out += "updated  " + name + ": " + std::to_string(pixels) +
                   (pixels == 1 ? " pixel" : " pixels") + " had differed\n";
        }
    }
    return out;
}

nlohmann::ordered_json updateJson(const std::optional<ScenarioUpdate>& scenario,
                                  const std::optional<PictureUpdate>& picture) {
    using json = nlohmann::ordered_json;
    // Both keys are always present, null when that update was not asked for, so a program sees the
    // same shape each time.
    json document = json::object();
    document["scenario"] = nullptr;
    if (scenario) {
        json changed = json::array();
        for (const TextChange& change : scenario->changed) {
            changed.push_back({{"label", change.label},
                               {"from", change.from ? json(*change.from) : json(nullptr)},
                               {"to", change.to}});
        }
        document["scenario"] = {{"file", scenario->file.string()},
                                {"written", scenario->written},
                                {"columnAdded", scenario->columnAdded},
                                {"changed", changed}};
    }
    document["picture"] = nullptr;
    if (picture) {
        document["picture"] = {
            {"file", picture->file.string()},
            {"written", picture->written},
            {"differingPixels",
             picture->differingPixels ? json(*picture->differingPixels) : json(nullptr)}};
    }
    return document;
}

}  // namespace gaugehost::cli
