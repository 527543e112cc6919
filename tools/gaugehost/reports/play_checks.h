#pragma once
// What `play` checks of the frames it played: the texts a scenario expects and the frames that
// failed, as tables for people and as the command's verdict.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "session/outcome.h"
#include "session/scenario.h"

namespace gaugehost::cli {

// One frame as it played.
struct PlayedRow {
    const ScenarioRow* frame;
    std::optional<std::string> text;  // none when the frame failed before the text routine gave one
    double result = 0;
    std::optional<Failure> failure;  // what went wrong in this frame: a fault, an overrun

    // The frame played cleanly and showed other text than its scenario row expects.
    bool differs() const {
        return !failure && text && frame->expected && *frame->expected != *text;
    }
};

// The frames that show other text than expected (frame, variables, expected, shown), then, when
// play went on past failures, the frames that failed (frame, what went wrong), each under a
// line that counts them, without the module `fileName`; nothing where there are none.
void printChecks(const Scenario& scenario, const std::vector<PlayedRow>& played, bool listFailures,
                 const std::string& fileName, std::ostream& out);

// How one frame came out: its failure, or a check failure when it shows other text than
// expected, or success.
Outcome<void> frameVerdict(const PlayedRow& row, const std::string& fileName);

// A check failure that counts and names the frames that failed and those that show other text
// than expected ("corvan.gau: 2 of 26 frames show other text than expected (1500ft, 0ft)");
// success when there are none.
Outcome<void> playedVerdict(const std::vector<PlayedRow>& played, const std::string& fileName);

}  // namespace gaugehost::cli
