// gaugehost inspect --summary: each gauge's size, font, colours and variables on one screen,
// from the built modules and from copies with a field changed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "json_schema.h"
#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

using nlohmann::json;

// The lines are regular expressions searched anywhere in the text summary. Their leading newline
// and indentation pin each one to a whole line at its nesting depth. The gauge object lists only
// some keys, so keys the JSON has beyond these are not checked.
struct Expected {
    std::string module;
    std::vector<std::string> lines;  // patterns, each matched somewhere in the summary
    json gauge;                      // what the JSON summary's gauge holds, in part
};

TEST(CliInspectSummary, NamesEachGaugesLookAndWhatItReads) {
    // The tolvane variables pattern ends at the routines heading. That means its single variable
    // line must be the last line of the variables block.
    const std::vector<Expected> cases = {
        {"corvan",
         {R"(\n  gauge +"corvan"\n)",
          R"(\n    size +56 x 20 pixels \(bitmap 4096\), text box 56 x 20\n)",
          R"(\n    font +"Courier New", 5 characters\n)",
          R"(\n    colours +text 0x0000ff00 \(red 0, green 255, blue 0\)\n +background red 8, green 8, blue 8 throughout\n)",
          R"(\n    variables +73 height \(m\): text source 0\n +335 unit selector \(zero: feet, else metres\): text source 1\n +2 ground elevation \(1/256 m\): variableLookup\n)",
          R"(\n  imports +USER32.dll!wsprintfA\n)",
          R"(\n  routines +12 ran, 0 faulted, 0 not run\n)"},
         json::parse(R"({"name": "corvan", "bitmapResource": 4096, "width": 56, "height": 20,
              "background": {"red": 8, "green": 8, "blue": 8, "throughout": true, "colours": 1}})")},
        {"tolvane",
         {R"(\n    size +60 x 30 pixels \(bitmap 4096\), text box 60 x 30\n)",
          R"(\n    font +"Courier New", 3 characters\n)",
          R"(\n    colours +text 0x00ffff00 \(red 0, green 255, blue 255\)\n +background red 0, green 0, blue 0 throughout\n)",
          R"(\n    variables +86 \(defined by the host, shown unscaled\): text source 0\n  routines)"},
         json::parse(R"({"name": "tolvane", "bitmapResource": 4096, "width": 60, "height": 30,
              "background": {"red": 0, "green": 0, "blue": 0, "throughout": true, "colours": 1}})")},
    };
    for (const Expected& expected : cases) {
        SCOPED_TRACE(expected.module);
        // Each module is run twice, once as text and once as JSON, and both runs must succeed
        // before anything else is compared.
        const ToolRun run = runTool({"inspect", "--summary", modulePath(expected.module).string()});
        ASSERT_EQ(run.status, 0) << run.err;
        // The summary opens with the module path exactly as it was passed, on its own line.
        EXPECT_TRUE(run.out.starts_with(modulePath(expected.module).string() + "\n")) << run.out;
        for (const std::string& line : expected.lines) {
            EXPECT_TRUE(std::regex_search(run.out, std::regex(line))) << line << " in\n" << run.out;
        }
        // Findings close the summary, so an unchanged built module must end with none.
        EXPECT_TRUE(run.out.ends_with("\nfindings: none\n")) << run.out;
        // The summary fits a screen.
        EXPECT_LE(lines(run.out).size(), 24u) << run.out;

        const ToolRun asJson =
            runTool({"inspect", "--summary", "--json", modulePath(expected.module).string()});
        ASSERT_EQ(asJson.status, 0) << asJson.err;
        EXPECT_TRUE(matchesSchema(asJson.out));
        // Only the first gauge is compared, so each module must list the gauge checked here first.
        const json gauge = json::parse(asJson.out)["summary"]["gauges"][0];
        // The gauge is compared key by key from the expected object, so the message names the key
        // that differs.
        for (const auto& [key, value] : expected.gauge.items()) EXPECT_EQ(gauge[key], value) << key;
    }
}

// The full document carries the summary too, beside the records it is made from.
TEST(CliInspectSummary, JsonSummaryAgreesWithTheRecords) {
    const json document = inspectJson(modulePath("corvan"));
    const json& text = recordLabelled(document, "corvan.text");
    // The summary is compared with the record's own field values rather than with literals, so the
    // two forms must agree whatever the record holds.
    const json& summary = document["summary"]["gauges"][0]["text"];
    EXPECT_EQ(summary["textColor"]["value"], fieldNamed(text, "textColor")["value"]);
    EXPECT_EQ(summary["boxWidth"], fieldNamed(text, "boxSize.width")["value"]);
    EXPECT_EQ(summary["fontName"], fieldNamed(text, "fontName")["value"]);
    EXPECT_EQ(summary["charCount"], fieldNamed(text, "charCount")["value"]);
    std::vector<std::uint32_t> variables;
    for (const json& variable : document["summary"]["gauges"][0]["variables"]) {
        variables.push_back(variable["variable"]);
    }
    // The two text sources come in their order, then the variable found through a lookup, as in
    // the text form's variables lines.
    EXPECT_EQ(variables, (std::vector<std::uint32_t>{73, 335, 2}));
}

// A changed colour and a box that no longer matches its bitmap: the summary says what the file
// holds, and the finding with its exit status.
TEST(CliInspectSummary, ShowsWhatACopyHoldsAndItsFindings) {
    const auto folder = scratchFolder();
    // The packed colour keeps red in its low byte: 0x000000ff reads as red 255, while corvan's
    // 0x0000ff00 reads as green 255.
    writeBytes(folder / "red.gau", withTextColor("corvan", 0x000000FF));
    writeBytes(folder / "wide.gau", corvanWithWideBox());

    // This is the short form of --summary. A colour change alone gives no finding, so the status
    // is still 0.
    const ToolRun red = runTool({"inspect", "-s", (folder / "red.gau").string()});
    EXPECT_EQ(red.status, 0) << red.err;
    EXPECT_NE(red.out.find("text 0x000000ff (red 255, green 0, blue 0)"), std::string::npos)
        << red.out;

    const ToolRun wide = runTool({"inspect", "--summary", (folder / "wide.gau").string()});
    // Only the width changes, 64 against the bitmap's 56 while the height stays 20. That gives one
    // box-size finding and exit status 1.
    EXPECT_EQ(wide.status, 1);
    EXPECT_NE(wide.out.find("text box 64 x 20\n"), std::string::npos) << wide.out;
    EXPECT_TRUE(wide.out.ends_with(
        "\nfindings: 1\n  corvan.text.boxSize: (64, 20) differs from the bitmap's 56 x 20 "
        "[box-size]\n"))
        << wide.out;
    // Standard error carries only the count line, and the finding itself goes to standard output.
    EXPECT_EQ(wide.err, "gaugehost: " + (folder / "wide.gau").string() + ": 1 finding\n");
}

TEST(CliInspectSummary, GoesSeparatelyFromFindingsOnly) {
    for (const char* other : {"--summary", "--disassemble"}) {
        // Combining -q with either option is a usage error: status 2, nothing on standard output,
        // and a message that names the other option.
        const ToolRun run = runTool({"inspect", "-q", other, modulePath("corvan").string()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("gaugehost: inspect: -q and ") + other +
                               " go separately (see gaugehost help inspect)\n");
    }
}

}  // namespace
}  // namespace gaugehost::cli::testing
