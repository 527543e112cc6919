// Every input kept under inputs/<harness>/ replayed through the harness that found it, and the
// shipped modules through every harness: each must come back without a broken invariant (and,
// run under the sanitizers by ./fuzz.sh, without a crash).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "catalog/gauge_catalog.h"
#include "harnesses.h"
#include "record_seed.h"

namespace {

namespace fs = std::filesystem;
using gaugehost::fuzz::Violations;
using Harness = Violations (*)(std::span<const std::uint8_t>);

// Maps each harness to its entry point; the key is both the folder under FUZZ_INPUTS_DIR that
// keeps that harness's inputs and the prefix of each replay test's name.
const std::map<std::string, Harness> kHarnesses = {
    {"pe_reader", gaugehost::fuzz::fuzzPeReader},
    {"record_reader", gaugehost::fuzz::fuzzRecordReader},
    {"module_host", gaugehost::fuzz::fuzzModuleHost},
};

// Reads the whole file as bytes; a missing or unreadable file gives an empty vector, which every
// caller asserts against.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Puts each violation on its own indented line after a newline, so no violations give the empty
// string that the Seeds test compares with.
std::string describe(const Violations& violations) {
    std::string out;
    for (const std::string& violation : violations) out += "\n  " + violation;
    return out;
}

struct KeptInput {
    std::string harness;
    fs::path path;
};

void PrintTo(const KeptInput& input, std::ostream* out) {
    *out << input.harness << "/" << input.path.filename().string();
}

// Harnesses without a folder are skipped, and only regular files count; sorting by full path fixes
// the test order whatever order the directory iteration gives.
std::vector<KeptInput> keptInputs() {
    std::vector<KeptInput> inputs;
    for (const auto& [harness, run] : kHarnesses) {
        const fs::path folder = fs::path(FUZZ_INPUTS_DIR) / harness;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) inputs.push_back({harness, entry.path()});
        }
    }
    std::ranges::sort(inputs, {}, [](const KeptInput& input) { return input.path; });
    return inputs;
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_':
// harness pe_reader with file crash-1a.bin gives pe_reader_crash_1a_bin.
std::string testName(const testing::TestParamInfo<KeptInput>& info) {
    std::string name = info.param.harness + "_" + info.param.path.filename().string();
    std::ranges::replace_if(
        name, [](unsigned char c) { return !std::isalnum(c); }, '_');
    return name;
}

class Replay : public testing::TestWithParam<KeptInput> {};

TEST_P(Replay, KeptInputComesBackClean) {
    const std::vector<std::uint8_t> bytes = readFile(GetParam().path);
    ASSERT_FALSE(bytes.empty()) << GetParam().path;
    // at() finds the harness because keptInputs only yields harness names taken from kHarnesses.
    const Violations violations = kHarnesses.at(GetParam().harness)(bytes);
    EXPECT_TRUE(violations.empty()) << describe(violations);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Replay, testing::ValuesIn(keptInputs()), testName);
// With no kept inputs the parameter list is empty, and this stops GoogleTest from reporting the
// uninstantiated suite as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Replay);

// The seeds every fuzzing run starts from: a harness that flags them is itself broken.
TEST(Seeds, ShippedModulesPassEveryHarness) {
    // Without this an empty catalog would let the loop below pass having checked nothing.
    ASSERT_FALSE(catalog::gaugeNames().empty());
    for (const std::string& name : catalog::gaugeNames()) {
        SCOPED_TRACE(name);
        const fs::path module = fs::path(GAUGE_DIST_DIR) / (name + ".gau");
        const std::vector<std::uint8_t> bytes = readFile(module);
        ASSERT_FALSE(bytes.empty()) << module;
        EXPECT_EQ(describe(gaugehost::fuzz::fuzzPeReader(bytes)), "");
        EXPECT_EQ(describe(gaugehost::fuzz::fuzzModuleHost(bytes)), "");
        // The record reader harness is fed a seed built from the module, not the module's raw
        // bytes.
        auto seed = gaugehost::fuzz::makeRecordSeed(module);
        ASSERT_TRUE(seed) << seed.error().message;
        EXPECT_EQ(describe(gaugehost::fuzz::fuzzRecordReader(*seed)), "");
    }
}

}  // namespace
