// Modules that load but misbehave when run: every command reports the fault in one line and
// exits with status 1, after printing what it could.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

class CliCheckFailure : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = scratchFolder(); }

    // `bytes` written into the test's folder as `name`.
    std::string written(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        writeBytes(folder_ / name, bytes);
        return (folder_ / name).string();
    }

    std::filesystem::path folder_;
};

TEST_F(CliCheckFailure, ATextPastTheHostsBufferFailsEveryCommand) {
    // 35 characters, and 999 that break the host's records behind the buffer: either way the
    // overrun is what is reported, not what it breaks later.
    for (const std::string& format : {std::string("%35d"), std::string("%999d")}) {
        SCOPED_TRACE(format);
        const std::string module =
            written("overrun" + std::to_string(format.size()) + ".gau", corvanPrinting(format));
        const std::string message =
            "gaugehost: " + module +
            ": the text routine wrote outside the host's 32-byte text buffer";

        const ToolRun run = runTool({"run", module, "--var", "73=150"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, message + "\n");
        EXPECT_NE(run.out.find("text       \"      "), std::string::npos) << run.out;

        const auto png = folder_ / "overrun.png";
        const ToolRun render = runTool({"render", module, "-o", png.string()});
        EXPECT_EQ(render.status, 1);
        EXPECT_EQ(render.err, message + "\n");
        EXPECT_FALSE(std::filesystem::exists(png));

        const ToolRun play = runTool({"play", module});
        EXPECT_EQ(play.status, 1);
        EXPECT_EQ(play.err, message + " in frame 1500ft\n");
        EXPECT_EQ(lines(play.out).size(), 2u) << play.out;  // the header and the failed frame

        const ToolRun inspect = runTool({"inspect", module, "-q"});
        EXPECT_EQ(inspect.status, 1);
        EXPECT_NE(inspect.out.find("\n  text routine of gauge 'corvan': wrote outside the host's "
                                   "32-byte text buffer [text-overrun]\n"),
                  std::string::npos)
            << inspect.out;
    }
}

TEST_F(CliCheckFailure, ARoutineThatFaultsFailsEveryCommand) {
    // ud2 at the start of each gauge routine that inspect, run and play call.
    for (const std::string routine : {"gaugeQuery", "gaugeInstall", "gaugeInitialize",
                                      "gaugeUpdate", "gaugeGenerate", "gaugeDraw"}) {
        SCOPED_TRACE(routine);
        const std::string module =
            written("ud2-" + routine + ".gau", withRoutineCode("tolvane", routine, kUd2));
        for (const char* command : {"run", "play"}) {
            const ToolRun run = runTool({command, module});
            EXPECT_EQ(run.status, 1) << command;
            EXPECT_TRUE(run.err.starts_with("gaugehost: " + module + ": " + routine +
                                            ": invalid instruction"))
                << run.err;
            EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
        }
        // The finding and the routine's outcome name the routine once, the module not at all:
        // the listing is the module's.
        const ToolRun inspect = runTool({"inspect", module});
        EXPECT_EQ(inspect.status, 1) << inspect.out;
        EXPECT_TRUE(std::regex_search(
            inspect.out,
            std::regex(
                "\n  " + routine +
                R"(\([0-9a-fx]*\) of gauge 'tolvane': invalid instruction at eip 0x[0-9a-f]{8} \[routine-fault\]\n)")))
            << inspect.out;
        EXPECT_TRUE(std::regex_search(
            inspect.out,
            std::regex(
                "\n  " + routine +
                R"(\([0-9a-fx]*\) of gauge 'tolvane' +faulted: invalid instruction at eip 0x[0-9a-f]{8}\n)")))
            << inspect.out;
        EXPECT_NE(inspect.out.find("[routine-fault]"), std::string::npos);
        // The records are still shown, and the routines after it still run.
        EXPECT_NE(inspect.out.find("\nTextElement tolvane.text at 0x"), std::string::npos);
        EXPECT_TRUE(std::regex_search(inspect.out, std::regex(R"(\n  moduleStop\(\) +ran\n)")))
            << inspect.out;
    }
}

TEST_F(CliCheckFailure, AnEntryRoutineThatLoopsFailsEveryCommandAndInspectStillLists) {
    const auto document = inspectJson(modulePath("tolvane"));
    const std::uint32_t entry = document["file"]["imageBase"].get<std::uint32_t>() +
                                document["file"]["entryPoint"].get<std::uint32_t>();
    const std::size_t offset = fileOffsetOf(document, entry);
    std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
    bytes.at(offset) = 0xEB;  // jmp $
    bytes.at(offset + 1) = 0xFE;
    writeBytes(folder_ / "loop.gau", bytes);
    const std::string module = (folder_ / "loop.gau").string();

    for (const char* command : {"run", "play"}) {
        const ToolRun run = runTool({command, module});
        EXPECT_EQ(run.status, 1) << command << run.err;
        EXPECT_NE(run.err.find(module + ": entry routine: instruction budget"), std::string::npos)
            << run.err;
    }
    const ToolRun inspect = runTool({"inspect", module});
    EXPECT_EQ(inspect.status, 1);
    for (const char* part : {"\nsections\n", "\nexports of ", "\nrecords\n",
                             "\n  entry routine(process attach)", "faulted: instruction budget"}) {
        EXPECT_NE(inspect.out.find(part), std::string::npos) << part << "\n" << inspect.out;
    }
}

TEST_F(CliCheckFailure, InspectListsAModuleItCannotLoadAndNamesWhatItDidNotRun) {
    // An import the host does not provide: listed, every routine named as not run.
    std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
    const std::string name = "wsprintfA";
    const auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    at[8] = 'W';  // wsprintfW
    writeBytes(folder_ / "wide.gau", bytes);
    const ToolRun inspect = runTool({"inspect", (folder_ / "wide.gau").string()});
    EXPECT_EQ(inspect.status, 1);
    EXPECT_NE(inspect.out.find("USER32.dll!wsprintfW"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("\nTextElement tolvane.text at 0x"), std::string::npos);
    EXPECT_NE(inspect.out.find("not run: the module cannot be loaded"), std::string::npos);
    EXPECT_NE(inspect.out.find("imports USER32.dll!wsprintfW, which this host does not provide "
                               "[not-loadable]"),
              std::string::npos)
        << inspect.out;
}

}  // namespace
}  // namespace gaugehost::cli::testing
