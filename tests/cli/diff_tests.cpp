// gaugehost diff: two modules the same, or differing in a record field, in a routine's code or
// only in the texts they show; bad usage and files that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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
namespace fs = std::filesystem;

class CliDiff : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = scratchFolder(); }

    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        writeBytes(folder_ / name, bytes);
        return (folder_ / name).string();
    }

    fs::path folder_;
};

TEST_F(CliDiff, ACopyIsTheSame) {
    const std::string copy = write("corvan-copy.gau", readBytes(modulePath("corvan")));
    const ToolRun run = runTool({"diff", modulePath("corvan").string(), copy});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("\nrecords: the same\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nroutines: the same\n"), std::string::npos);
    EXPECT_NE(run.out.find("\ntexts over 26 frames of the built-in scenario of gauge 'corvan': "
                           "the same\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("\nno differences\n"));
}

// Each way two modules can differ is found where it lies, and only there.
TEST_F(CliDiff, FindsEachDifferenceWhereItLies) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;  // B, against the built module of `module`
        std::string module;
        std::vector<std::string> shown;  // in the text report
        std::string summary;             // the line on stderr, after "A and B: "
        std::string pattern = ".";       // a line of the report, as a regular expression
    };
    const std::vector<Case> cases = {
        {"red",
         withTextColor("corvan", 0x000000FF),
         "corvan",
         {"\nrecords\n  corvan.text (TextElement)\n    textColor  a 0x0000ff00 (red 0, green 255, "
          "blue 0)  b 0x000000ff (red 255, green 0, blue 0)\n",
          "\nroutines: the same\n", ": the same\n"},
         "1 record differs"},
        // The format lies in no record and no routine's code: the data the code reads and the
        // texts tell.
        {"four-digits",
         printingWith("corvan", "%.5d", "%.4d"),
         "corvan",
         {"\nrecords: the same\n",
          "\nroutines\n  corvan.textRoutine: the same bytes, reading other data\n",
          "\n    -pushl $<\"%.5d\">\n    +pushl $<\"%.4d\">\n",
          "\ntexts over 26 frames of the built-in scenario of gauge 'corvan'\n"},
         "1 routine and 26 of 26 frames differ",
         R"(\n  1500ft +"01500" +"1500"\n)"},
        // fldenv made fldcw: the text routine's code, and none of the texts.
        {"fldcw",
         readBytes(tolvaneWithReadoutTextPatched(folder_, "fldcw-source.gau", {0xD9, 0x64, 0x24},
                                                 {0xD9, 0x6C, 0x24})),
         "tolvane",
         {"\nrecords: the same\n", "\nroutines\n  tolvane.textRoutine: other instructions\n",
          "\n    -fldenv ", "\n    +fldcw "},
         "1 routine differs"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string b = write(item.name + ".gau", item.bytes);
        const std::string a = modulePath(item.module).string();
        const ToolRun run = runTool({"diff", a, b});
        EXPECT_EQ(run.status, 1) << run.err;
        for (const std::string& text : item.shown) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << " in\n" << run.out;
        }
        EXPECT_TRUE(std::regex_search(run.out, std::regex(item.pattern))) << item.pattern;
        EXPECT_EQ(run.err, "gaugehost: " + a + " and " + b + ": " + item.summary + "\n");

        const ToolRun asJson = runTool({"diff", "--json", a, b});
        EXPECT_EQ(asJson.status, 1);
        ASSERT_TRUE(matchesSchema(asJson.out));
        const json document = json::parse(asJson.out);
        EXPECT_EQ(document["verdict"]["codes"], json({"modules-differ"}));
        EXPECT_EQ(document["module"], a);
        EXPECT_EQ(document["other"], b);
    }
}

// Two modules of one gauge each, named otherwise: B's records and routines are named as A's,
// so that the gauges pair up field by field and routine by routine.
TEST_F(CliDiff, PairsTheOneGaugeOfEachModule) {
    const ToolRun run =
        runTool({"diff", "--json", modulePath("corvan").string(), modulePath("tolvane").string()});
    EXPECT_EQ(run.status, 1);
    ASSERT_TRUE(matchesSchema(run.out));
    const json document = json::parse(run.out);
    EXPECT_EQ(document["pairedGauges"], json::parse(R"({"a": "corvan", "b": "tolvane"})"));
    json text;
    for (const json& record : document["records"]) {
        if (record["label"] == "corvan.text") text = record;
    }
    ASSERT_TRUE(text.is_object()) << document["records"];
    EXPECT_EQ(text["presence"], "differs");
    const json width = json::parse(R"({"field": "boxSize.width", "a": "56", "b": "60"})");
    EXPECT_NE(std::ranges::find(text["fields"], width), text["fields"].end()) << text;
    std::map<std::string, json> routines;
    for (const json& routine : document["routines"]) routines[routine["key"]] = routine;
    // The same forwarding, to other addresses; and mouse areas only corvan installs.
    EXPECT_EQ(routines["corvan.gaugeDraw"]["sameInstructions"], true);
    EXPECT_EQ(routines["corvan.gaugeInstall"]["sameInstructions"], false);
    EXPECT_EQ(routines["corvan.textRoutine"]["presence"], "differs");
}

TEST_F(CliDiff, ComparesTheFramesAsked) {
    const std::string b = write("four-digits.gau", printingWith("corvan", "%.5d", "%.4d"));
    const std::string scenario = (folder_ / "two.csv").string();
    writeText(scenario, "frame,73,2,335\nhigh,150,0,1\nlow,1,0,1\n");
    const ToolRun run = runTool({"diff", modulePath("corvan").string(), b, scenario, "--json"});
    EXPECT_EQ(run.status, 1);
    const json texts = json::parse(run.out)["texts"];
    EXPECT_EQ(texts["scenario"], scenario);
    EXPECT_EQ(texts["frames"], 2);
    EXPECT_EQ(texts["differing"], json::parse(R"([
        {"frame": 1, "label": "high", "a": {"text": "00150"}, "b": {"text": "0150"}},
        {"frame": 2, "label": "low", "a": {"text": "00001"}, "b": {"text": "0001"}}])"));

    // A gauge that reads no variable (tolvane's source unbound): one frame tells for a sweep.
    const json document = inspectJson(modulePath("tolvane"));
    const json& text = recordLabelled(document, "tolvane.text");
    const std::size_t varId = fileOffsetOf(
        document, text["address"].get<std::uint32_t>() +
                      fieldNamed(text, "sources[0].varId")["offset"].get<std::uint32_t>());
    std::vector<std::uint8_t> unbound = readBytes(modulePath("tolvane"));
    EXPECT_EQ(unbound.at(varId), 86);
    unbound.at(varId) = 0;
    const std::string reading = write("reads-nothing.gau", unbound);
    const ToolRun still = runTool({"diff", reading, reading, "--sweep"});
    EXPECT_EQ(still.status, 0) << still.err;
    EXPECT_NE(still.out.find("\ntexts over 1 frame of the host at rest (the gauges read no "
                             "variable): the same\n"),
              std::string::npos)
        << still.out;

    // A sweep: each variable either reads, through the sweep's values.
    const ToolRun sweep = runTool(
        {"diff", modulePath("tolvane").string(), modulePath("tolvane").string(), "--sweep"});
    EXPECT_EQ(sweep.status, 0) << sweep.err;
    EXPECT_NE(sweep.out.find(" of a sweep of the variables they read: the same\n"),
              std::string::npos)
        << sweep.out;
}

TEST_F(CliDiff, BadUsageAndUnreadableFiles) {
    const std::string missing = (folder_ / "missing.gau").string();
    const std::string notes = write("notes.gau", {'n', 'o', 't', 'e', 's'});
    const std::string corvan = modulePath("corvan").string();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"diff", corvan}, "diff: A.gau and B.gau are required (see gaugehost help diff)"},
        {{"diff", corvan, missing}, "cannot read " + missing + ": No such file or directory"},
        {{"diff", notes, corvan},
         notes + ": DOS header: file is 5 bytes, shorter than the 64-byte DOS header"},
        {{"diff", corvan, corvan, "x.csv", "--sweep"},
         "diff: --sweep and SCENARIO.csv go separately"},
        {{"diff", corvan, corvan, "--gauge", "nope"}, corvan + ": no gauge named 'nope'"},
    };
    for (const auto& [arguments, message] : cases) {
        SCOPED_TRACE(message);
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "gaugehost: " + message + "\n");
    }
}

}  // namespace
}  // namespace gaugehost::cli::testing
