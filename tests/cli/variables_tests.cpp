// gaugehost's reports name the host variables they list, and warn of the variables a user sets
// that the gauge never reads; --strict makes every warning an error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

using json = nlohmann::json;

// The shared end of every warning about corvan: the three variables it reads, labelled, in this
// order.
const std::string kCorvanReads =
    "it reads 73 height (m), 335 unit selector (zero: feet, else metres) and 2 ground elevation "
    "(1/256 m)";

// Whole lines only: a line that merely contains the text does not count.
bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& each : lines(text)) {
        if (each == line) return true;
    }
    return false;
}

// All three variables corvan reads are set, so no warning is expected and err is empty. The text
// report lists the variables in ascending id order (2, 73, 335), the later ones indented under the
// first, and the argument line names the variable its value came from.
TEST(CliVariables, RunNamesEachVariableAndTheOneTheArgumentComesFrom) {
    const std::vector<std::string> args = {"run",    modulePath("corvan").string(),
                                           "--var",  "73=150",
                                           "--var",  "2=12800",
                                           "--var",  "335=0",
                                           "--trace"};
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const char* line :
         {"variables  2 ground elevation (1/256 m) = 12800", "           73 height (m) = 150",
          "           335 unit selector (zero: feet, else metres) = 0",
          "argument   150 (variable 73 height (m))"}) {
        EXPECT_TRUE(hasLine(run.out, line)) << line << "\n" << run.out;
    }
    // The trace names the variable each lookup fetched.
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex(R"(\n    variableLookup\(0x[0-9a-f]{8}\) -> 0x00000000, variable 2 )"
                            R"(ground elevation \(1/256 m\)\n)")))
        << run.out;

    // The same run as JSON: variables[0] is variable 2, its bits the pattern of 12800.0,
    // 0x40c9000000000000, with note null when it has none and read true.
    auto withJson = args;
    withJson.push_back("--json");
    const ToolRun jsonRun = runTool(withJson);
    ASSERT_EQ(jsonRun.status, 0) << jsonRun.err;
    const json document = json::parse(jsonRun.out);
    EXPECT_EQ(document["variables"][0],
              json::parse(R"json({"value": 12800.0, "text": "12800", "bits": "0x40c9000000000000",
                    "variable": 2, "label": "2 ground elevation (1/256 m)",
                    "name": "ground elevation", "unit": "1/256 m", "note": null, "read": true})json"));
    EXPECT_EQ(document["variables"][2]["note"], "zero: feet, else metres");
    EXPECT_EQ(document["argument"]["from"]["variable"], 73);
    EXPECT_EQ(document["argument"]["from"]["name"], "height");
    EXPECT_EQ(document["argument"]["from"]["unit"], "m");
    // The loop keeps the last service that fetched a variable across all calls; here that must be
    // variable 2.
    json fetched;
    for (const json& call : document["calls"]) {
        for (const json& service : call["services"]) {
            if (service.contains("fetched")) fetched = service["fetched"];
        }
    }
    EXPECT_EQ(fetched["variable"], 2);
    EXPECT_EQ(fetched["name"], "ground elevation");
}

// Columns 73, 335 and 37 come from the scenario, and 2 from --var. The result 328.084 is 100 m in
// feet: 150 m less the ground's 12800 / 256 = 50 m, shown in feet because 335 is 0. Text headings
// use each variable's heading with a var prefix, so 335 loses its note and the unknown 37 is bare.
TEST(CliVariables, PlayNamesItsColumnsInEveryForm) {
    const auto folder = scratchFolder();
    writeText(folder / "s.csv", "frame,73,335,37\nfeet,150,0,1\n");
    const std::string module = modulePath("corvan").string();
    const std::string scenario = (folder / "s.csv").string();

    const ToolRun text = runTool({"play", module, scenario, "--var", "2=12800"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "frame  var73 height (m)  var335 unit selector  var37  text   result\n"
              "feet   150               0                     1      00328  328.084\n");

    // CSV keeps the headings the scenario reader takes, and names the variables in a comment.
    const ToolRun csv = runTool({"play", module, scenario, "--var", "2=12800", "--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The CSV adds the --var setting as a var2 column and the shown text as expect, so the output
    // reads back as a scenario; the comment line names each variable with its full label.
    EXPECT_EQ(csv.out,
              "# var73: height (m); var335: unit selector (zero: feet, else metres); var2: "
              "ground elevation (1/256 m)\n"
              "frame,var73,var335,var37,var2,expect\n"
              "feet,150,0,1,12800,00328\n");

    const ToolRun jsonPlay = runTool({"play", module, scenario, "--var", "2=12800", "--json"});
    ASSERT_EQ(jsonPlay.status, 0) << jsonPlay.err;
    // The JSON lists the scenario's three columns only, not the --var setting; the unknown 37 has
    // null name, unit and note.
    const json columns = json::parse(jsonPlay.out)["variables"];
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0], json::parse(R"json({"variable": 73, "label": "73 height (m)",
                                          "name": "height", "unit": "m", "note": null})json"));
    EXPECT_EQ(columns[2], json::parse(R"json({"variable": 37, "label": "37", "name": null,
                                          "unit": null, "note": null})json"));
}

TEST(CliVariables, InspectNamesTheVariablesOfSourcesAndBindings) {
    const ToolRun inspect = runTool({"inspect", modulePath("corvan").string()});
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    // Each inspect line shows offset, field, decimal, hex and label, with any run of spaces
    // between them; the varId of 0 in sources[2] has no label.
    for (const char* field : {R"(\+60 +sources\[0\]\.varId +73 +0x00000049 +height \(m\)\n)",
                              R"(\+88 +sources\[1\]\.varId +335 +0x0000014f +unit selector )"
                              R"(\(zero: feet, else metres\)\n)",
                              R"(\+116 +sources\[2\]\.varId +0 +0x00000000\n)",
                              R"(\+0 +varId +2 +0x00000002 +ground elevation \(1/256 m\)\n)"}) {
        EXPECT_TRUE(std::regex_search(inspect.out, std::regex(field))) << field;
    }
    const json document = inspectJson(modulePath("corvan"));
    EXPECT_EQ(fieldNamed(recordLabelled(document, "corvan.binding"), "varId")["variable"],
              json::parse(R"json({"variable": 2, "label": "2 ground elevation (1/256 m)",
                              "name": "ground elevation", "unit": "1/256 m", "note": null})json"));
    // In JSON the binding's varId carries a variable object, while the text record's zero
    // sources[2].varId has none.
    EXPECT_FALSE(fieldNamed(recordLabelled(document, "corvan.text"), "sources[2].varId")
                     .contains("variable"));
}

TEST(CliVariables, WarnsOfEachVariableSetThatTheGaugeNeverReads) {
    const auto folder = scratchFolder();
    const std::string corvan = modulePath("corvan").string();

    // A typo for 73: the gauge shows the height as 0 and says nothing is wrong, but the tool does.
    const ToolRun run = runTool({"run", corvan, "--var", "37=150", "--var", "2=12800"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "gaugehost: warning: " + corvan +
                           ": gauge 'corvan' does not read --var 37; " + kCorvanReads + "\n");
    EXPECT_TRUE(hasLine(run.out, "           37 = 150, not read by the gauge")) << run.out;
    EXPECT_TRUE(hasLine(run.out, R"(text       "-00164")")) << run.out;
    const ToolRun render = runTool({"render", corvan, "--var", "37=150", "--var", "2=12800", "-o",
                                    (folder / "r.png").string()});
    EXPECT_EQ(render.status, 0) << render.err;
    // And the height below the ground it draws is one character too wide for its box.
    EXPECT_EQ(render.err, run.err + "gaugehost: warning: " + corvan +
                              ": gauge 'corvan' shows \"-00164\", 6 characters, wider than its "
                              "box, which shows 4 of them whole: drawn clipped\n");

    // Every frame is watched: columns and --var settings the gauge never read, in one line.
    writeText(folder / "s.csv", "frame,73,99,335\na,150,1,0\nb,50,2,1\n");
    // Over both frames, the unread --var 86 (named by its label) and scenario column 99 (bare,
    // being unknown) are reported together in one warning line.
    const ToolRun play =
        runTool({"play", corvan, (folder / "s.csv").string(), "--var", "2=12800", "--var", "86=4"});
    EXPECT_EQ(play.status, 0) << play.err;
    EXPECT_EQ(play.err,
              "gaugehost: warning: " + corvan +
                  ": gauge 'corvan' does not read --var 86 (defined by the host, shown unscaled) "
                  "or scenario column 99; " +
                  kCorvanReads + "\n");

    // tolvane reads only 86, so its warning names the unread --var by its label.
    const ToolRun tolvane = runTool({"run", modulePath("tolvane").string(), "--var", "73=1"});
    EXPECT_EQ(tolvane.err,
              "gaugehost: warning: " + modulePath("tolvane").string() +
                  ": gauge 'tolvane' does not read --var 73 height (m); it reads 86 (defined by "
                  "the host, shown unscaled)\n");
}

TEST(CliVariables, StrictMakesEveryWarningAnErrorBeforeAnyReport) {
    const auto folder = scratchFolder();
    const std::string corvan = modulePath("corvan").string();
    const std::string tolvane = modulePath("tolvane").string();
    writeText(folder / "unread.csv", "73,99\n150,1\n");
    writeText(folder / "86.csv", "86\n1\n");
    writeBytes(folder / "two.gau", tolvaneListingItsGaugeTwice());
    const std::string picture = (folder / "r.png").string();
    const struct {
        std::vector<std::string> args;
        std::string warning;
    } cases[] = {
        {{"run", corvan, "--var", "37=150"},
         corvan + ": gauge 'corvan' does not read --var 37; " + kCorvanReads},
        {{"render", corvan, "--var", "37=150", "-o", picture},
         corvan + ": gauge 'corvan' does not read --var 37; " + kCorvanReads},
        {{"render", tolvane, "-o", picture, "--diff", (folder / "d.png").string()},
         "--diff does nothing without --expect"},
        {{"play", corvan, (folder / "unread.csv").string()},
         corvan + ": gauge 'corvan' does not read scenario column 99; " + kCorvanReads},
        {{"play", tolvane, (folder / "86.csv").string(), "--var", "86=5"},
         "--var 86 does nothing: the scenario's column 86 sets it in every frame"},
        {{"play", tolvane, (folder / "86.csv").string(), "--scale", "2"},
         "--scale does nothing without -o"},
        {{"run", (folder / "two.gau").string(), "--var", "86=1"},
         (folder / "two.gau").string() +
             " has 10 gauges; this is the first, 'tolvane' (choose one with --gauge)"},
    };
    // Without --strict each case exits 0 with its warning somewhere in err; with --strict it exits
    // 2 before any report, err being that one line with " (an error with --strict)", stdout empty
    // and no picture written.
    for (const auto& [args, warning] : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const ToolRun warned = runTool(args);
        EXPECT_EQ(warned.status, 0) << warned.err;
        EXPECT_NE(warned.err.find("gaugehost: warning: " + warning + "\n"), std::string::npos)
            << warned.err;
        // Removing the picture between runs means the exists check below sees only what the
        // --strict run wrote.
        std::filesystem::remove(picture);

        auto strictArgs = args;
        strictArgs.push_back("--strict");
        const ToolRun strict = runTool(strictArgs);
        EXPECT_EQ(strict.status, 2);
        EXPECT_EQ(strict.err, "gaugehost: " + warning + " (an error with --strict)\n");
        EXPECT_EQ(strict.out, "");
        EXPECT_FALSE(std::filesystem::exists(picture));
    }
    // With nothing to warn of, --strict changes nothing.
    const ToolRun clean =
        runTool({"run", corvan, "--var", "73=150", "--var", "2=12800", "--strict"});
    EXPECT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(clean.err, "");
}

}  // namespace
}  // namespace gaugehost::cli::testing
