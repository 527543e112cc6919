// What a gauge author checks in CI: golden files made from the shipped module — a scenario with
// the texts it showed (play --csv) and the picture it drew (play -o) — catch a module that shows
// the wrong thing though it faults nowhere: a format with another width, a factor cut short, a
// colour one step off.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

// `value` scaled by 2^scale as the x87's 80-bit extended format holds it, low byte first.
std::vector<std::uint8_t> extended(double value, int scale) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023 + scale + 16383;
    const std::uint64_t mantissa = ((bits & ((1ULL << 52) - 1)) | (1ULL << 52)) << 11;
    std::vector<std::uint8_t> out(10);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(mantissa >> (8 * i));
    out[8] = static_cast<std::uint8_t>(exponent);
    out[9] = static_cast<std::uint8_t>(exponent >> 8);
    return out;
}

// corvan.gau converting to feet by 3.28 instead of 3.28084: its factor is the 80-bit constant
// 3.28084 x 2^-15360 (scaled so that a subnormal product is rounded once).
std::vector<std::uint8_t> corvanWithFactor328() {
    std::vector<std::uint8_t> bytes = readBytes(modulePath("corvan"));
    const auto from = extended(3.28084, -15360);
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    EXPECT_NE(at, bytes.end()) << "corvan has no factor 3.28084 x 2^-15360";
    if (at != bytes.end()) std::ranges::copy(extended(3.28, -15360), at);
    return bytes;
}

struct Fault {
    std::string name;
    std::string module;  // the shipped module it is a copy of
    std::vector<std::uint8_t> bytes;
    bool showsOtherText;  // else only what it draws differs
};

std::vector<Fault> faults() {
    return {
        {"tolvane-width4", "tolvane", printingWith("tolvane", "%.3d", "%.4d"), true},
        {"corvan-width4", "corvan", printingWith("corvan", "%.5d", "%.4d"), true},
        {"corvan-factor", "corvan", corvanWithFactor328(), true},
        {"tolvane-colour", "tolvane", withTextColor("tolvane", 0x00FEFF00), false},
        {"corvan-colour", "corvan", withTextColor("corvan", 0x0000FE00), false},
    };
}

TEST(CliGoldenFiles, CatchAModuleThatShowsTheWrongThing) {
    const auto folder = scratchFolder();
    for (const Fault& fault : faults()) {
        SCOPED_TRACE(fault.name);
        // The golden files, from the shipped module's built-in scenario.
        const auto scenario = folder / (fault.module + "-golden.csv");
        const auto picture = folder / (fault.module + "-golden.png");
        const ToolRun made =
            runTool({"play", modulePath(fault.module).string(), "--csv"}, stdoutTo(scenario));
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(
            runTool({"play", modulePath(fault.module).string(), "-o", picture.string()}).status, 0);
        // The shipped module passes both.
        const ToolRun shipped = runTool({"play", modulePath(fault.module).string(),
                                         scenario.string(), "--expect", picture.string()});
        EXPECT_EQ(shipped.status, 0) << shipped.err;

        const auto module = folder / (fault.name + ".gau");
        writeBytes(module, fault.bytes);
        const ToolRun texts = runTool({"play", module.string(), scenario.string()});
        if (fault.showsOtherText) {
            EXPECT_EQ(texts.status, 1) << texts.out;
            EXPECT_TRUE(std::regex_search(texts.err, std::regex("frames? shows? other text than "
                                                                "expected")))
                << texts.err;
        } else {
            EXPECT_EQ(texts.status, 0) << "its texts are right: only its picture shows the fault";
        }
        const ToolRun drawn =
            runTool({"play", module.string(), "--expect", picture.string(), "--max-diff-pixels",
                     "10", "--diff", (folder / (fault.name + "-diff.png")).string()});
        EXPECT_EQ(drawn.status, 1) << drawn.out;
        EXPECT_NE(drawn.err.find("pixels differ, over --max-diff-pixels 10, the first at ("),
                  std::string::npos)
            << drawn.err;
        EXPECT_TRUE(std::filesystem::exists(folder / (fault.name + "-diff.png")));
    }
}

}  // namespace
}  // namespace gaugehost::cli::testing
