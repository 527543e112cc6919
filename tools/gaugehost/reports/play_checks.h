#pragma once
// What `play` checks of the frames it played: the texts a scenario expects and the frames that
// failed, as tables for people and as the command's verdict.

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "session/outcome.h"
#include "session/scenario.h"

namespace gaugehost::cli {

// A text wider than its element's box, which the host draws centred and cut at both edges.
struct ClippedText {
    std::size_t characters;  // of the text (its widest line), drawn
    std::size_t shown;       // of those, how many the box's width holds whole
};

// One frame as it played.
struct PlayedRow {
    const ScenarioRow* frame;
    std::optional<std::string> text;  // none when the frame failed before the text routine gave one
    double result = 0;
    std::optional<Failure> failure;  // what went wrong in this frame: a fault, an overrun
    std::optional<ClippedText> clipped;

    // The frame played cleanly and showed other text than its scenario row expects.
    bool differs() const {
        return !failure && text && frame->expected && *frame->expected != *text;
    }
};

// The frames that show other text than expected (frame, variables, expected, shown) where
// `textsChecked`, then, when play went on past failures, the frames that failed (frame, what
// went wrong), each under a line that counts them, without the module `fileName`; nothing where
// there are none.
void printChecks(const Scenario& scenario, const std::vector<PlayedRow>& played, bool listFailures,
                 bool textsChecked, const std::string& fileName, std::ostream& out);

// The frames' texts that were checked, when every one of them shows the text expected: "6 of 6
// frames show the expected text", with those that expect none or failed counted after it;
// nothing when no frame expects a text or some differ.
std::optional<std::string> textChecksPassed(const std::vector<PlayedRow>& played);

// The texts' checks for JSON: the frames played, those that expect a text, and how many of
// those show it and how many another.
nlohmann::ordered_json textChecksJson(const std::vector<PlayedRow>& played);

// The warning for a text wider than its box, after the module `fileName`: "frame 'below' shows
// "-00010", 6 characters, wider than its box, which shows 4 of them whole: drawn clipped", of
// what shows it (`subject`: "frame 'below'", "gauge 'corvan'").
std::string clippedTextWarning(const std::string& fileName, const std::string& subject,
                               const std::string& text, const ClippedText& clipped);
std::string clippedTextWarning(const PlayedRow& row, const std::string& fileName);

// How one frame came out: its failure, or a check failure when it shows other text than
// expected (unless `textsChecked` is false: --update takes what it shows), or success.
Outcome<void> frameVerdict(const PlayedRow& row, const std::string& fileName,
                           bool textsChecked = true);

// A check failure that counts and names the frames that failed and, unless `textsChecked` is
// false, those that show other text than expected ("corvan.gau: 2 of 26 frames show other text
// than expected (1500ft, 0ft)"); success when there are none.
Outcome<void> playedVerdict(const std::vector<PlayedRow>& played, const std::string& fileName,
                            bool textsChecked = true);

}  // namespace gaugehost::cli
