// gaugehost run on the built modules: the text and value each gauge gives for its inputs, and
// the trace of the host's calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

// Returns the first output line that begins with start. When none does, the returned text names
// the missing prefix, so a failed EXPECT_EQ shows which line was absent instead of an empty
// string.
std::string lineStarting(const std::string& out, const std::string& start) {
    for (const std::string& line : lines(out)) {
        if (line.starts_with(start)) return line;
    }
    return "(no line starting '" + start + "')";
}

// Variables 73 and 2 stay the same and only selector 335 changes. Selector 1 gives a result of
// 100, and selector 0 gives 328.084, which is 100 × 3.28084, the same height in feet. A NaN
// selector reads like the feet case.
TEST(CliRun, CorvanShowsHeightAboveGroundInFeetOrMetres) {
    const struct {
        const char* unitSelector;
        const char* text;
        const char* result;
    } cases[] = {
        {"0", R"(text       "00328")", "result     328.084 (0x4074815810624dd3)"},
        {"1", R"(text       "00100")", "result     100 (0x4059000000000000)"},
        {"nan", R"(text       "00328")", "result     328.084 (0x4074815810624dd3)"},
    };
    for (const auto& [unitSelector, text, result] : cases) {
        const ToolRun run =
            runTool({"run", modulePath("corvan").string(), "--var", "73=150", "--var", "2=12800",
                     "--var", std::string("335=") + unitSelector});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(lineStarting(run.out, "module"),
                  "module     " + modulePath("corvan").string() + ", gauge 'corvan'");
        // The argument line shows the value the text routine receives, 150, with the number and
        // label of the variable it came from.
        EXPECT_EQ(lineStarting(run.out, "argument"), "argument   150 (variable 73 height (m))");
        EXPECT_EQ(lineStarting(run.out, "text"), text) << unitSelector;
        EXPECT_EQ(lineStarting(run.out, "result"), result) << unitSelector;
    }
}

// The whole part is cut toward zero and padded to three digits, so -0.9 shows 000 with no sign,
// while 1000 keeps all four digits. NaN and -inf show 000. 2147483648, one past the largest 32-bit
// signed integer, shows as -2147483648. A value written with 0x is taken as the double's bit
// pattern.
TEST(CliRun, TolvaneShowsTheWholePartOfVariable86) {
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"7.9", "007"},
        {"-7.9", "-007"},
        {"-0.9", "000"},
        {"1000", "1000"},
        {"nan", "000"},
        {"-inf", "000"},
        {"2147483648", "-2147483648"},
        {"0x401f99999999999a", "007"},  // 7.9 as bits
    };
    for (const auto& [value, text] : cases) {
        const ToolRun run =
            runTool({"run", modulePath("tolvane").string(), "--var", std::string("86=") + value});
        ASSERT_EQ(run.status, 0) << value << ": " << run.err;
        EXPECT_EQ(lineStarting(run.out, "text"), std::string("text       \"") + text + "\"")
            << value;
    }
    // The text routine hands its argument back unchanged, NaN payload and all.
    const ToolRun nan =
        runTool({"run", modulePath("tolvane").string(), "--var", "86=0x7ff8000000000123"});
    // The result line prints the NaN together with its exact 64-bit pattern, so the 0x123 payload
    // shows unchanged.
    EXPECT_EQ(lineStarting(nan.out, "result"), "result     nan (0x7ff8000000000123)");
}

// 86 and var86 name the same variable, and the later --var sets it to 42, shown as 042. With no
// --var at all, the text is that of 0.
TEST(CliRun, LaterSettingsOfAVariableWinAndUnsetOnesReadZero) {
    const ToolRun run =
        runTool({"run", modulePath("tolvane").string(), "--var", "86=1", "--var", "var86=42"});
    EXPECT_EQ(lineStarting(run.out, "text"), R"(text       "042")");
    const ToolRun unset = runTool({"run", modulePath("tolvane").string()});
    EXPECT_EQ(lineStarting(unset.out, "variables"), "variables  none set (every variable reads 0)");
    EXPECT_EQ(lineStarting(unset.out, "text"), R"(text       "000")");
}

TEST(CliRun, TraceShowsEveryRoutineAndServiceCallInOrder) {
    const ToolRun run = runTool(
        {"run", modulePath("corvan").string(), "--var", "73=150", "--var", "2=12800", "--trace"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> calls;
    for (const std::string& line : lines(run.out)) {
        // Only lines holding " -> " are call records. Cutting at '(' drops arguments and return
        // values but keeps the leading spaces, so the indentation in expected is compared too.
        if (line.find(" -> ") == std::string::npos) continue;
        calls.push_back(line.substr(0, line.find('(')));
    }
    // The entry routine appears first and last, around moduleStart and moduleStop. Each gauge call
    // from query to release appears once, and the text routine runs between elementsDraw and
    // gaugeRelease.
    const std::vector<std::string> expected = {"entry routine",
                                               "moduleStart",
                                               "gaugeQuery",
                                               "    elementsQuery",
                                               "gaugeInstall",
                                               "    elementsInstall",
                                               "    mouseAreasInstall",
                                               "    mouseAreasRegister",
                                               "gaugeInitialize",
                                               "    elementsInitialize",
                                               "gaugeUpdate",
                                               "    elementsUpdate",
                                               "gaugeGenerate",
                                               "    elementsGenerate",
                                               "gaugeDraw",
                                               "    elementsDraw",
                                               "text routine",
                                               "    variableLookup",
                                               "gaugeRelease",
                                               "    mouseAreasUnregister",
                                               "    elementsRelease",
                                               "moduleStop",
                                               "entry routine"};
    EXPECT_EQ(calls, expected) << run.out;
    EXPECT_NE(run.out.find("gaugeInstall(0x00000000) -> eax 0x"), std::string::npos);
    // 0x4062c00000000000 is 150 as a double. st(0) is printed as the 80-bit register's 16-bit sign
    // and exponent, a colon, then its 64-bit significand. The instruction count may be any number.
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(R"(\ntext routine\(150 0x4062c00000000000\) -> 328\.084 )"
                   R"(\(st\(0\) 0x4007:a40ac083126e9800\), text "00328", \d+ instructions\n)")))
        << run.out;
}

// tolvane whose text routine loads its argument's bits as a 64-bit integer (fildll in place of
// fldl): ST(0) then holds a value with more bits than a double has.
std::filesystem::path tolvaneLoadingAnInteger(const std::filesystem::path& folder) {
    // fldl disp8(%esp) made fildll disp8(%esp)
    return tolvaneWithReadoutTextPatched(folder, "tolvane-fild.gau", {0xDD, 0x44, 0x24},
                                         {0xDF, 0x6C});
}

TEST(CliRun, TraceShowsTheResultRegistersOwnBits) {
    // 2^53 + 1: exact in ST(0), rounded to 2^53 as a double.
    const auto module = tolvaneLoadingAnInteger(scratchFolder());
    const ToolRun run =
        runTool({"run", module.string(), "--var", "86=0x0020000000000001", "--trace"});
    ASSERT_EQ(run.status, 0) << run.err;
    // In the register bits, exponent 0x4034 is 16383 + 53. The significand's top bit is 2^53 and
    // its bit 10 (0x400) is 2^0 at that exponent, so the extra one is kept. The decimal before the
    // bits is the double.
    EXPECT_NE(run.out.find(") -> 9007199254740992 (st(0) 0x4034:8000000000000400), text "),
              std::string::npos)
        << run.out;
}

// The x87 control word holds precision in bits 8–9 and rounding in bits 10–11. 0x027f asks for
// 53-bit precision and 0x037f for 64-bit. 0x0c7f asks for 24-bit precision rounding toward zero,
// and 0x0e7f for 53-bit toward zero. 895 is 0x037f in decimal. The result must match bit for bit
// under every one of them.
TEST(CliRun, TextIsTheSameUnderAnyCallerControlWord) {
    for (const char* word : {"0x027f", "0x037f", "0x0c7f", "0x0e7f", "895"}) {
        const ToolRun run = runTool({"run", modulePath("corvan").string(), "--var", "73=150",
                                     "--var", "2=12800", "--fpu-control-word", word});
        ASSERT_EQ(run.status, 0) << word << ": " << run.err;
        EXPECT_EQ(lineStarting(run.out, "result"), "result     328.084 (0x4074815810624dd3)")
            << word;
    }
}

}  // namespace
}  // namespace gaugehost::cli::testing
