// Gauges built as others build them (tests/third_party_gauges/: mingw-w64's defaults, a C
// runtime, KERNEL32 called directly, the C++ runtime as DLLs beside the module or linked in, a
// TLS callback, a library of the author's own imported by ordinal): each shows what its scenario
// expects on every engine, the emulated and native ones with our system libraries, the Windows
// one with Wine's. A gauge that draws with GDI, which only the Windows engine provides, is
// refused elsewhere at load in one line naming how many functions and the first of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "json_schema.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

namespace fs = std::filesystem;

// Each gauge of the corpus, by its module's path; its scenario beside it as NAME.csv.
std::vector<fs::path> corpus() {
    std::vector<fs::path> modules;
    for (const auto& entry : fs::directory_iterator(THIRD_PARTY_GAUGES_DIR)) {
        if (entry.path().extension() == ".gau") modules.push_back(entry.path());
    }
    std::ranges::sort(modules);
    return modules;
}

// The gauge that draws with GDI, which only the Windows engine provides.
bool drawsWithGdi(const fs::path& module) {
    return module.stem() == "gdi_drawing";
}

ToolRun played(const fs::path& module, const std::string& engine) {
    return runTool({"play", module.string(), fs::path(module).replace_extension(".csv").string(),
                    "--engine", engine});
}

TEST(CliThirdPartyGauges, EachShowsWhatItsScenarioExpectsOnEveryEngine) {
    const auto modules = corpus();
    ASSERT_EQ(modules.size(), 7u) << THIRD_PARTY_GAUGES_DIR;
    for (const std::string engine : {"emulated", "native", "windows"}) {
        for (const fs::path& module : modules) {
            if (drawsWithGdi(module) && engine != "windows") continue;
            SCOPED_TRACE(engine + ": " + module.filename().string());
            const ToolRun play = played(module, engine);
            if (play.err.find("Windows engine unavailable") != std::string::npos) {
                GTEST_SKIP() << play.err;
            }
            EXPECT_EQ(play.status, 0) << play.out << play.err;
            // Nothing said but of a text wider than its gauge's box (a longer readout than the
            // box was made for: "1439:59" in a box for five).
            for (const std::string& line : lines(play.err)) {
                EXPECT_TRUE(line.starts_with("gaugehost: warning: ") &&
                            line.ends_with(" of them whole: drawn clipped"))
                    << line;
            }
        }
    }
}

TEST(CliThirdPartyGauges, AnEngineThatLacksTheirImportsNamesThemAllInOneLine) {
    const fs::path module = fs::path(THIRD_PARTY_GAUGES_DIR) / "gdi_drawing.gau";
    for (const std::string engine : {"emulated", "native"}) {
        SCOPED_TRACE(engine);
        const ToolRun run = runTool({"run", module.string(), "--engine", engine});
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_EQ(run.err, "gaugehost: " + module.string() +
                               ": imports 4 functions this host does not provide: "
                               "GDI32.dll!CreatePen, GDI32.dll!CreateSolidBrush, "
                               "GDI32.dll!DeleteObject and 1 more\n");
    }
}

TEST(CliThirdPartyGauges, ALibraryMissingFromTheModulesFolderIsNamedByWhatItWouldProvide) {
    const fs::path module = scratchFolder() / "ordinal_imports.gau";
    fs::copy_file(fs::path(THIRD_PARTY_GAUGES_DIR) / "ordinal_imports.gau", module);
    for (const std::string engine : {"emulated", "native"}) {
        SCOPED_TRACE(engine);
        const ToolRun run = runTool({"run", module.string(), "--engine", engine});
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_EQ(run.err, "gaugehost: " + module.string() +
                               ": imports 3 functions this host does not provide: "
                               "panel_math.dll!ordinal 2, panel_math.dll!panelMathVersion, "
                               "panel_math.dll!ordinal 1\n");
    }
}

TEST(CliThirdPartyGauges, DebugOutputIsShownInTheTraceAndItsJson) {
    const fs::path module = fs::path(THIRD_PARTY_GAUGES_DIR) / "kernel32_calls.gau";
    for (const std::string engine : {"emulated", "native"}) {
        SCOPED_TRACE(engine);
        const ToolRun trace = runTool({"run", module.string(), "--trace", "--engine", engine});
        EXPECT_EQ(trace.status, 0) << trace.err;
        EXPECT_NE(trace.out.find("text routine(0 0x0000000000000000) -> 0"), std::string::npos)
            << trace.out;
        EXPECT_NE(trace.out.find("    debug output from text routine: "
                                 "\"kernel32_calls: a text\\x0a\"\n"),
                  std::string::npos)
            << trace.out;

        const ToolRun json =
            runTool({"run", module.string(), "--trace", "--json", "--engine", engine});
        ASSERT_TRUE(matchesSchema(json.out)) << json.out;
        const auto document = nlohmann::json::parse(json.out);
        const auto text = std::ranges::find(document["calls"], "textRoutine", [](const auto& call) {
            return call["call"]["routine"];
        });
        ASSERT_NE(text, document["calls"].end());
        EXPECT_EQ((*text)["debugOutput"],
                  nlohmann::json::parse(
                      R"([{"during": "text routine", "text": "kernel32_calls: a text\n"}])"));
    }
}

TEST(CliThirdPartyGauges, InspectNamesTheEnginesThatProvideEachImport) {
    const bool wine = fs::exists("/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll");
    for (const fs::path& module : corpus()) {
        SCOPED_TRACE(module.filename().string());
        const ToolRun inspect = runTool({"inspect", module.string(), "--json"});
        ASSERT_TRUE(matchesSchema(inspect.out)) << inspect.out;
        const auto document = nlohmann::json::parse(inspect.out);
        for (const auto& dll : document["imports"]) {
            for (const auto& function : dll["functions"]) {
                SCOPED_TRACE(dll["dll"].get<std::string>() + "!" + function["name"].dump());
                // Everything on the emulated and native engines (our system libraries, the
                // libraries beside the module) but GDI; on the Windows engine where Wine's
                // loader finds them: in Wine's DLLs, or the libraries beside the module.
                auto expected = nlohmann::json::array();
                if (dll["dll"] != "GDI32.dll") expected = {"emulated", "native"};
                if (wine) expected.push_back("windows");
                EXPECT_EQ(function["engines"], expected);
            }
        }
    }
    // The shipped modules import what every engine provides.
    const ToolRun tolvane = runTool({"inspect", modulePath("tolvane").string()});
    EXPECT_NE(tolvane.out.find("USER32.dll!wsprintfA  hint "), std::string::npos) << tolvane.out;
    EXPECT_NE(
        tolvane.out.find(wine ? "  on emulated, native, windows\n" : "  on emulated, native\n"),
        std::string::npos)
        << tolvane.out;
}

// compare, call by call, on the emulated and native engines: every call made on both, none
// failing; what differs is what the two emulators' x87s make differ (README, "Modules built with
// a C runtime"): the status flags Unicorn leaves unset, and the runtime's arithmetic on values
// beyond the 32-bit integers.
TEST(CliThirdPartyGauges, CompareMakesEveryCallOnBothEnginesAndNamesWhatDiffers) {
    for (const fs::path& module : corpus()) {
        if (drawsWithGdi(module)) continue;
        SCOPED_TRACE(module.filename().string());
        const ToolRun compare = runTool(
            {"compare", module.string(), "--inputs", "200", "--max-listed", "100000", "--json"});
        ASSERT_TRUE(matchesSchema(compare.out)) << compare.out << compare.err;
        const auto document = nlohmann::json::parse(compare.out);
        EXPECT_GT(document["calls"]["made"], 200);
        EXPECT_EQ(document["calls"]["notMade"], 0);
        EXPECT_EQ(document["calls"]["failedOnBoth"], 0);
        EXPECT_EQ(document["calls"]["failedOnOne"], 0);
        for (const auto& call : document["listed"]) {
            for (const auto& difference : call["differences"]) {
                const std::string field = difference["field"];
                if (field == "x87 status" || field == "st(0)") continue;
                EXPECT_TRUE(field == "text" || field == "buffer and guards") << field;
                EXPECT_GE(std::abs(call["call"]["argument"]["value"].get<double>()), 2147483648.0)
                    << call.dump();
            }
        }
    }
}

// Gauges that attack the host through their runtime (tests/third_party_gauges/hostile_*): each
// meets a bound of ours on the emulated and native engines and ends as the table says.
struct RuntimeAttack {
    std::string gauge;
    int status;
    std::string said;  // in the text shown (status 0) or the one line of the error
};

const RuntimeAttack kRuntimeAttacks[] = {
    // The heap's 12 MiB end: malloc answers NULL after 11 blocks of a mebibyte.
    {"hostile_heap", 0, "text       \"11\""},
    // TlsAlloc's 64 slots.
    {"hostile_tls_slots", 0, "text       \"64\""},
    // The exception's unwinding finds no frame of the module's that catches it, nor one of the
    // host's: the runtime ends the call.
    {"hostile_throw", 1,
     ": text routine: .*stopped by its runtime: \"abort: the module's code called abort\\(\\)\"$"},
    // The loader runs the callback before any routine; its fault refuses the module at load.
    {"hostile_tls_callback", 2,
     ": TLS callback 0 of hostile_tls_callback.gau: write (of 4 bytes )?at 0x00000000 "
     "\\(unmapped\\) from eip 0x[0-9a-f]{8}$"},
};

TEST(CliThirdPartyGauges, AttacksThroughTheRuntimeMeetItsBounds) {
    const fs::path folder = fs::path(THIRD_PARTY_GAUGES_DIR).parent_path() / "hostile";
    for (const RuntimeAttack& attack : kRuntimeAttacks) {
        for (const std::string engine : {"emulated", "native"}) {
            SCOPED_TRACE(engine + ": " + attack.gauge);
            const ToolRun run =
                runTool({"run", (folder / (attack.gauge + ".gau")).string(), "--engine", engine});
            EXPECT_EQ(run.status, attack.status) << run.out << run.err;
            if (attack.status == 0) {
                EXPECT_NE(run.out.find(attack.said), std::string::npos) << run.out;
                continue;
            }
            ASSERT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
            EXPECT_TRUE(
                std::regex_search(run.err.substr(0, run.err.size() - 1), std::regex(attack.said)))
                << run.err;
        }
    }
}

}  // namespace
}  // namespace gaugehost::cli::testing
