// gaugehost compare and run --engine native: the engines named, agreement on the shipped
// modules, the disagreement a module that leaves its x87 flags behind shows, and the one-line
// error where no native engine can run. Skipped, saying why, where the tool reports that.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

#include "catalog/gauge_catalog.h"
#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

const char* const kNativeName =
    R"((this processor|qemu-i386 \d+\.\d+))";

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

TEST(CliCompare, TheShippedModulesAgreeAndTheEnginesAreNamed) {
    ASSERT_FALSE(catalog::gaugeNames().empty());
    for (const std::string& name : catalog::gaugeNames()) {
        const ToolRun run = runTool({"compare", modulePath(name).string(), "--inputs", "3000"});
        SKIP_WITHOUT_NATIVE(run);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(std::regex_match(
            run.out, std::regex(name + R"(\.gau: \d+ calls on Unicorn 2\.0\.1 and )" + kNativeName +
                                ": the engines agree\n")))
            << run.out;
    }
}

TEST(CliCompare, AModuleThatLeavesItsFlagsBehindDisagrees) {
    const auto module = tolvaneRestoringOnlyTheControlWord(scratchFolder());
    const ToolRun run = runTool({"compare", module.string(), "--inputs", "300", "--seed", "7"});
    SKIP_WITHOUT_NATIVE(run);
    EXPECT_EQ(run.status, 1) << run.err;
    // Each disagreement names the call, its input and both answers.
    EXPECT_TRUE(std::regex_search(
        run.out, std::regex(R"(disagreement: text routine\(\S+ 0x[0-9a-f]{16}\) under cw )"
                            R"(0x[0-9a-f]{4} sw 0x[0-9a-f]{4}, variables 86 = \S+ 0x[0-9a-f]{16}\n)"
                            R"(  x87 status\n    Unicorn 2\.0\.1: 0x3800\n    )" +
                            std::string(kNativeName) + R"(: 0x38[0-9a-f]{2}\n)")))
        << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(: \d+ disagreements\n$)"))) << run.out;
    EXPECT_TRUE(std::regex_match(
        run.err,
        std::regex(R"(gaugehost: tolvane-fldcw\.gau: the engines disagree on \d+ calls\n)")))
        << run.err;
}

TEST(CliCompare, WithoutANativeEngineSaysSoInOneLine) {
    ::setenv("GAUGEHOST_RUNNER", "/nonexistent/gauge_runner", 1);
    const ToolRun compare = runTool({"compare", modulePath("tolvane").string()});
    const ToolRun run = runTool({"run", modulePath("tolvane").string(), "--engine", "native"});
    ::unsetenv("GAUGEHOST_RUNNER");
    const std::string expected =
        "gaugehost: tolvane.gau: native engine unavailable: no runner program at "
        "/nonexistent/gauge_runner (build the gauge_runner target)\n";
    EXPECT_EQ(compare.status, 2);
    EXPECT_EQ(compare.err, expected);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, expected);
}

TEST(CliRun, TheNativeEnginesGiveTheSameAnswerAndNameThemselvesAndTheirConfinement) {
    const std::vector<std::string> corvan{
        "run", modulePath("corvan").string(), "--var", "73=150", "--var", "2=12800"};
    const ToolRun emulated = runTool(corvan);
    ASSERT_EQ(emulated.status, 0) << emulated.err;
    EXPECT_NE(emulated.out.find("\nengine     Unicorn 2.0.1\nvariables"), std::string::npos)
        << emulated.out;
    for (const std::string engine : {"native", "qemu"}) {
        SCOPED_TRACE(engine);
        auto args = corvan;
        args.insert(args.end(), {"--engine", engine});
        const ToolRun native = runTool(args);
        SKIP_WITHOUT_NATIVE(native);
        ASSERT_EQ(native.status, 0) << native.err;
        const std::string name = engine == "qemu" ? R"(qemu-i386 \d+\.\d+)" : kNativeName;
        EXPECT_TRUE(std::regex_search(
            native.out, std::regex("\nengine     " + name +
                                   "\nconfined   (Landlock ABI \\d+ \\(files[^)]*\\)|no Landlock), "
                                   "(seccomp allowlist|seccomp strict mode), resource limits, "
                                   "own session\n")))
            << native.out;
        // Everything else alike.
        const auto withoutEngine = [](const std::string& out) {
            return std::regex_replace(out, std::regex("(engine|confined)   [^\n]*\n"), "");
        };
        EXPECT_EQ(withoutEngine(native.out), withoutEngine(emulated.out));
        EXPECT_NE(native.out.find("text       \"00328\""), std::string::npos);
    }
}

TEST(CliRun, AnUnknownEngineIsAUsageError) {
    const ToolRun run = runTool({"run", modulePath("tolvane").string(), "--engine", "hardware"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "gaugehost: --engine 'hardware' is not an engine (emulated, native or qemu)\n");
}

}  // namespace
}  // namespace gaugehost::cli::testing
