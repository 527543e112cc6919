// gaugehost inspect --summary: what a gauge looks like and reads, on one screen.
#include "reports/inspect_summary.h"

#include <algorithm>
#include <map>

#include "common/hex.h"
#include "common/printable.h"
#include "render/dib.h"
#include "reports/json_format.h"
#include "reports/table.h"
#include "session/variable_names.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;

// Scans the report's resources in order and returns the first one typed as a bitmap whose numeric
// id matches, or null when none does. The pointer refers into report.resources, so it stays valid
// only while that vector is left unchanged.
const pe::Resource* bitmapResource(const InspectReport& report, std::uint32_t id) {
    for (const pe::Resource& resource : report.resources) {
        if (resource.type.number == pe::kBitmapResource && resource.id.number == id) {
            return &resource;
        }
    }
    return nullptr;
}

// Counts pixels per colour, packing each one as 0xRRGGBB so that alpha is ignored; a pixel with r
// 0x12, g 0x34, b 0x56 counts under 0x123456. The background is the most frequent key. max_element
// keeps the first maximum in the map's ascending key order, so on a tie the smallest packed colour
// wins.
Background backgroundOf(const render::Canvas& picture) {
    std::map<std::uint32_t, std::size_t> counts;
    for (const render::Rgba& pixel : picture.pixels()) {
        ++counts[(std::uint32_t{pixel.r} << 16) | (std::uint32_t{pixel.g} << 8) | pixel.b];
    }
    const auto most = std::ranges::max_element(
        counts, [](const auto& a, const auto& b) { return a.second < b.second; });
    Background background;
    // A picture with no pixels leaves the map empty, and the default Background (black,
    // throughout, one colour) is returned.
    if (most == counts.end()) return background;
    // Unpacks the key again: shifting by 16 gives red, by 8 gives green, and the truncating cast
    // of the key itself gives blue.
    background.colour = {static_cast<std::uint8_t>(most->first >> 16),
                         static_cast<std::uint8_t>(most->first >> 8),
                         static_cast<std::uint8_t>(most->first)};
    background.colours = counts.size();
    // Only a bitmap with exactly one distinct colour counts as one colour throughout.
    background.throughout = counts.size() == 1;
    return background;
}

// The bitmap the gauge's root element names: its size and colours, when it can be decoded.
void describeBitmap(const InspectReport& report, const records::GaugeView& gauge,
                    GaugeSummary& summary) {
    // Without a root element no bitmap id is recorded, and sizeText then reports "no root
    // element".
    if (!gauge.root) return;
    const std::uint32_t id = gauge.elements[*gauge.root].resourceId;
    // The id is stored before the lookup, so a missing or undecodable resource still appears as
    // "bitmap N cannot be read" rather than as no root.
    summary.bitmapResource = id;
    const pe::Resource* resource = bitmapResource(report, id);
    if (resource == nullptr) return;
    auto picture = render::decodeDib(resource->bytes, "bitmap resource " + std::to_string(id));
    // A failed decode leaves both bitmapSize and background empty.
    if (!picture) return;
    summary.bitmapSize = std::pair{picture->width(), picture->height()};
    summary.background = backgroundOf(*picture);
}

// The text element's sources, then the module-level bindings of the gauge (found through the
// variableLookup calls its routines made).
std::vector<VariableUse> variablesOf(const InspectReport& report, const records::GaugeView& gauge) {
    std::vector<VariableUse> uses;
    if (gauge.text) {
        const auto& sources = gauge.elements[*gauge.text].sources;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // A varId of zero is skipped, but i stays the source's position, so labels can skip
            // numbers: sources with ids 0 and 7 give only "text source 1".
            if (sources[i].varId != 0) {
                uses.push_back({sources[i].varId, "text source " + std::to_string(i)});
            }
        }
    }
    for (const records::Record& record : report.view.records) {
        // Bindings are tied to a gauge by label prefix: for gauge "corvan" only VarBinding records
        // labelled "corvan." count, and the dot keeps "corvan2.x" from matching. Every field that
        // names a host variable adds one use, so a variable can be listed more than once.
        if (record.type != "VarBinding" || !record.label.starts_with(gauge.name + ".")) continue;
        for (const records::Field& field : record.fields) {
            if (auto id = variableOfField(field)) uses.push_back({*id, "variableLookup"});
        }
    }
    return uses;
}

// The host's names and the gauge's own; a gauge's own names are built into the tool and checked
// by its tests.
variables::VariableNames namesOf(const GaugeSummary& gauge) {
    // A gauge whose name has no known names gets an empty VariableNames rather than a failure.
    auto names = variableNamesFor(gauge.name);
    return names ? std::move(*names) : variables::VariableNames{};
}

std::string rgbText(Rgb colour) {
    return "red " + std::to_string(colour.red) + ", green " + std::to_string(colour.green) +
           ", blue " + std::to_string(colour.blue);
}

// A COLORREF is laid out as 0x00BBGGRR, with red in the low byte: 0x00336699 gives red 153, green
// 102 and blue 51.
Rgb rgbOf(std::uint32_t colorref) {
    return {static_cast<std::uint8_t>(colorref), static_cast<std::uint8_t>(colorref >> 8),
            static_cast<std::uint8_t>(colorref >> 16)};
}

// The cases are checked in order: decoded size, known id that cannot be read, then no root. The
// first case dereferences bitmapResource safely because describeBitmap sets it before it sets
// bitmapSize.
std::string sizeText(const GaugeSummary& gauge) {
    std::string text;
    if (gauge.bitmapSize) {
        text = std::to_string(gauge.bitmapSize->first) + " x " +
               std::to_string(gauge.bitmapSize->second) + " pixels (bitmap " +
               std::to_string(*gauge.bitmapResource) + ")";
    } else if (gauge.bitmapResource) {
        text = "unknown: bitmap " + std::to_string(*gauge.bitmapResource) + " cannot be read";
    } else {
        text = "unknown: no root element";
    }
    if (gauge.hasText) {
        text += ", text box " + std::to_string(gauge.boxWidth) + " x " +
                std::to_string(gauge.boxHeight);
    }
    return text;
}

std::string backgroundText(const Background& background) {
    // A white bitmap with one dark pixel reads "mostly red 255, green 255, blue 255, 2 colours".
    if (background.throughout) return rgbText(background.colour) + " throughout";
    return "mostly " + rgbText(background.colour) + ", " + std::to_string(background.colours) +
           " colours";
}

// Both the text and no-text branches add a font row and a colours row, so every gauge shows the
// same row labels. The background row has an empty label and reads as a continuation of colours.
void addGauge(const GaugeSummary& gauge, Table& table) {
    table.add({"gauge", doubleQuoted(gauge.name)});
    table.add({"  size", sizeText(gauge)});
    if (gauge.hasText) {
        table.add({"  font", doubleQuoted(gauge.fontName) + ", " + std::to_string(gauge.charCount) +
                                 " characters"});
        table.add({"  colours",
                   "text " + hex(gauge.textColor) + " (" + rgbText(rgbOf(gauge.textColor)) + ")"});
    } else {
        table.add({"  font", "none: the gauge has no text element"});
        table.add({"  colours", ""});
    }
    if (gauge.background) table.add({"", "background " + backgroundText(*gauge.background)});
    const variables::VariableNames names = namesOf(gauge);
    if (gauge.variables.empty()) table.add({"  variables", "none"});
    // Only the first variable row carries the "variables" label; the rows after it leave that cell
    // blank.
    for (std::size_t i = 0; i < gauge.variables.size(); ++i) {
        const VariableUse& use = gauge.variables[i];
        table.add({i == 0 ? "  variables" : "", names.label(use.variable) + ": " + use.from});
    }
}

}  // namespace

// Flattens every import into one "DLL!function" string, builds one GaugeSummary per gauge in the
// view's order, and tallies routine outcomes by status. report.image is dereferenced, so the image
// that gather pointed at must still be alive.
InspectSummary summarize(const InspectReport& report) {
    InspectSummary summary;
    summary.fileSize = report.image->fileBytes().size();
    for (const pe::ImportedDll& dll : report.imports) {
        for (const pe::ImportedFunction& function : dll.functions) {
            summary.imports.push_back(importName(dll, function));
        }
    }
    for (const records::GaugeView& gauge : report.view.gauges) {
        GaugeSummary item;
        item.name = gauge.name;
        describeBitmap(report, gauge, item);
        // Text fields are copied only when the gauge has a text element; otherwise hasText stays
        // false and those fields keep their zero defaults.
        if (gauge.text) {
            const records::ElementView& text = gauge.elements[*gauge.text];
            item.hasText = true;
            item.boxWidth = text.boxWidth;
            item.boxHeight = text.boxHeight;
            item.fontName = text.fontName;
            item.charCount = text.charCount;
            item.textColor = text.textColor;
        }
        item.variables = variablesOf(report, gauge);
        summary.gauges.push_back(std::move(item));
    }
    for (const RoutineOutcome& routine : report.routines) {
        switch (routine.status) {
            case RoutineOutcome::Status::ran:
                ++summary.routinesRun;
                break;
            case RoutineOutcome::Status::faulted:
                ++summary.routinesFaulted;
                break;
            case RoutineOutcome::Status::notRun:
                ++summary.routinesNotRun;
                break;
        }
    }
    return summary;
}

void printInspectSummary(const InspectReport& report, const InspectSummary& summary,
                         std::ostream& out) {
    // The file name comes first, then the table, then the same findings lines that end the full
    // listing.
    out << report.image->fileName() << "\n";
    Table table;
    // Chooses the singular only for exactly one gauge; zero gauges read "0 gauges".
    table.add({"file", std::to_string(summary.fileSize) + " bytes, " +
                           std::to_string(summary.gauges.size()) +
                           (summary.gauges.size() == 1 ? " gauge" : " gauges")});
    std::string imports;
    // Joins the imports with ", ", and an empty list prints as "none" below.
    for (const std::string& name : summary.imports) imports += (imports.empty() ? "" : ", ") + name;
    table.add({"imports", imports.empty() ? "none" : imports});
    for (const GaugeSummary& gauge : summary.gauges) addGauge(gauge, table);
    table.add({"routines", std::to_string(summary.routinesRun) + " ran, " +
                               std::to_string(summary.routinesFaulted) + " faulted, " +
                               std::to_string(summary.routinesNotRun) + " not run"});
    table.print(out);
    printFindingLines(report, out);
}

// Optional values absent from the summary become JSON null rather than being left out, so every
// gauge object has the same keys. The text colour carries its raw value, its hex text and its
// three channels.
json summaryJson(const InspectSummary& summary) {
    json gauges = json::array();
    for (const GaugeSummary& gauge : summary.gauges) {
        const variables::VariableNames names = namesOf(gauge);
        json item{{"name", gauge.name}};
        item["bitmapResource"] = gauge.bitmapResource ? json(*gauge.bitmapResource) : json();
        item["width"] = gauge.bitmapSize ? json(gauge.bitmapSize->first) : json();
        item["height"] = gauge.bitmapSize ? json(gauge.bitmapSize->second) : json();
        if (gauge.background) {
            const Rgb colour = gauge.background->colour;
            item["background"] = {{"red", colour.red},
                                  {"green", colour.green},
                                  {"blue", colour.blue},
                                  {"throughout", gauge.background->throughout},
                                  {"colours", gauge.background->colours}};
        } else {
            item["background"] = nullptr;
        }
        if (gauge.hasText) {
            const Rgb colour = rgbOf(gauge.textColor);
            item["text"] = {{"boxWidth", gauge.boxWidth},
                            {"boxHeight", gauge.boxHeight},
                            {"fontName", gauge.fontName},
                            {"charCount", gauge.charCount},
                            {"textColor",
                             {{"value", gauge.textColor},
                              {"hex", hex(gauge.textColor)},
                              {"red", colour.red},
                              {"green", colour.green},
                              {"blue", colour.blue}}}};
        } else {
            item["text"] = nullptr;
        }
        json variables = json::array();
        for (const VariableUse& use : gauge.variables) {
            // Each entry starts as variableJson's description of the variable, and the place it
            // was read from is added as "from".
            json entry = variableJson(use.variable, names);
            entry["from"] = use.from;
            variables.push_back(std::move(entry));
        }
        item["variables"] = std::move(variables);
        gauges.push_back(std::move(item));
    }
    // ordered_json keeps keys in the order written here.
    return {{"fileSize", summary.fileSize},
            {"imports", summary.imports},
            {"gauges", std::move(gauges)},
            {"routines",
             {{"ran", summary.routinesRun},
              {"faulted", summary.routinesFaulted},
              {"notRun", summary.routinesNotRun}}}};
}

}  // namespace gaugehost::cli
