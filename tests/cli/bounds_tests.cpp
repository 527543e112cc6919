// gaugehost where what it is given would make it wait or allocate without end: a runner that
// is no gauge runner, and a gauge too large to draw at the scale asked. Each ends at once with
// one line naming the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "catalog/gauge_test_params.h"
#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

std::filesystem::path script(const std::filesystem::path& path, const std::string& text) {
    writeText(path, "#!/bin/sh\n" + text + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// What the program does depends on the path: on the processor it runs confined (a script's
// interpreter is no file it may read), under QEMU it is no i386 program. Either way the host
// names it at once, and blames no module.
TEST(CliRun, ARunnerThatIsNoGaugeRunnerIsNamedAtOnce) {
    const auto folder = scratchFolder();
    const std::filesystem::path runners[] = {
        "/bin/true",
        script(folder / "chatty.sh", "echo 'this is no runner'"),
        // A whole frame, but a callDone.
        script(folder / "rude.sh", R"(printf '\005\000\000\000\007abcd')"),
    };
    for (const auto& runner : runners) {
        SCOPED_TRACE(runner);
        ::setenv("GAUGEHOST_RUNNER", runner.c_str(), 1);
        const auto started = std::chrono::steady_clock::now();
        const ToolRun run = runTool({"run", modulePath("tolvane").string(), "--engine", "native"});
        const auto took = std::chrono::steady_clock::now() - started;
        ::unsetenv("GAUGEHOST_RUNNER");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(
            std::regex_match(run.err, std::regex("gaugehost: " + modulePath("tolvane").string() +
                                                 ": native engine: " + runner.string() +
                                                 " is not a working gauge runner \\([^\n]+\\)\n")))
            << run.err;
        // Not waited for: far less than the 20 s a runner has to say hello (a loaded machine
        // may take a few seconds to start QEMU at all).
        EXPECT_LT(took, std::chrono::seconds(10));
    }
}

// tolvane whose bitmap says it is 4096 x 4096: sized by its header, refused before it is made.
TEST(CliRender, AGaugeTooLargeForTheScaleIsRefusedBeforeItIsDrawn) {
    const catalog::Gauge& tolvane = catalog::gauge("tolvane");
    REQUIRE_EXPECTATION(tolvane, bitmap);
    const auto folder = scratchFolder();
    const auto module = folder / "huge.gau";
    writeBytes(module, withBitmapSize("tolvane", {tolvane.bitmap->width, tolvane.bitmap->height},
                                      4096, 4096));
    const auto png = folder / "huge.png";
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"render", module.string(), "-o", png.string(), "--scale", "16"},
         png.string() + ": the gauge 'tolvane' of " + module.string() +
             " (4096 x 4096) at scale 16 would have 4294967296 pixels, over the limit of "
             "67108864; use a smaller --scale"},
        // Eleven frames side by side, two pixels apart.
        {{"play", module.string(), "-o", png.string()},
         png.string() +
             ": a strip of 11 frames at scale 1 would have 184631296 pixels, over the limit of "
             "67108864; play fewer frames or a smaller --scale"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "gaugehost: " + c.error + "\n");
        EXPECT_FALSE(std::filesystem::exists(png));
    }
}

}  // namespace
}  // namespace gaugehost::cli::testing
