#pragma once
// The one-screen summary of a module that `gaugehost inspect --summary` prints: each gauge's
// name, size, font, colours and the variables it reads, the routines run and the findings.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reports/inspect_report.h"

namespace gaugehost::cli {

// A colour as its red, green and blue.
struct Rgb {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb&) const = default;
};

// The colour most of a bitmap's pixels have, and whether all have it.
struct Background {
    Rgb colour;
    bool throughout = true;
    std::size_t colours = 1;  // distinct colours in the bitmap
};

// A variable a gauge reads, and where: "text source 0", "variableLookup".
struct VariableUse {
    std::uint32_t variable = 0;
    std::string from;
};

struct GaugeSummary {
    std::string name;
    std::optional<std::uint32_t> bitmapResource;  // the root bitmap element's resource
    std::optional<std::pair<std::uint32_t, std::uint32_t>> bitmapSize;  // from the resource
    std::optional<Background> background;
    bool hasText = false;  // the fields below describe the text element when it has one
    std::int32_t boxWidth = 0, boxHeight = 0;
    std::string fontName;
    std::uint32_t charCount = 0;
    std::uint32_t textColor = 0;  // 0x00BBGGRR
    std::vector<VariableUse> variables;
};

struct InspectSummary {
    std::uint64_t fileSize = 0;
    std::vector<std::string> imports;  // "USER32.dll!wsprintfA"
    std::vector<GaugeSummary> gauges;
    std::size_t routinesRun = 0, routinesFaulted = 0, routinesNotRun = 0;
};

InspectSummary summarize(const InspectReport& report);

// The summary as text, then the findings.
void printInspectSummary(const InspectReport& report, const InspectSummary& summary,
                         std::ostream& out);
nlohmann::ordered_json summaryJson(const InspectSummary& summary);

}  // namespace gaugehost::cli
