// gaugehost compare and run --engine native: the engines named, agreement on the shipped
// modules, modules that fail on both engines named with their call and fault, the disagreement
// a module that leaves its x87 flags behind shows, the listing's cap, the JSON report, and the
// one-line error where no native engine can run. Skipped, saying why, where the tool reports
// that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "catalog/gauge_catalog.h"
#include "json_schema.h"
#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

// Regex for the native engine's name as the tool prints it: either this processor or a qemu-i386
// version. The group is non-capturing, so splicing it into summaryPattern leaves the count groups
// at indices 1 to 5.
const char* const kNativeName = R"((?:this processor|qemu-i386 \d+\.\d+))";

// Skips the test when the tool's stderr says no native engine can run, and gives that stderr as
// the reason. GTEST_SKIP returns from the test body, so inside a loop it ends the whole test at
// the first such run, not just that iteration. The trailing static_assert(true) makes every use
// need a semicolon.
#define SKIP_WITHOUT_NATIVE(run)                                            \
    if ((run).err.find("native engine unavailable") != std::string::npos) { \
        GTEST_SKIP() << (run).err;                                          \
    }                                                                       \
    static_assert(true)

// tolvane whose text routine gives its caller back only the control word (fldcw of the saved
// environment) instead of the whole environment (fldenv): its own flags stay set.
std::filesystem::path tolvaneRestoringOnlyTheControlWord(const std::filesystem::path& folder) {
    // fldenv disp8(%esp) made fldcw disp8(%esp)
    return tolvaneWithReadoutTextPatched(folder, "tolvane-fldcw.gau", {0xD9, 0x64, 0x24},
                                         {0xD9, 0x6C});
}

// The summary line, its counts captured: made, agreed, differing, failed on both, on one.
std::string summaryPattern(const std::string& file) {
    // Escapes every regex metacharacter in the path so it matches literally, e.g. "/tmp/a.gau"
    // becomes "/tmp/a\.gau". The five capture groups that follow are: 1 calls made, 2 agreed, 3
    // differing, 4 failed on both, 5 failed on one. "calls?" also accepts the singular for a run
    // of one call.
    return std::regex_replace(file, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
           R"(: (\d+) calls? on Unicorn 2\.0\.1 and )" + kNativeName +
           R"(: (\d+) agreed, (\d+) differing, (\d+) failed on both, (\d+) failed on one)";
}

// Reads capture group index as a number. Every group is \d+, so a successful match never hands
// std::stol an empty string.
long count(const std::smatch& match, int index) {
    return std::stol(match[index].str());
}

// For every module in the catalog, compare with 3000 inputs must exit 0 and leave stderr empty.
// Its stdout must be exactly the engine path, its confinement and the summary.
TEST(CliCompare, TheShippedModulesAgreeAndTheEnginesAreNamed) {
    // Guards against an empty catalog, which would let the loop below pass without checking
    // anything.
    ASSERT_FALSE(catalog::gaugeNames().empty());
    for (const std::string& name : catalog::gaugeNames()) {
        const ToolRun run = runTool({"compare", modulePath(name).string(), "--inputs", "3000"});
        SKIP_WITHOUT_NATIVE(run);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        // The native engine's confinement, then the summary.
        std::smatch match;
        // regex_match must cover all of stdout, so any extra line, such as a listed disagreement,
        // fails the test.
        ASSERT_TRUE(std::regex_match(
            run.out, match,
            std::regex(std::string("path: ") + kNativeName + ": this kernel runs [^\n]*\n" +
                       "confined: " + kNativeName +
                       ": (?:Landlock ABI \\d+ \\([^)]*\\)|no Landlock), [^\n]*own session\n" +
                       summaryPattern(modulePath(name).string()) + "\n")))
            << run.out;
        // The routines, the call that finds the variables, and the 3000 inputs, all agreed.
        EXPECT_GT(count(match, 1), 3001);
        // Agreed equals made, so no call in the module differed or failed.
        EXPECT_EQ(count(match, 2), count(match, 1));
    }
}

// Writes the bytes and hands back the path, so a fixture can be built and used in one expression,
// as in the failing-module table.
std::filesystem::path written(const std::filesystem::path& path,
                              const std::vector<std::uint8_t>& bytes) {
    writeBytes(path, bytes);
    return path;
}

// tolvane whose text routine loops: its first instruction, sub esp with an 8-bit operand, made
// jmp $; nop.
std::filesystem::path tolvaneLooping(const std::filesystem::path& folder) {
    // Shared by the both-engines failure table and the JSON test, which expects this module's stop
    // reason and each engine's timeout fault.
    return tolvaneWithReadoutTextPatched(folder, "tolvane-loop.gau", {0x83, 0xEC},
                                         {0xEB, 0xFE, 0x90});
}

// One row of the table behind the both-engines failure test. It holds how to build the module, the
// inputs to pass, and what the listing, summary and stderr must then say.
struct FailingModule {
    // The file name the module is written under; the fault lines must not repeat it.
    std::string name;
    // Builds the module in the folder it is given and returns the module's path.
    std::function<std::filesystem::path(const std::filesystem::path&)> write;
    std::string inputs;   // --inputs
    std::string call;     // the listed call that fails first, as printed
    std::string fault;    // in the emulated engine's fault
    // Checked against summary group 4 and against the kind line, which says "call" instead of
    // "calls" when this is 1.
    long failed;          // calls that fail on both engines
    // Its dots, parentheses and commas are escaped before it is appended to the summary pattern.
    // When it is empty, the summary alone must end the output.
    std::string stopped;  // the summary's end when it stops early, else empty
};

// The call each text-routine row expects to fail first. Its text up to the first '(' is "text
// routine", which the test uses as the routine's name.
const std::string kFirstTextCall =
    "text routine(0 0x0000000000000000) under cw 0x027f sw 0x0000, variables none, the first "
    "call, which finds the variables the gauge reads";

// Five modules that fail on both engines. For every row, made must equal agreed plus failed. So
// the loop row, with failed 1, expects made = agreed + 1, and a stop with all 20 of its inputs not
// made.
std::vector<FailingModule> failingModules() {
    return {
        {"corvan-overrun.gau",
         [](const auto& folder) {
             return written(folder / "corvan-overrun.gau", corvanPrinting("%35d"));
         },
         // Every call fails: the chosen inputs alone pass the limit.
         "20", kFirstTextCall, "the text routine wrote outside the host's 32-byte text buffer", 100,
         "; stopped with 2020 calls not made: 100 calls failed, each reloading both engines"},
        {"tolvane-slot30.gau",
         [](const auto& folder) {
             // In gaugeQuery, call [eax+0x60] (elementsQuery) made call [eax+0x78] (slot 30).
             return tolvaneWithRoutinePatched(folder, "tolvane-slot30.gau", "tolvane.header",
                                              "gaugeQuery", {0xFF, 0x50, 0x60}, {0xFF, 0x50, 0x78});
         },
         "20", "gaugeQuery(0x00000000) of gauge 0", "called panel service slot 30 from 0x", 3, ""},
        {"tolvane-cli.gau",
         [](const auto& folder) {
             // The text routine's first instruction, sub esp with an 8-bit operand, made cli;
             // nop; nop.
             return tolvaneWithReadoutTextPatched(folder, "tolvane-cli.gau", {0x83, 0xEC},
                                                  {0xFA, 0x90, 0x90});
         },
         // More failing calls than the limit: it stops, failing, whatever the inputs.
         "150", kFirstTextCall, "privileged instruction 'cli' at 0x", 100,
         "; stopped with 2087 calls not made: 100 calls failed, each reloading both engines"},
        // Every other call agrees: the first, and the chosen inputs that hold zero (a frame of the
        // built-in scenario, the sweep's two zeros, the whole number 0).
        {"tolvane-zero.gau",
         [](const auto& folder) {
             return written(folder / "tolvane-zero.gau", tolvaneFaultingOnZero());
         },
         "50", kFirstTextCall, "invalid instruction at eip 0x", 5, ""},
        {"tolvane-loop.gau", tolvaneLooping, "20", kFirstTextCall,
         "instruction budget of 100000 exhausted at 0x", 1,
         "; stopped with 20 calls not made: text routine ran out of time on both engines"},
    };
}

// Runs each failing module through compare and checks four things: the first listed failure, the
// summary counts, the kind line and the single stderr line.
TEST(CliCompare, AModuleThatFailsOnBothEnginesFailsNamingTheCallAndTheFault) {
    // One scratch folder serves every row; the rows' distinct file names keep them from
    // overwriting each other.
    const auto folder = scratchFolder();
    for (const FailingModule& failing : failingModules()) {
        SCOPED_TRACE(failing.name);
        const auto module = failing.write(folder);
        const ToolRun run = runTool({"compare", module.string(), "--inputs", failing.inputs});
        SKIP_WITHOUT_NATIVE(run);
        // Exit status 1 marks a module that fails, apart from the status 2 these tests expect for
        // a missing runner or a usage error.
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        // The first listed call: the routine, its input, each engine's fault, which names
        // neither the module nor the routine again.
        const std::vector<std::string> out = lines(run.out);
        // At least three lines must exist before out[0] to out[2] are read: the failure line, then
        // the emulated and the native fault.
        ASSERT_GE(out.size(), 3u) << run.out;
        EXPECT_EQ(out[0], "failure on both engines: " + failing.call);
        EXPECT_TRUE(out[1].starts_with("  Unicorn 2.0.1: ")) << out[1];
        EXPECT_NE(out[1].find(failing.fault), std::string::npos) << out[1];
        EXPECT_TRUE(std::regex_search(out[2], std::regex("^  " + std::string(kNativeName) + ": ")))
            << out[2];
        // The routine's name is the call text before its first '(': "gaugeQuery" for the slot-30
        // row, "text routine" for the others.
        const std::string routine = failing.call.substr(0, failing.call.find('('));
        // Each fault line must name neither the module file nor carry a "routine: " prefix, since
        // the failure line above already gives both.
        for (const std::string& fault : {out[1], out[2]}) {
            EXPECT_EQ(fault.find(failing.name), std::string::npos) << fault;
            EXPECT_EQ(fault.find(routine + ": "), std::string::npos) << fault;
        }
        std::smatch match;
        // The trailing "\n$" makes the summary, with any stop reason, the last line of stdout.
        ASSERT_TRUE(std::regex_search(
            run.out, match,
            std::regex(summaryPattern(module.string()) +
                       std::regex_replace(failing.stopped, std::regex(R"([.(),])"), R"(\$&)") +
                       "\n$")))
            << run.out;
        // The failed-on-both count must match the row exactly.
        EXPECT_EQ(count(match, 4), failing.failed);
        EXPECT_EQ(count(match, 3) + count(match, 5), 0) << "nothing differs or fails on one only";
        // Made equals agreed plus failed on both. With groups 3 and 5 at zero, this accounts for
        // every call.
        EXPECT_EQ(count(match, 2) + failing.failed, count(match, 1));
        // The per-kind line. For the loop row it is "kind: text routine fails on both engines: 1
        // call"; any other count takes the plural.
        EXPECT_NE(run.out.find("\nkind: " + routine +
                               " fails on both engines: " + std::to_string(failing.failed) +
                               (failing.failed == 1 ? " call\n" : " calls\n")),
                  std::string::npos)
            << run.out;
        // One line on stderr naming the first failure.
        EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
        // Position 0 requires stderr to start with the tool's name and the module path.
        EXPECT_EQ(run.err.find("gaugehost: " + module.string() + ": "), 0u) << run.err;
        // "; the first, " followed by the call introduces the first failure on stderr.
        const std::string first = "; the first, " + failing.call + ": ";
        EXPECT_NE(run.err.find(first), std::string::npos) << run.err;
        // Searching from that phrase's position requires the fault to come after the call, not
        // merely anywhere in stderr.
        EXPECT_NE(run.err.find(failing.fault, run.err.find(first)), std::string::npos) << run.err;
    }
}

// Tests a routine that changes a register its caller expects kept. It must fail compare on both
// engines, and fail run on each engine with the same one-line message.
TEST(CliCompare, ACalleeSavedRegisterChangedFailsEveryCommand) {
    const auto folder = scratchFolder();
    // Each case holds the module file name, its bytes, the call expected to fail first, and the
    // message expected after the module path.
    struct Case {
        std::string file;
        std::vector<std::uint8_t> bytes;
        std::string call;
        std::string message;  // after the module's name
    };
    const Case cases[] = {
        // fldz; xor ebx, ebx; ret 8
        {"text-ebx.gau", tolvaneWithTextRoutine({0xD9, 0xEE, 0x31, 0xDB, 0xC2, 0x08, 0x00}),
         kFirstTextCall,
         "text routine changed EBX to 0x00000000, not keeping the caller's 0xebebebeb"},
        // xor esi, esi; ret
        {"update-esi.gau", withRoutineCode("tolvane", "gaugeUpdate", {0x31, 0xF6, 0xC3}),
         "gaugeUpdate(0x00000000) of gauge 0",
         "gaugeUpdate changed ESI to 0x00000000, not keeping the caller's 0x51515151"},
    };
    for (const Case& clobber : cases) {
        SCOPED_TRACE(clobber.file);
        const auto module = written(folder / clobber.file, clobber.bytes);
        const ToolRun compare = runTool({"compare", module.string(), "--inputs", "5"});
        // Only compare is checked for a missing native engine; the run --engine native below has
        // no guard of its own.
        SKIP_WITHOUT_NATIVE(compare);
        EXPECT_EQ(compare.status, 1);
        // A find result of 0 requires stdout to open with the failure line. The emulated engine's
        // line carrying the message must follow it directly.
        EXPECT_EQ(compare.out.find("failure on both engines: " + clobber.call +
                                   "\n  Unicorn 2.0.1: " + clobber.message + "\n"),
                  0u)
            << compare.out;
        // Both engines must report the register change in the same words, after the same
        // "gaugehost: path: " prefix.
        for (const char* engine : {"emulated", "native"}) {
            const ToolRun run = runTool({"run", module.string(), "--engine", engine});
            EXPECT_EQ(run.status, 1) << engine;
            EXPECT_EQ(run.err, "gaugehost: " + module.string() + ": " + clobber.message + "\n")
                << engine;
        }
    }
}

// Uses a module that restores only its caller's control word, so its own status flags stay set.
// Compare must then list disagreements on the x87 status word and exit 1.
TEST(CliCompare, AModuleThatLeavesItsFlagsBehindDisagreesByKind) {
    const auto module = tolvaneRestoringOnlyTheControlWord(scratchFolder());
    const ToolRun run = runTool({"compare", module.string(), "--inputs", "300", "--seed", "7"});
    SKIP_WITHOUT_NATIVE(run);
    // The next check anchors with ^, which std::regex by default matches only at the start of the
    // input, so the first disagreement must open stdout. The emulated side must show 0x3800 with
    // TOP=7; the native side may show any 0x38xx value with two or more word characters before
    // TOP=7.
    EXPECT_EQ(run.status, 1) << run.err;
    // Each disagreement names the call, its input and both answers, the x87 words by name.
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(R"(^disagreement: text routine\(\S+ 0x[0-9a-f]{16}\) under cw )"
                   R"(0x[0-9a-f]{4} sw 0x[0-9a-f]{4}, variables 86 = \S+ 0x[0-9a-f]{16}\n)"
                   R"(  x87 status\n    Unicorn 2\.0\.1: 0x3800 \(TOP=7\)\n    )" +
                   std::string(kNativeName) + R"(: 0x38[0-9a-f]{2} \(\w\w[ A-Z]* TOP=7\)\n)")))
        << run.out;
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(run.out, match, std::regex(summaryPattern(module.string()) + "\n$")))
        << run.out;
    // More than ten differing calls are required.
    const long differing = count(match, 3);
    EXPECT_GT(differing, 10);
    // Made equals agreed plus differing, so no call failed.
    EXPECT_EQ(count(match, 2) + differing, count(match, 1));
    // The kind line must carry the same differing count as the summary.
    EXPECT_NE(run.out.find("\nkind: x87 status differs: " + std::to_string(differing) + " calls\n"),
              std::string::npos)
        << run.out;
    // stderr is a single line giving the same differing count.
    EXPECT_EQ(run.err, "gaugehost: " + module.string() + ": the engines disagree on " +
                           std::to_string(differing) + " calls\n");
}

// --max-listed bounds how many disagreements are printed; a single "not listed" line counts the
// rest.
TEST(CliCompare, TheListIsCappedAndTheCapRaised) {
    const auto module = tolvaneRestoringOnlyTheControlWord(scratchFolder());
    // Each pair is a cap and the number of disagreement lines expected. A null cap means the
    // option is left out. A count of -1 expects every differing call to be listed.
    for (const auto& [cap, listed] :
         {std::pair<const char*, long>{nullptr, 10}, {"0", 0}, {"3", 3}, {"100000", -1}}) {
        SCOPED_TRACE(cap ? cap : "default");
        std::vector<std::string> args{"compare", module.string(), "--inputs", "300"};
        // The default case passes no --max-listed, so the tool's own default must list 10.
        if (cap) args.insert(args.end(), {"--max-listed", cap});
        const ToolRun run = runTool(args);
        SKIP_WITHOUT_NATIVE(run);
        std::smatch match;
        ASSERT_TRUE(
            std::regex_search(run.out, match, std::regex(summaryPattern(module.string()) + "\n$")));
        const long differing = count(match, 3);
        // Counts the listed disagreements by their line prefix.
        const long shown =
            static_cast<long>(std::ranges::count_if(lines(run.out), [](const std::string& line) {
                return line.starts_with("disagreement: ");
            }));
        EXPECT_EQ(shown, listed < 0 ? differing : listed);
        // For example, the default cap with 25 differing calls expects "not listed: 15 more calls
        // (--max-listed N lists more)".
        const std::string notListed = "not listed: " + std::to_string(differing - shown) +
                                      " more calls (--max-listed N lists more)";
        // Exactly one such line must appear when any call went unlisted, including under a cap of
        // 0, and none when all were shown.
        EXPECT_EQ(std::ranges::count(lines(run.out), notListed), shown < differing ? 1 : 0)
            << run.out;
    }
}

// With --json, compare prints one document holding the same counts, kinds, listing and verdict as
// the text report.
TEST(CliCompare, JsonHoldsTheSameReport) {
    const auto folder = scratchFolder();
    const auto fldcw = tolvaneRestoringOnlyTheControlWord(folder);
    // Uses a cap of 2 with 100 inputs. The check below that more than 2 calls differ makes
    // notListed positive.
    const ToolRun run =
        runTool({"compare", fldcw.string(), "--inputs", "100", "--max-listed", "2", "--json"});
    SKIP_WITHOUT_NATIVE(run);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(matchesSchema(run.out));
    const auto document = nlohmann::json::parse(run.out);
    // formatVersion is 3, the same as for the run document in the conventions tests.
    EXPECT_EQ(document["formatVersion"], 3);
    EXPECT_EQ(document["command"], "compare");
    EXPECT_EQ(document["module"], fldcw.string());
    EXPECT_EQ(document["engines"]["emulated"], "Unicorn 2.0.1");
    EXPECT_EQ(document["inputs"], 100);
    const auto& calls = document["calls"];
    const long differing = calls["differing"];
    EXPECT_GT(differing, 2);
    // Made equals agreed plus differing. The notMade of 0 and the null stopped below mean the run
    // was not cut short.
    EXPECT_EQ(calls["made"].get<long>(), calls["agreed"].get<long>() + differing);
    EXPECT_EQ(calls["notMade"], 0);
    EXPECT_EQ(document["stopped"], nullptr);
    // Exactly one kind, the x87 status.
    ASSERT_EQ(document["kinds"].size(), 1u);
    EXPECT_EQ(document["kinds"][0]["outcome"], "differing");
    EXPECT_EQ(document["kinds"][0]["field"], "x87 status");
    EXPECT_EQ(document["kinds"][0]["calls"], differing);
    // The cap of 2 bounds listed, and notListed holds the remainder.
    ASSERT_EQ(document["listed"].size(), 2u);
    EXPECT_EQ(document["notListed"], differing - 2);
    const auto& first = document["listed"][0];
    EXPECT_EQ(first["outcome"], "differing");
    // The call with its inputs: the argument is the variable the gauge reads, under a control
    // word of the cycle.
    EXPECT_EQ(first["call"]["routine"], "textRoutine");
    EXPECT_EQ(first["call"]["variables"][0]["variable"], 86);
    EXPECT_EQ(first["call"]["variables"][0]["bits"], first["call"]["argument"]["bits"]);
    EXPECT_TRUE(first["call"].contains("fpuControlWord"));
    EXPECT_EQ(first["differences"][0]["field"], "x87 status");
    // The emulated status word and its meaning are separate fields, matching the text form "0x3800
    // (TOP=7)".
    EXPECT_EQ(first["differences"][0]["emulated"]["value"], "0x3800");
    EXPECT_EQ(first["differences"][0]["emulated"]["meaning"], "TOP=7");
    // The verdict carries exactly one code.
    EXPECT_EQ(document["verdict"]["codes"], nlohmann::json({"engines-disagree"}));
    // The verdict message is the text form's stderr line without the "gaugehost: " prefix and the
    // newline.
    EXPECT_EQ(document["verdict"]["message"],
              fldcw.string() + ": the engines disagree on " + std::to_string(differing) + " calls");

    // A failure lists each engine's fault; a loop stops it, saying why.
    const auto loop = tolvaneLooping(folder);
    // No skip check here, because the skip above already found the native engine.
    const ToolRun looping = runTool({"compare", loop.string(), "--inputs", "10", "--json"});
    EXPECT_TRUE(matchesSchema(looping.out));
    const auto stopped = nlohmann::json::parse(looping.out);
    EXPECT_EQ(stopped["verdict"]["codes"], nlohmann::json({"routine-fault"}));
    EXPECT_EQ(stopped["kinds"][0]["routine"], "textRoutine");
    // One call fails and the other 10 are not made. This matches the text form's loop row, where
    // 20 inputs left 20 calls not made.
    EXPECT_EQ(stopped["calls"]["failedOnBoth"], 1);
    EXPECT_EQ(stopped["calls"]["notMade"], 10);
    EXPECT_EQ(stopped["stopped"], "text routine ran out of time on both engines");
    const auto& failure = stopped["listed"][0];
    EXPECT_EQ(failure["outcome"], "failedOnBoth");
    EXPECT_NE(failure["faults"]["emulated"].get<std::string>().find("instruction budget"),
              std::string::npos);
    // The native engine's fault is no reply within its time budget, while the emulated one reports
    // an exhausted instruction budget.
    EXPECT_TRUE(failure["faults"]["native"].get<std::string>().starts_with(
        "native engine: no reply to call 1 of 1 within the time budget"));

    // The shipped module: every call agreed.
    const ToolRun shipped =
        runTool({"compare", modulePath("tolvane").string(), "--inputs", "50", "--json"});
    // The shipped tolvane with 50 inputs passes, with nothing listed.
    EXPECT_TRUE(matchesSchema(shipped.out));
    const auto agreed = nlohmann::json::parse(shipped.out);
    EXPECT_EQ(agreed["verdict"]["passed"], true);
    EXPECT_EQ(agreed["calls"]["agreed"], agreed["calls"]["made"]);
    EXPECT_EQ(agreed["listed"].size(), 0u);
}

// Works like SKIP_WITHOUT_NATIVE, but is keyed on the Windows engine's unavailability message.
#define SKIP_WITHOUT_WINDOWS(run)                                            \
    if ((run).err.find("Windows engine unavailable") != std::string::npos) { \
        GTEST_SKIP() << (run).err;                                           \
    }                                                                        \
    static_assert(true)

// Regex for the Windows engine's name: a Wine version with any non-space suffix, run under a
// qemu-i386 version or on this processor. It is used with regex_match, so the whole name must fit.
const char* const kWindowsName =
    R"(Wine \d+\.\d+\S* (?:under qemu-i386 \d+\.\d+|on this processor))";

// Against the Windows engine, differences put down to the formatter keep the verdict passing. A
// module's own flag leak still fails.
TEST(CliCompare, AgainstTheWindowsEngineADifferenceIsTheFormattersOrTheModules) {
    // The shipped module: its texts differ where USER32 counts the minus sign within the
    // precision, and its EDX after wsprintfA; nothing else, so the verdict holds.
    const ToolRun shipped = runTool({"compare", modulePath("tolvane").string(), "--engine",
                                     "windows", "--inputs", "3000", "--json"});
    SKIP_WITHOUT_WINDOWS(shipped);
    // Status is 0 although calls differ, because every difference is attributed to the formatter.
    EXPECT_EQ(shipped.status, 0) << shipped.err;
    EXPECT_TRUE(matchesSchema(shipped.out));
    const auto document = nlohmann::json::parse(shipped.out);
    EXPECT_TRUE(std::regex_match(document["engines"]["native"].get<std::string>(),
                                 std::regex(kWindowsName)));
    // An empty array, not a missing key, when the loaders show no difference.
    EXPECT_EQ(document["loaderDifferences"], nlohmann::json::array());
    EXPECT_GT(document["calls"]["differing"].get<long>(), 0);
    // Every differing call is counted as the formatter's.
    EXPECT_EQ(document["calls"]["differingByTheFormatter"], document["calls"]["differing"]);
    bool textDiffers = false;
    // Every kind must name the formatter as its cause, and at least one of them must concern the
    // text field.
    for (const auto& kind : document["kinds"]) {
        EXPECT_EQ(kind["cause"], "formatter") << kind;
        textDiffers = textDiffers || kind["field"] == "text";
    }
    EXPECT_TRUE(textDiffers);
    for (const auto& listed : document["listed"]) EXPECT_EQ(listed["cause"], "formatter");

    // A module that leaves its flags set differs by its own doing, whatever the formatter does.
    const auto fldcw = tolvaneRestoringOnlyTheControlWord(scratchFolder());
    // No skip guard here; the shipped run above already found the Windows engine.
    const ToolRun flags =
        runTool({"compare", fldcw.string(), "--engine", "windows", "--inputs", "300"});
    EXPECT_EQ(flags.status, 1) << flags.err;
    // The kind line marks the difference as the module's own, so the run exits 1.
    EXPECT_TRUE(std::regex_search(
        flags.out, std::regex(R"(\nkind: x87 status differs \(the module's\): \d+ calls\n)")))
        << flags.out;
    EXPECT_TRUE(std::regex_search(flags.err, std::regex(": the engines disagree on \\d+ calls\n$")))
        << flags.err;
}

// run against the Windows engine must report three things: the Wine name, its confinement, and the
// text USER32 formats for a negative value.
TEST(CliRun, TheWindowsEngineShowsUser32sTextAndNamesWineAndItsBox) {
    const ToolRun run = runTool({"run", modulePath("tolvane").string(), "--engine", "windows",
                                 "--var", "86=-12.7", "--json"});
    SKIP_WITHOUT_WINDOWS(run);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(matchesSchema(run.out));
    const auto document = nlohmann::json::parse(run.out);
    EXPECT_TRUE(std::regex_match(document["engine"].get<std::string>(), std::regex(kWindowsName)))
        << document["engine"];
    EXPECT_NE(document["confinement"].get<std::string>().find(
                  "own user, mount, network and PID namespaces, writes only to a scratch prefix"),
              std::string::npos)
        << document["confinement"];
    // USER32 counts the sign within "%.3d"'s precision; the emulated host does not.
    EXPECT_EQ(document["text"], "-12") << run.out;
    // run's document has no loaderDifferences key, unlike compare's.
    EXPECT_FALSE(document.contains("loaderDifferences"));
}

TEST(CliCompare, WithoutANativeEngineSaysSoInOneLine) {
    ::setenv("GAUGEHOST_RUNNER", "/nonexistent/gauge_runner", 1);
    // Both commands run while GAUGEHOST_RUNNER names a missing program. The variable is unset
    // before any check, so later tests start without it.
    const ToolRun compare = runTool({"compare", modulePath("tolvane").string()});
    const ToolRun run = runTool({"run", modulePath("tolvane").string(), "--engine", "native"});
    ::unsetenv("GAUGEHOST_RUNNER");
    // Both commands must print this same single line, naming the missing path and the build
    // target.
    const std::string expected =
        "gaugehost: " + modulePath("tolvane").string() +
        ": native engine unavailable: no runner program at /nonexistent/gauge_runner (build the "
        "gauge_runner target)\n";
    // Status 2 for each, not the 1 used when a module fails.
    EXPECT_EQ(compare.status, 2);
    EXPECT_EQ(compare.err, expected);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, expected);
}

// Runs corvan on the native engine, both by default and forced through qemu. Apart from the engine
// and confinement lines, each report must match the emulated run's.
TEST(CliRun, TheNativeEnginesGiveTheSameAnswerAndNameThemselvesAndTheirConfinement) {
    const std::vector<std::string> corvan{
        "run", modulePath("corvan").string(), "--var", "73=150", "--var", "2=12800"};
    // Without --engine, run uses the emulated engine, which the report names as Unicorn 2.0.1.
    const ToolRun emulated = runTool(corvan);
    ASSERT_EQ(emulated.status, 0) << emulated.err;
    EXPECT_NE(emulated.out.find("\nengine     Unicorn 2.0.1\nvariables"), std::string::npos)
        << emulated.out;
    // Each name becomes a std::string so that engine == "qemu" compares text rather than pointers.
    for (const std::string engine : {"native", "qemu"}) {
        SCOPED_TRACE(engine);
        // A copy, so each engine's arguments start from the emulated run's.
        auto args = corvan;
        args.insert(args.end(), {"--engine", engine});
        const ToolRun native = runTool(args);
        SKIP_WITHOUT_NATIVE(native);
        ASSERT_EQ(native.status, 0) << native.err;
        // Asked for the native engine, it says which path ran and why.
        const std::string name =
            engine == "qemu"
                ? R"(qemu-i386 \d+\.\d+)"
                : "(this processor \\(this kernel runs 32-bit programs\\)|qemu-i386 \\d+\\.\\d+ "
                  "\\(this kernel runs no 32-bit programs on the processor, so the native engine "
                  "runs under QEMU, whose x87 is emulated\\))";
        EXPECT_TRUE(std::regex_search(
            native.out, std::regex("\nengine     " + name +
                                   "\nconfined   (Landlock ABI \\d+ \\(files[^)]*\\)|no Landlock), "
                                   "(seccomp allowlist|seccomp strict mode), resource limits, "
                                   "own session\n")))
            << native.out;
        // Everything else alike.
        const auto withoutEngine = [](const std::string& out) {
            // Drops the engine and confined lines; the three spaces in the pattern also match
            // their wider padding. Everything left must then match byte for byte.
            return std::regex_replace(out, std::regex("(engine|confined)   [^\n]*\n"), "");
        };
        EXPECT_EQ(withoutEngine(native.out), withoutEngine(emulated.out));
        // These two variables give the text "00328", the same text the conventions tests' JSON run
        // expects for them.
        EXPECT_NE(native.out.find("text       \"00328\""), std::string::npos);
    }
}

// An engine name outside the four accepted is a usage error: status 2 and a message listing the
// four.
TEST(CliRun, AnUnknownEngineIsAUsageError) {
    const ToolRun run = runTool({"run", modulePath("tolvane").string(), "--engine", "hardware"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(
        run.err,
        "gaugehost: --engine 'hardware' is not an engine (emulated, native, qemu or windows)\n");
}

}  // namespace
}  // namespace gaugehost::cli::testing
