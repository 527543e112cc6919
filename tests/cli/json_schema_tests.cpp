// Every command's JSON in one shape: each document matches the tool's schema, starts with the
// format version and the command, and ends with one verdict whose codes are the stable codes of
// what failed and whose message is the line printed on standard error; calls are objects.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "json_schema.h"
#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

using json = nlohmann::json;

class CliJson : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = scratchFolder(); }

    std::string written(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        writeBytes(folder_ / name, bytes);
        return (folder_ / name).string();
    }
    std::string writtenText(const std::string& name, const std::string& text) {
        writeText(folder_ / name, text);
        return (folder_ / name).string();
    }

    // Runs the command, checks its document against the schema and its verdict against the exit
    // status, the codes and the line on standard error; gives back the document.
    json documentOf(const std::vector<std::string>& arguments, int status,
                    const std::vector<std::string>& codes) {
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, status) << run.err;
        EXPECT_TRUE(matchesSchema(run.out));
        const json document = json::parse(run.out, nullptr, false);
        if (document.is_discarded()) {
            ADD_FAILURE() << "no JSON: " << run.out;
            return json::object();
        }
        EXPECT_EQ(document["formatVersion"], 3);
        EXPECT_EQ(document["command"], arguments[0]);
        const json& verdict = document["verdict"];
        EXPECT_EQ(verdict["passed"], status == 0);
        EXPECT_EQ(verdict["exitStatus"], status);
        EXPECT_EQ(verdict["codes"], json(codes));
        // The verdict's line is the last on standard error, after any warning.
        const std::vector<std::string> said = lines(run.err);
        EXPECT_EQ(verdict["message"],
                  status == 0 || said.empty()
                      ? json()
                      : json(said.back().substr(std::string("gaugehost: ").size())));
        return document;
    }

    std::filesystem::path folder_;
};

TEST_F(CliJson, InspectGivesAVerdictWithTheCodesOfItsFindings) {
    const std::string corvan = modulePath("corvan").string();
    EXPECT_EQ(documentOf({"inspect", corvan, "--json"}, 0, {})["module"], corvan);

    // Several findings of one code are one code in the verdict.
    documentOf({"inspect", written("wide.gau", corvanWithWideBox()), "--json"}, 1, {"box-size"});
    const json overrun = documentOf(
        {"inspect", written("overrun.gau", corvanPrinting("%35d")), "--json"}, 1, {"text-overrun"});
    // Routines as calls: the text routine with its argument, then what it wrote.
    bool textRoutine = false;
    for (const json& routine : overrun["routines"]) {
        if (routine["call"]["routine"] != "textRoutine") continue;
        textRoutine = true;
        EXPECT_EQ(routine["call"]["gaugeIndex"], 0);
        EXPECT_EQ(routine["call"]["argument"]["bits"], "0x0000000000000000");
        EXPECT_EQ(routine["outcome"], "ran");
        EXPECT_EQ(routine["text"].get<std::string>().size(), 32u);  // up to the buffer's end
    }
    EXPECT_TRUE(textRoutine);

    // A module that cannot be loaded: every routine not run, saying why.
    std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
    const std::string import = "wsprintfA";
    const auto at = std::search(bytes.begin(), bytes.end(), import.begin(), import.end());
    ASSERT_NE(at, bytes.end());
    at[8] = 'W';
    const json wide =
        documentOf({"inspect", written("wide-import.gau", bytes), "--json"}, 1, {"not-loadable"});
    EXPECT_EQ(wide["routines"], json::parse(R"([{"call": {"routine": "all", "arguments": []},
        "outcome": "notRun", "why": "the module cannot be loaded"}])"));

    // Several modules: an array, each document with its own verdict.
    const ToolRun both = runTool({"inspect", modulePath("tolvane").string(), corvan, "--json"});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(matchesSchema(both.out));
    const json documents = json::parse(both.out);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(documents[1]["module"], corvan);
    EXPECT_EQ(documents[1]["verdict"]["passed"], true);
}

TEST_F(CliJson, RunListsItsCallsAsObjectsAndNamesWhatFailed) {
    const json traced = documentOf({"run", modulePath("corvan").string(), "--var", "73=150",
                                    "--var", "2=12800", "--json", "--trace"},
                                   0, {});
    const json& calls = traced["calls"];
    ASSERT_GE(calls.size(), 10u);
    EXPECT_EQ(calls[0]["call"],
              json::parse(R"({"routine": "entryRoutine", "arguments": [269484032, 1, 0]})"));
    EXPECT_EQ(calls[0]["eax"], 1);
    EXPECT_EQ(calls[3]["call"],
              json::parse(R"({"routine": "gaugeInstall", "gaugeIndex": 0, "arguments": [0]})"));
    EXPECT_EQ(calls[3]["services"][0]["name"], "elementsInstall");
    // The text routine's call: its argument and the caller's x87 words, then what it gave back.
    const json* text = nullptr;
    for (const json& call : calls) {
        if (call["call"]["routine"] == "textRoutine") text = &call;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ((*text)["call"]["argument"]["text"], "150");
    EXPECT_EQ((*text)["call"]["fpuControlWord"], 0x027F);
    EXPECT_EQ((*text)["text"], "00328");
    EXPECT_EQ((*text)["result"]["bits"], traced["result"]["bits"]);
    EXPECT_EQ((*text)["st0"], traced["st0"]);
    EXPECT_EQ((*text)["services"][0]["fetched"]["variable"], 2);
    EXPECT_EQ(traced["argument"]["from"]["variable"], 73);

    // A routine that faults: its call is the last, with the fault the verdict names.
    const json faulted =
        documentOf({"run", written("ud2.gau", withRoutineCode("tolvane", "gaugeDraw", kUd2)),
                    "--json", "--trace"},
                   1, {"routine-fault"});
    const json& last = faulted["calls"].back();
    EXPECT_EQ(last["call"]["routine"], "gaugeDraw");
    EXPECT_EQ(last["outcome"], "faulted");
    // The call names the fault alone; the verdict's line names the module and routine too.
    EXPECT_TRUE(faulted["verdict"]["message"].get<std::string>().ends_with(
        ": gaugeDraw: " + last["fault"].get<std::string>()))
        << faulted["verdict"]["message"] << " / " << last["fault"];
    EXPECT_FALSE(faulted.contains("text"));

    // The entry routine is judged like any other routine: the document is there, with its call.
    const json module = inspectJson(modulePath("tolvane"));
    std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
    const std::size_t entry =
        fileOffsetOf(module, module["file"]["imageBase"].get<std::uint32_t>() +
                                 module["file"]["entryPoint"].get<std::uint32_t>());
    bytes.at(entry) = 0xEB;  // jmp $
    bytes.at(entry + 1) = 0xFE;
    const json looping =
        documentOf({"run", written("loop.gau", bytes), "--json", "--trace"}, 1, {"routine-fault"});
    ASSERT_EQ(looping["calls"].size(), 1u);
    EXPECT_EQ(looping["calls"][0]["call"]["routine"], "entryRoutine");
    EXPECT_EQ(looping["calls"][0]["outcome"], "faulted");
    EXPECT_EQ(looping["gauge"], "tolvane");

    // A text that is no UTF-8 stays valid JSON: the byte replaced in `text`, kept in the buffer.
    const json latin1 = documentOf({"run", written("latin1.gau", corvanPrinting("\xe9%3d")),
                                    "--var", "73=150", "--var", "2=12800", "--json"},
                                   0, {});
    EXPECT_EQ(latin1["text"],
              "\xef\xbf\xbd"
              "328");
    EXPECT_NE(latin1["textBuffer"].get<std::string>().find("e9333238"), std::string::npos);

    const json overrun = documentOf(
        {"run", written("overrun.gau", corvanPrinting("%35d")), "--json"}, 1, {"text-overrun"});
    EXPECT_EQ(overrun["text"].get<std::string>().size(), 32u);
}

TEST_F(CliJson, PlayGivesEachFrameAVerdictAndKeepsTheTrace) {
    const std::string tolvane = modulePath("tolvane").string();
    const json played = documentOf({"play", tolvane, "--json", "--trace"}, 0, {});
    // The calls of each frame name it; those that start and release the gauge name none.
    const json& calls = played["calls"];
    ASSERT_FALSE(calls.empty());
    EXPECT_FALSE(calls.front().contains("frame"));
    EXPECT_EQ(calls.front()["call"]["routine"], "entryRoutine");
    EXPECT_FALSE(calls.back().contains("frame"));
    std::vector<std::string> firstFrame;
    for (const json& call : calls) {
        if (call.value("frame", 0) == 1) firstFrame.push_back(call["call"]["routine"]);
        if (call.contains("frame") && call["call"]["routine"] == "textRoutine") {
            const json& frame = played["frames"][call["frame"].get<std::size_t>() - 1];
            EXPECT_EQ(call["text"], frame["text"]);
        }
    }
    EXPECT_EQ(firstFrame, (std::vector<std::string>{"gaugeUpdate", "gaugeGenerate", "gaugeDraw",
                                                    "textRoutine"}));

    // A frame that shows other text fails on its own, and the picture beside it: both codes.
    const auto golden = folder_ / "golden.png";
    ASSERT_EQ(runTool({"render", tolvane, "--var", "86=1", "-o", golden.string()}).status, 0);
    const std::string scenario = writtenText("two.csv", "frame,86,expect\nsame,1,001\nnot,2,001\n");
    const json checked = documentOf(
        {"play", tolvane, scenario, "--columns", "1", "--expect", golden.string(), "--json"}, 1,
        {"text-mismatch", "picture-mismatch"});
    EXPECT_EQ(checked["frames"][0]["verdict"]["passed"], true);
    json mismatch =
        json::parse(R"({"passed": false, "exitStatus": 1, "codes": ["text-mismatch"]})");
    mismatch["message"] = tolvane + ": frame 'not' shows \"002\", not the expected \"001\"";
    EXPECT_EQ(checked["frames"][1]["verdict"], mismatch);
    EXPECT_EQ(checked["expectedPicture"]["passed"], false);

    // Frames that fail, played past: each with its failure.
    const std::string faulting = written("zero.gau", tolvaneFaultingOnZero());
    const std::string frames = writtenText("frames.csv", "frame,86\na,1\nzero,0\nb,2\n");
    const json kept =
        documentOf({"play", faulting, frames, "--keep-going", "--json"}, 1, {"routine-fault"});
    ASSERT_EQ(kept["frames"].size(), 3u);
    EXPECT_EQ(kept["frames"][1]["verdict"]["codes"], json({"routine-fault"}));
    EXPECT_FALSE(kept["frames"][1].contains("text"));
    EXPECT_EQ(kept["frames"][2]["text"], "002");
    EXPECT_EQ(kept["frames"][2]["verdict"]["passed"], true);
}

// The texts checked, counted; a text wider than its box, with what the box shows of it; what
// --update rewrote, frame by frame.
TEST_F(CliJson, PlayCountsTheTextsItCheckedAndSaysWhatItUpdated) {
    const std::string tolvane = modulePath("tolvane").string();
    const std::string scenario =
        writtenText("frames.csv", "frame,86,expect\nsame,1,001\nfree,2,\nwide,12800,9\n");
    const json checked = documentOf({"play", tolvane, scenario, "--json"}, 1, {"text-mismatch"});
    EXPECT_EQ(checked["expectedTexts"],
              json({{"frames", 3}, {"expecting", 2}, {"showingExpected", 1}, {"showingOther", 1}}));
    EXPECT_FALSE(checked["frames"][0].contains("clipped"));
    EXPECT_EQ(checked["frames"][2]["clipped"], json({{"characters", 5}, {"shown", 3}}));

    const std::string picture = (folder_ / "frames.png").string();
    const json updated =
        documentOf({"play", tolvane, scenario, "--expect", picture, "--update", "--json"}, 0, {});
    EXPECT_EQ(updated["updated"]["scenario"],
              json({{"file", scenario},
                    {"written", true},
                    {"columnAdded", false},
                    {"changed", {{{"label", "wide"}, {"from", "9"}, {"to", "12800"}}}}}));
    EXPECT_EQ(updated["frames"][2]["verdict"]["passed"], true) << "an update checks no text";
    EXPECT_EQ(updated["updated"]["picture"],
              json({{"file", picture}, {"written", true}, {"differingPixels", nullptr}}));
    EXPECT_FALSE(documentOf({"play", tolvane, scenario, "--json"}, 0, {}).contains("updated"));
}

}  // namespace
}  // namespace gaugehost::cli::testing
