// Modules that load but misbehave when run: every command reports the fault in one line and
// exits with status 1, after printing what it could.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

class CliCheckFailure : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = scratchFolder(); }

    // corvan printing "%35d": 35 characters into the host's 32-byte buffer.
    std::string overrunningCorvan() {
        std::vector<std::uint8_t> bytes = readBytes(modulePath("corvan"));
        const std::string format("%.5d\0", 5);
        const auto at = std::search(bytes.begin(), bytes.end(), format.begin(), format.end());
        EXPECT_NE(at, bytes.end());
        if (at != bytes.end()) {
            *(at + 1) = '3';
            *(at + 2) = '5';
        }
        writeBytes(folder_ / "overrun.gau", bytes);
        return (folder_ / "overrun.gau").string();
    }

    // tolvane whose gaugeInstall starts with ud2, an invalid instruction.
    std::string faultingTolvane() {
        const auto document = inspectJson(modulePath("tolvane"));
        const std::uint32_t install =
            fieldNamed(recordLabelled(document, "tolvane.header"), "gaugeInstall")["value"];
        const std::size_t offset = fileOffsetOf(document, install);
        std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
        bytes.at(offset) = 0x0F;
        bytes.at(offset + 1) = 0x0B;
        writeBytes(folder_ / "ud2.gau", bytes);
        return (folder_ / "ud2.gau").string();
    }

    std::filesystem::path folder_;
};

TEST_F(CliCheckFailure, ATextPastTheHostsBufferFailsEveryCommand) {
    const std::string module = overrunningCorvan();
    const std::string message =
        "gaugehost: overrun.gau: the text routine wrote outside the host's 32-byte text buffer";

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
    EXPECT_EQ(lines(play.out).size(), 2u) << play.out;  // the header and the frame that failed

    const ToolRun inspect = runTool({"inspect", module});
    EXPECT_EQ(inspect.status, 1);
    EXPECT_EQ(inspect.err, "gaugehost: overrun.gau: 1 finding\n");
    EXPECT_TRUE(inspect.out.ends_with(
        "findings: 1\n  gauge 'corvan' text routine: wrote outside the host's text buffer\n"))
        << inspect.out;
}

TEST_F(CliCheckFailure, ARoutineThatFaultsFailsEveryCommand) {
    const std::string module = faultingTolvane();
    for (const char* command : {"run", "play"}) {
        const ToolRun run = runTool({command, module});
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_TRUE(run.err.starts_with("gaugehost: ud2.gau: gaugeInstall: invalid instruction"))
            << run.err;
        EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
    }
    const ToolRun inspect = runTool({"inspect", module});
    EXPECT_EQ(inspect.status, 1);
    EXPECT_NE(inspect.out.find("\n  gauge 'tolvane' gaugeInstall: ud2.gau: gaugeInstall: invalid "
                               "instruction"),
              std::string::npos)
        << inspect.out;
    // The records are still shown.
    EXPECT_NE(inspect.out.find("\nTextElement tolvane.text at 0x"), std::string::npos);
}

}  // namespace
}  // namespace gaugehost::cli::testing
