// The catalog the module suites run over: every gauge folder is found, built and read; an
// expectations.json with a mistake in it is a problem that names the mistake, and one that
// leaves out an expectation without waiving it fails the tests that need it, never a check that
// silently does not run.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "module_files.h"
#include "scratch_folder.h"

namespace {

TEST(GaugeCatalog, FindsEveryGaugeFolderReadsItsExpectationsAndTheBuildMadeItsModule) {
    // An empty catalog would let the loop below pass without checking anything.
    ASSERT_FALSE(catalog::gauges().empty());
    for (const catalog::Gauge& gauge : catalog::gauges()) {
        SCOPED_TRACE(gauge.name);
        // An empty problem string means expectations.json was read without a mistake.
        EXPECT_EQ(gauge.problem, "");
        EXPECT_TRUE(std::filesystem::exists(gauge.folder / "gauge.cmake"));
        // The module is looked for as GAUGE_DIST_DIR/<name>.gau.
        EXPECT_TRUE(std::filesystem::exists(modules::distFile(gauge.name)));
        // A reference_model.h is registered by the source the build generates for it.
        EXPECT_EQ(gauge.gives("referenceModel"),
                  std::filesystem::exists(gauge.folder / "reference_model.h"));
    }
}

class GaugeFolder : public testing::TestWithParam<std::string> {};

// Runs once per gauge folder, so a gauge with an unreadable file or an unaccounted key fails under
// its own name.
TEST_P(GaugeFolder, GivesOrWaivesEveryExpectation) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    ASSERT_EQ(gauge.problem, "");
    std::string missing;
    // Missing keys are joined with leading spaces so that one message lists them all. An empty
    // string means none are missing.
    for (const std::string& key : gauge.missing()) missing += " " + key;
    EXPECT_EQ(missing, "") << gauge.name << " neither gives nor waives these";
    // Giving a key and also waiving it is treated as a mistake.
    for (const auto& [key, reason] : gauge.waivers) {
        EXPECT_FALSE(gauge.gives(key)) << gauge.name << " waives " << key << ", which it gives";
    }
}

INSTANTIATE_TEST_SUITE_P(Gauges, GaugeFolder, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

class ExpectationsFile : public testing::Test {
  protected:
    // The folder's last component is "sample", which becomes the gauge name in the tests below.
    const std::filesystem::path folder = testsupport::testScratchFolder() / "sample";

    catalog::Gauge read(const std::string& json) {
        std::filesystem::create_directories(folder);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before readGauge opens it. Each call overwrites the previous text, so later
        // reads in a test see only their own JSON.
        std::ofstream(folder / "expectations.json") << json;
        return catalog::readGauge(folder);
    }
};

TEST_F(ExpectationsFile, AbsentGivesAGaugeWithNoProblemMissingEveryExpectation) {
    std::filesystem::create_directories(folder);
    const catalog::Gauge gauge = catalog::readGauge(folder);
    EXPECT_EQ(gauge.name, "sample");
    EXPECT_EQ(gauge.problem, "");
    // An absent file gives no expectation sections at all.
    EXPECT_FALSE(gauge.bitmap || gauge.records || gauge.routines || gauge.text ||
                 gauge.differential || gauge.bench || gauge.versionStrings);
    // missing() lists the absent keys in kExpectationKeys order, here every one of them.
    EXPECT_EQ(gauge.missing(), std::vector<std::string>(std::begin(catalog::kExpectationKeys),
                                                        std::end(catalog::kExpectationKeys)));
}

// What a test that needs an expectation does with a folder: the messages it fails or skips with.
std::vector<std::string> requiring(const catalog::Gauge& gauge, testing::TestPartResult::Type type,
                                   void (*test)(const catalog::Gauge&)) {
    // Collects the results that the required-expectation check reports, instead of letting them
    // count against this test.
    testing::TestPartResultArray results;
    {
        // The reporter intercepts only inside this block. The EXPECT_EQ below therefore runs after
        // interception ends and is reported normally.
        testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // The check runs in a function of its own, so a fatal failure or skip ends that function
        // and not the caller.
        test(gauge);
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) {
        // Each captured result must be of the expected kind, so a skip where a failure is wanted,
        // or the reverse, is caught.
        EXPECT_EQ(results.GetTestPartResult(i).type(), type);
        messages.emplace_back(results.GetTestPartResult(i).message());
    }
    return messages;
}

void needsBench(const catalog::Gauge& gauge) {
    REQUIRE_EXPECTATION(gauge, bench);
}

void needsReferenceModel(const catalog::Gauge& gauge) {
    REQUIRE_REFERENCE_MODEL(gauge);
}

TEST_F(ExpectationsFile, AMissingExpectationFailsNamingItUnlessWaivedWithAReason) {
    using Type = testing::TestPartResult::Type;
    // "{}" gives nothing and waives nothing, so needing bench fails fatally. The message names the
    // key and how to waive it.
    const catalog::Gauge bare = read("{}");
    EXPECT_EQ(requiring(bare, Type::kFatalFailure, needsBench),
              std::vector<std::string>{"Failed\nsample: its folder gives no bench, nor waives "
                                       "it with a reason (\"waived\" in expectations.json)"});

    // Gives records and waives bench and referenceModel, each with a reason that the skip message
    // repeats.
    const catalog::Gauge waived = read(R"({
        "records": {"sources": [86, 0, 0], "boxSize": [1, 1], "textColor": 0, "charCount": 3},
        "waived": {"bench": "no rates measured yet", "referenceModel": "computed elsewhere"}})");
    // The skip checks only mean something for a file that was read without a problem.
    ASSERT_EQ(waived.problem, "");
    EXPECT_EQ(requiring(waived, Type::kSkip, needsBench),
              std::vector<std::string>{"sample: bench waived: no rates measured yet"});
    EXPECT_EQ(requiring(waived, Type::kSkip, needsReferenceModel),
              std::vector<std::string>{"sample: referenceModel waived: computed elsewhere"});
    // The remaining keys are the expectation keys in their fixed order, minus records (given) and
    // the two waived keys.
    EXPECT_EQ(waived.missing(), (std::vector<std::string>{"bitmap", "versionStrings", "routines",
                                                          "text", "differential", "scenario"}));

    // A file that cannot be read fails every test that needs any of it, waived or not.
    const catalog::Gauge broken = read(R"({"waived": {"bench": "later"}, "bitmapp": {}})");
    EXPECT_EQ(requiring(broken, Type::kFatalFailure, needsBench).size(), 1u);
}

TEST_F(ExpectationsFile, AMistakeIsAProblemNamingWhereItIs) {
    // A shared text prefix that leaves the object open. Each case below appends its cases array
    // and the closing braces.
    const std::string text =
        R"("text": {"routine": "r", "returnsArgument": true, "services": [], )";
    const struct {
        std::string json, problem;
    } cases[] = {
        {R"({"bitmapp": {}})", "bitmapp: is not a key this object has"},
        {R"({"bitmap": {"width": 1, "height": 1, "fillIndex": 256, "fillColour": 0}})",
         "bitmap.fillIndex: is out of range"},
        {R"({"bitmap": {"width": 1, "height": 1, "bytes": 1, "fillIndex": 0, "fillColour": 0}})",
         "bitmap.bytes: is not a key this object has"},
        {R"({"waived": {"bitmapp": "typo"}})",
         "waived.bitmapp: is not an expectation a gauge folder gives"},
        {R"({"waived": {"bench": ""}})", "waived.bench: says not why it is waived"},
        {R"({"waived": {"bench": true}})", "waived.bench: is not a string"},
        {R"({"records": {"sources": [86, 0], "boxSize": [1, 1], "textColor": 0, "charCount": 3}})",
         "records.sources: does not hold 3 numbers"},
        {R"({"records": {"sources": [86, 0, 0], "boxSize": [1, 1], "textColor": "0xFFFFFFFFF",
                         "charCount": 3}})",
         "records.textColor: '0xFFFFFFFFF' is not a hex number"},
        {"{" + text + R"("cases": [{"argument": "0x7ff000000000123", "text": "000"}]}})",
         "text.cases[0].argument: '0x7ff000000000123' is not nan, -nan, inf, -inf or 0x and 16"},
        {"{" + text + R"("cases": [{"argument": 1}]}})", "text.cases[0].text: is missing"},
        {"{" + text + R"("cases": [{"variables": {"x": 1}, "text": "0"}]}})",
         "text.cases[0].variables.x: is not a variable number"},
        {R"({"text": {"routine": "r", "returnsArgument": "yes", "services": [], "cases": []}})",
         "text.returnsArgument: is not true or false"},
        {R"({"routines": {"gaugeQuery": []}})", "routines.gaugeInstall: is missing"},
        {R"({"routines": {"gaugeQuery": [{"slot": 24, "arguments": ["roots"]}]}})",
         "routines.gaugeQuery[0].arguments[0]: 'roots' is not root, value, header, mouseAreas or "
         "imageInfoPlus4"},
        {R"({"differential": {"seed": 1, "soakSeed": 2, "variables": [{"id": 2, "kind": "x"}]}})",
         "differential.variables[0].kind: 'x' is not value, elevation256 or selector"},
        {R"({"bench": {"routines": {"gaugeDraw": {"fewest": 4, "why": "w"}}}})",
         "bench.routines.gaugeDraw.note: is missing: it says why there is no goal"},
        {R"({"bitmap": )", "parse error"},
    };
    // Each problem only has to contain the expected text, so the reader may add more around it,
    // such as a parser's position.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const catalog::Gauge gauge = read(c.json);
        EXPECT_NE(gauge.problem.find(c.problem), std::string::npos) << gauge.problem;
        // A file with any problem yields no sections, even when its other parts would have parsed.
        EXPECT_FALSE(gauge.bitmap || gauge.records || gauge.routines || gauge.text ||
                     gauge.differential || gauge.bench)
            << "nothing of a file with a problem is used";
    }
}

// Numbers must come through bit for bit, including NaN payloads, signed zero, subnormals and full
// 32-bit words.
TEST_F(ExpectationsFile, ReadsDoublesAndWordsExactly) {
    const catalog::Gauge gauge = read(R"({
        "text": {"routine": "r", "returnsArgument": false, "services": [], "cases": [
            {"argument": "-nan", "text": "a"},
            {"argument": "0x7ff0000000001234", "text": "b"},
            {"argument": -0.0, "variables": {"2": 5e-324, "335": "-inf"}, "text": "c",
             "result": 2147483647.9}]},
        "records": {"sources": [73, 335, 0], "boxSize": [56, 20], "textColor": "0x0000FF00",
                    "charCount": 5, "mouseAreas": {"symbol": "m", "areas": [
                        {"areaKind": 1, "box": [0, 0, 50, 20], "cursorId": -1, "helpId": "0xA101"}]}}
    })");
    ASSERT_EQ(gauge.problem, "");
    ASSERT_TRUE(gauge.text);
    const auto& cases = gauge.text->cases;
    ASSERT_EQ(cases.size(), 3u);
    // "-nan" reads as the sign bit together with the quiet-NaN bit.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*cases[0].argument), 0xFFF8000000000000u);
    // A hex argument keeps a signalling NaN's exact bits, payload included.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*cases[1].argument), 0x7FF0000000001234u);
    // A JSON -0.0 keeps its sign bit.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*cases[2].argument), 0x8000000000000000u);
    // 5e-324 is the smallest subnormal, whose bit pattern is 1.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(cases[2].variables.at(2)), 1u);
    // Variable keys are numbers written as strings, and a value may be a string such as "-inf".
    EXPECT_EQ(cases[2].variables.at(335), -INFINITY);
    // The result stays a double with its fraction, not a 32-bit integer.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*cases[2].result), 0x41DFFFFFFFF9999Au);
    // A case without "result" leaves the optional empty.
    EXPECT_FALSE(cases[0].result);
    ASSERT_TRUE(gauge.records);
    EXPECT_EQ(gauge.records->textColor, 0x0000FF00u);
    ASSERT_EQ(gauge.records->mouseAreas.size(), 1u);
    // cursorId is signed, so -1 survives.
    EXPECT_EQ(gauge.records->mouseAreas[0].cursorId, -1);
    EXPECT_EQ(gauge.records->mouseAreas[0].helpId, 0xA101u);
    // A records section with no failure rules reads as an empty list.
    EXPECT_TRUE(gauge.records->failureRules.empty());
}

}  // namespace
