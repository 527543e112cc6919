#pragma once
// A time series of host variable values for `gaugehost play`: one step per row.
//
// Text form (CSV as csv.h reads it): the first line that is not blank or a comment names the
// columns, an optional `frame` column first, then one column per host variable ("73" or
// "var73") and, anywhere among them, an optional `expect` column. Every later row gives one
// frame: its label, if there is a frame column, one value per variable, in any form that
// parseValue takes, and the text the gauge must show, if there is an expect column (an empty
// cell expects nothing; "" expects the empty text). A UTF-8 byte-order mark at the start is
// skipped.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace gaugehost::cli {

inline constexpr std::size_t kMaxScenarioBytes = 1 << 20;
inline constexpr std::size_t kMaxScenarioRows = 1000;
inline constexpr std::size_t kMaxScenarioVariables = 64;
inline constexpr std::size_t kMaxFrameLabel = 32;

struct ScenarioRow {
    std::string label;           // the frame cell, or the row's number counted from 1
    std::vector<double> values;  // one per Scenario::variables entry
    // The text the gauge must show in this frame, byte for byte; none: not checked.
    std::optional<std::string> expected;
};

struct Scenario {
    std::vector<std::uint32_t> variables;  // column order
    std::vector<ScenarioRow> rows;         // one step each, in order
    bool expectColumn = false;             // the header names an expect column
};

// `source` names the text in messages ("scenario.csv:3: ...").
Result<Scenario> parseScenario(std::string_view text, const std::string& source);
// Reads a file's text ("-": standard input), at most kMaxScenarioBytes; the message names the
// file as given.
Result<std::string> readScenarioText(const std::filesystem::path& path);
// Reads and parses a file ("-": standard input); the message names the file as given.
Result<Scenario> readScenario(const std::filesystem::path& path);

// The text of a scenario file (as parseScenario reads it) with its expect cells rewritten to
// `texts`, one per frame in order, everything else kept byte for byte: each cell that expects
// another text takes the frame's text, where it has one; an empty cell stays unchecked. A scenario
// without an expect column gets one, at the end of the header line and of each frame's line
// (empty where a frame has no text).
Result<std::string> withExpectedTexts(std::string_view text,
                                      const std::vector<std::optional<std::string>>& texts,
                                      const std::string& source);

// The scenario as a file that parseScenario reads back to the same labels, the same bits of
// every value and the same expected texts: a frame column, a column per variable and an expect
// column, every cell's bytes as they are.
std::string formatScenario(const Scenario& scenario);

// The scenario built into the tool for a gauge of that name, if there is one: the
// scenario.csv in the gauge's folder under gauges/, embedded when the tool is built.
Result<std::optional<Scenario>> builtinScenario(std::string_view gaugeName);

}  // namespace gaugehost::cli
