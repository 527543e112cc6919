// gaugehost inspect --disassemble: the routines the records name and those they call, decoded
// from the file's own bytes, with the services, imports and records they refer to named; and
// routines made to run off the code, jump out of the image or hold no instruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "json_schema.h"
#include "module_fixtures.h"
#include "pe_fixture.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json disassemblyOf(const fs::path& module) {
    const ToolRun run = runTool({"inspect", "--disassemble", "--json", module.string()});
    EXPECT_TRUE(matchesSchema(run.out)) << module;
    return json::parse(run.out)["disassembly"];
}

const json& routineNamed(const json& disassembly, const std::string& name) {
    for (const json& routine : disassembly["routines"]) {
        if (routine["name"] == name) return routine;
    }
    ADD_FAILURE() << "no routine " << name;
    static const json none = json::object();
    return none;
}

// Every instruction's bytes are the file's at its address, and the instructions of a routine
// lie inside it one after another: nothing decoded from outside the image or twice.
void expectBytesFromTheFile(const fs::path& module, const json& disassembly) {
    const json document = inspectJson(module);
    const std::vector<std::uint8_t> file = readBytes(module);
    for (const json& routine : disassembly["routines"]) {
        // A routine's paths may reach code before its start (a part laid out apart).
        std::uint32_t previousEnd = 0;
        for (const json& instruction : routine["instructions"]) {
            const std::uint32_t address = instruction["address"];
            const std::string bytes = instruction["bytes"];
            const std::size_t offset = fileOffsetOf(document, address);
            std::string expected;
            for (std::size_t i = 0; i < bytes.size() / 2 && offset + i < file.size(); ++i) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", file[offset + i]);
                expected += hex;
            }
            EXPECT_EQ(bytes, expected) << routine["name"] << " at " << address;
            EXPECT_GE(address, previousEnd) << routine["name"];
            previousEnd = address + static_cast<std::uint32_t>(bytes.size() / 2);
        }
        EXPECT_EQ(previousEnd - routine["address"].get<std::uint32_t>(), routine["size"])
            << routine["name"];
        if (!routine["instructions"].empty()) {
            EXPECT_LE(routine["instructions"][0]["address"], routine["address"]);
        }
    }
}

// The names an instruction of `routine` carries, each instruction's joined by " | ".
std::vector<std::string> namesIn(const json& routine) {
    std::vector<std::string> names;
    for (const json& instruction : routine["instructions"]) {
        for (const json& name : instruction["names"]) names.push_back(name);
    }
    return names;
}

TEST(CliInspectDisassembly, NamesTheServicesImportsAndRecordsCorvansRoutinesUse) {
    const json disassembly = disassemblyOf(modulePath("corvan"));
    EXPECT_EQ(disassembly["syntax"], "att");
    expectBytesFromTheFile(modulePath("corvan"), disassembly);

    struct Case {
        std::string routine;
        std::vector<std::string> names;  // in order, each part of one of the routine's
    };
    const std::vector<Case> cases = {
        {"corvan.textRoutine",
         {"ImportTable.servicePointer", "corvan.binding (variable 2 ground elevation (1/256 m))",
          "service 40 variableLookup",
          "corvan.binding.value (variable 2 ground elevation (1/256 m))",
          ": 0.00390625",  // the constant that takes 1/256 m to m, read by its value
          "corvan.text.sources[1].value (variable 335 unit selector (zero: feet, else metres))",
          "\"%.5d\"", "corvan.text.textBuffer", "USER32.dll!wsprintfA"}},
        {"corvan.gaugeInstall",
         {"service 25 elementsInstall", "corvan.bitmap.imageInfo", "corvan.header",
          "corvan.mouseAreas", "service 32 mouseAreasInstall", "service 33 mouseAreasRegister"}},
        {"corvan.gaugeRelease", {"service 34 mouseAreasUnregister", "service 31 elementsRelease"}},
        {"corvan.gaugeQuery", {"corvan.header.elementRoots", "service 24 elementsQuery"}},
        {"corvan.gaugeDraw", {"service 29 elementsDraw"}},
    };
    for (const Case& expected : cases) {
        SCOPED_TRACE(expected.routine);
        const std::vector<std::string> names = namesIn(routineNamed(disassembly, expected.routine));
        auto at = names.begin();
        for (const std::string& name : expected.names) {
            at = std::find_if(at, names.end(),
                              [&](const std::string& found) { return found.contains(name); });
            EXPECT_NE(at, names.end()) << name << " not in order";
            if (at == names.end()) break;
        }
    }
    // Every routine the records name, each once, each ending where its paths return.
    for (const std::string name :
         {"entry routine", "moduleStart", "moduleStop", "corvan.gaugeQuery", "corvan.gaugeInstall",
          "corvan.gaugeInitialize", "corvan.gaugeUpdate", "corvan.gaugeGenerate",
          "corvan.gaugeDraw", "corvan.gaugeRelease", "corvan.textRoutine"}) {
        const json& routine = routineNamed(disassembly, name);
        EXPECT_EQ(routine["stopped"], nullptr) << name;
        const std::string last = routine["instructions"].back()["mnemonic"];
        EXPECT_TRUE(last.starts_with("ret")) << name << " ends with " << last;
    }
}

TEST(CliInspectDisassembly, PrintsAsObjdumpInEitherSyntax) {
    const ToolRun att = runTool({"inspect", "-d", modulePath("corvan").string()});
    ASSERT_EQ(att.status, 0) << att.err;
    EXPECT_TRUE(
        att.out.starts_with(modulePath("corvan").string() + "\n\ndisassembly (AT&T syntax)\n"))
        << att.out;
    EXPECT_TRUE(std::regex_search(
        att.out, std::regex(R"(\n[0-9a-f]{8} <corvan\.textRoutine>:  # corvan text element's )"
                            R"(textCallback; [0-9]+ bytes\n)")))
        << att.out;
    EXPECT_TRUE(std::regex_search(
        att.out, std::regex(R"(\n[0-9a-f]{8}:\tff 90 a0 00 00 00 +\tcalll? +\*0xa0\(%eax\) +)"
                            R"(# service 40 variableLookup\n)")))
        << att.out;
    EXPECT_TRUE(att.out.ends_with("\nfindings: none\n"));

    const ToolRun intel =
        runTool({"inspect", "-d", "--syntax", "intel", modulePath("corvan").string()});
    ASSERT_EQ(intel.status, 0) << intel.err;
    EXPECT_NE(intel.out.find("disassembly (Intel syntax)"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        intel.out,
        std::regex(R"(\tcall +dword ptr \[eax \+ 0xa0\] +# service 40 variableLookup\n)")))
        << intel.out;

    const ToolRun wrong = runTool({"inspect", "-d", "--syntax", "masm", "x.gau"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err,
              "gaugehost: --syntax 'masm' is not a syntax (att, intel) (see gaugehost help "
              "inspect)\n");
}

// Text routines that send the decoder off the rails: each stops, says why, and what the file
// holds elsewhere is still decoded.
TEST(CliInspectDisassembly, StopsWhereARoutineLeavesTheCode) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> code;
        std::string stopped;  // the start of the reason; empty: it ends as a routine should
    };
    const std::vector<Case> cases = {
        {"loop", {0xEB, 0xFE}, ""},                               // jmp $
        {"self-call", {0xE8, 0xFB, 0xFF, 0xFF, 0xFF, 0xC3}, ""},  // call $; ret
        {"invalid", {0x0F, 0xFF, 0xFF, 0xFF}, "no valid instruction at 0x"},
        {"far-jump", {0xE9, 0x00, 0x00, 0x00, 0x40}, "leaves the executable sections at 0x"},
        // jne into moduleStop's padding, before the routine, which runs on into the entry
        // routine: decoded up to there.
        {"back-jump", {0x90, 0x75, 0xDE, 0xC3}, ""},
        {"back-out", {0x90, 0x75, 0x80, 0xC3}, "leaves the executable sections at 0x"},
    };
    const auto folder = scratchFolder();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const fs::path module = folder / (item.name + ".gau");
        writeBytes(module, tolvaneWithTextRoutine(item.code));
        const ToolRun run = runTool({"inspect", "-d", "--json", module.string()});
        ASSERT_NE(run.status, -1) << "crashed";
        ASSERT_TRUE(matchesSchema(run.out));
        const json disassembly = json::parse(run.out)["disassembly"];
        expectBytesFromTheFile(module, disassembly);
        const json& text = routineNamed(disassembly, "tolvane.textRoutine");
        if (item.stopped.empty()) {
            EXPECT_EQ(text["stopped"], nullptr);
        } else {
            EXPECT_TRUE(text["stopped"].get<std::string>().starts_with(item.stopped))
                << text["stopped"];
        }
        EXPECT_EQ(routineNamed(disassembly, "tolvane.gaugeDraw")["stopped"], nullptr);
    }
}

// A megabyte of code that only calls onward, or never returns: the decoding stops at its bounds
// and says so.
TEST(CliInspectDisassembly, BoundsWhatItDecodesInAHugeCodeSection) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> pattern;  // repeated over the section
        std::string said;
    };
    const std::vector<Case> cases = {
        // Each routine calls the next: 256 decoded, the last one on past the calls it does not
        // follow, up to its own bound.
        {"calls",
         {0xE8, 0x00, 0x00, 0x00, 0x00},
         "\t(decoding stopped: longer than 4096 instructions)\n\n4096 more routines called, not "
         "decoded (at most 256)\n"},
        {"nops", {0x90}, "\t(decoding stopped: longer than 4096 instructions)\n"},
    };
    const auto folder = scratchFolder();
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        std::vector<std::uint8_t> code;
        while (code.size() + item.pattern.size() <= (1u << 20)) {
            code.insert(code.end(), item.pattern.begin(), item.pattern.end());
        }
        pe_test::ImageSpec image;
        const auto size = static_cast<std::uint32_t>(code.size());
        image.sections = {{".text", 0x60000020, std::move(code), size}};
        const fs::path module = folder / (item.name + ".gau");
        writeBytes(module, pe_test::buildImage(image));

        const ToolRun run = runTool({"inspect", "-d", module.string()});
        EXPECT_EQ(run.status, 1) << run.err;  // no Linkage: a finding
        EXPECT_NE(run.out.find(item.said), std::string::npos)
            << run.out.substr(run.out.size() - std::min<std::size_t>(run.out.size(), 600));
        EXPECT_NE(run.out.find("\n10001000 <entry routine>:  # entry point; "), std::string::npos);
    }
}

// Modules built with a C or C++ runtime: the start-up code calls far and wide, through thunks
// to its imports; each routine is bounded and read from the file.
TEST(CliInspectDisassembly, FollowsModulesBuiltWithARuntime) {
    for (const std::string name : {"c_runtime", "cpp_static_runtime"}) {
        SCOPED_TRACE(name);
        const fs::path module = fs::path(THIRD_PARTY_GAUGES_DIR) / (name + ".gau");
        const json disassembly = disassemblyOf(module);
        EXPECT_GT(disassembly["routines"].size(), 10u);
        EXPECT_LE(disassembly["routines"].size(), 256u);
        expectBytesFromTheFile(module, disassembly);
        const json& text = routineNamed(disassembly, name + ".textRoutine");
        bool callsAnImport = false;
        for (const std::string& found : namesIn(text)) {
            callsAnImport = callsAnImport || found.starts_with("msvcrt.dll!");
        }
        EXPECT_TRUE(callsAnImport);
        for (const json& routine : disassembly["routines"]) {
            EXPECT_LE(routine["instructions"].size(), 4096u);
        }
    }
}

}  // namespace
}  // namespace gaugehost::cli::testing
