// Gauges built as others build them (tests/third_party_gauges/: mingw-w64's defaults, a C
// runtime, KERNEL32 called directly, the C++ runtime as DLLs beside the module or linked in, a
// TLS callback): on the Windows engine each shows what its scenario expects; an engine that
// does not provide what it imports refuses it at load, in one line naming how many functions
// and the first of them.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(CliThirdPartyGauges, EachShowsWhatItsScenarioExpectsOnTheWindowsEngine) {
    const auto modules = corpus();
    ASSERT_EQ(modules.size(), 5u) << THIRD_PARTY_GAUGES_DIR;
    for (const fs::path& module : modules) {
        SCOPED_TRACE(module.filename().string());
        const ToolRun play =
            runTool({"play", module.string(), fs::path(module).replace_extension(".csv").string(),
                     "--engine", "windows"});
        if (play.err.find("Windows engine unavailable") != std::string::npos) {
            GTEST_SKIP() << play.err;
        }
        EXPECT_EQ(play.status, 0) << play.out << play.err;
        EXPECT_EQ(play.err, "");
    }
}

TEST(CliThirdPartyGauges, AnEngineThatLacksTheirImportsNamesThemInOneLine) {
    for (const fs::path& module : corpus()) {
        SCOPED_TRACE(module.filename().string());
        const ToolRun run = runTool({"run", module.string()});
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_TRUE(std::regex_match(
            run.err,
            std::regex("gaugehost: " +
                       std::regex_replace(module.string(), std::regex(R"([.+])"), R"(\$&)") +
                       R"(: imports (\d+ functions this host does not provide: )"
                       R"(\S+!\w+, \S+!\w+, \S+!\w+ and \d+ more|)"
                       R"(\S+!\w+, which this host does not provide)\n)")))
            << run.err;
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
                // wsprintfA everywhere; the rest, the runtime's and KERNEL32's, where Wine's
                // loader finds them: in Wine's DLLs, or the C++ runtime's beside the module.
                const bool everywhere =
                    dll["dll"] == "USER32.dll" && function["name"] == "wsprintfA";
                auto expected = nlohmann::json::array();
                if (everywhere) expected = {"emulated", "native"};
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

}  // namespace
}  // namespace gaugehost::cli::testing
