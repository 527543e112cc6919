// The Windows engine on the shipped modules: Wine's loader maps each where the host places it,
// byte for byte; every call the host makes answers as on the emulated host; the text is what
// USER32's wsprintfA makes of the reference model's number; and USER32's formatter differs from
// the host's own only where the table below says.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <regex>
#include <tuple>

#include "common/hex.h"
#include "contract/wsprintf.h"
#include "host_fixture.h"
#include "panel/host_calls.h"
#include "windows/windows_module.h"

namespace {

using namespace hosttest;
using gaugehost::contract::FormatRequest;
using gaugehost::windows::WindowsModule;

class WindowsEngine : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { SKIP_WITHOUT(Engine::windows); }
};

// The module loaded on the Windows engine must sit at the image base its own PE header asks for,
// report no loader differences, name its engine in the form the regex below requires, and report a
// confinement that mentions namespaces.
TEST_P(WindowsEngine, TheLoaderMapsTheImageAsTheHostPlacesIt) {
    auto module = loadOn(Engine::windows, GetParam());
    ASSERT_TRUE(module);
    auto image = gaugehost::pe::Image::load(distFile(GetParam()));
    ASSERT_TRUE(image);
    EXPECT_EQ(module->base(), image->optionalHeader().imageBase);
    EXPECT_EQ(module->loaderDifferences(), std::vector<std::string>{});
    // The name must be a Wine version followed either by a qemu-i386 version or by "on this
    // processor"; the streamed name shows on failure.
    EXPECT_TRUE(std::regex_match(
        module->engineName(),
        std::regex(R"(Wine \d+\.\d+\S* (under qemu-i386 \d+\.\d+|on this processor))")))
        << module->engineName();
    EXPECT_NE(module->confinement().find("namespaces"), std::string::npos) << module->confinement();
}

// What a call leaves that every engine reports alike.
auto answer(const gaugehost::contract::CallResult& result,
            const std::vector<gaugehost::contract::ServiceCall>& services) {
    // Each service call becomes a tuple of table, slot, arguments and returned value, so two
    // answers compare their calls in order, field by field.
    std::vector<std::tuple<std::uint32_t, std::uint32_t, std::vector<std::uint32_t>, std::uint32_t>>
        calls;
    for (const auto& call : services) {
        calls.emplace_back(call.table, call.slot, call.arguments, call.returned);
    }
    // eax, the argument bytes removed, the x87 control, status and tag words, and the service
    // calls form one tuple, so a single EXPECT_EQ covers them all.
    return std::tuple{result.eax,        result.argumentBytesRemoved,
                      result.fpuControl, result.fpuStatus,
                      result.fpuTag,     calls};
}

TEST_P(WindowsEngine, EveryCallOfAModulesLifeAnswersAsOnTheEmulatedHost) {
    // Both engines load the same gauge and get the same variables and service result before any
    // call, so a difference in answers comes from the engine and not from the inputs.
    auto emulated = loadOn(Engine::emulated, GetParam());
    auto windows = loadOn(Engine::windows, GetParam());
    ASSERT_TRUE(emulated && windows);
    for (ModuleHost* module : {emulated.get(), windows.get()}) {
        module->variables() = {{86, 42.9}, {73, 120.5}, {2, 12800}, {335, 0}};
        module->setServiceResult(25, 0x1234);
    }
    // The list of host calls for a module's life is built once, from the Windows module's base and
    // its gauge count at load, and the same list is made on both engines.
    const auto calls = gaugehost::panel::moduleLife(
        windows->base(), static_cast<unsigned>(windows->recordsAtLoad().gauges.size()));
    for (const gaugehost::panel::HostCall& call : calls) {
        // HostCall::kind is traced as a number so a failure shows which call of the life it was.
        SCOPED_TRACE(static_cast<int>(call.kind));
        auto onEmulated = gaugehost::panel::makeHostCall(*emulated, call);
        auto onWindows = gaugehost::panel::makeHostCall(*windows, call);
        ASSERT_TRUE(onEmulated.result) << onEmulated.result.error().message;
        ASSERT_TRUE(onWindows.result) << onWindows.result.error().message;
        // takeServiceCalls empties each engine's log, so each comparison sees only the services
        // called during this one host call.
        EXPECT_EQ(answer(*onEmulated.result, emulated->takeServiceCalls()),
                  answer(*onWindows.result, windows->takeServiceCalls()));
        // Only text calls carry text; when the emulated one does, the Windows one must too, with
        // the same buffer region and raw result.
        if (onEmulated.text) {
            ASSERT_TRUE(onWindows.text);
            EXPECT_EQ(onEmulated.text->bufferRegion, onWindows.text->bufferRegion);
            EXPECT_EQ(onEmulated.text->resultRaw, onWindows.text->resultRaw);
        }
    }
}

// For each text case the Windows text must equal USER32's formatting of the reference model's
// result as a whole number, with the records' charCount as precision.
TEST_P(WindowsEngine, TheTextIsUser32sFormattingOfTheModelsNumber) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    REQUIRE_EXPECTATION(gauge, text);
    REQUIRE_REFERENCE_MODEL(gauge);
    const catalog::ReferenceModel model = gauge.referenceModel();
    auto loaded = loadOn(Engine::windows, GetParam());
    ASSERT_TRUE(loaded);
    auto& windows = dynamic_cast<WindowsModule&>(*loaded);
    // A charCount of 3 gives "%.3d".
    const std::string format = "%." + std::to_string(gauge.records->charCount) + "d";
    int formatterDifferences = 0;
    for (const catalog::TextCase& textCase : gauge.text->cases) {
        SCOPED_TRACE(textCase.why + " (" + textCase.text + ")");
        windows.variables() = textCase.variables;
        auto text = windows.callText({.argument = textCase.argument});
        ASSERT_TRUE(text) << text.error().message;
        // Where the case gives no argument, the argument the call reports having used is the one
        // fed to the model.
        const double argument = textCase.argument.value_or(text->argument);
        const auto number = catalog::toWholeNumber(model(textCase.variables, argument).result);
        // The number goes to the formatter as its 32-bit word, so a negative one arrives in two's
        // complement and %d reads it back as negative.
        auto user32 = windows.systemFormat({format, {static_cast<std::uint32_t>(number)}, {}});
        ASSERT_TRUE(user32) << user32.error().message;
        EXPECT_EQ(text->text, user32->text);
        if (user32->text != textCase.text) {
            // USER32 counts the sign within the precision: only a negative number differs.
            EXPECT_LT(number, 0);
            // Such a case is counted, not failed: "%.3d" of -12 gives "-12" from USER32 where the
            // case expects "-012".
            ++formatterDifferences;
        }
    }
    // The count is printed in gtest's own style; it is a report only and never fails the test.
    std::printf("[ NOTE     ] %s: %d of %zu texts differ by USER32's formatting alone\n",
                GetParam().c_str(), formatterDifferences, gauge.text->cases.size());
}

// What a module's code does wrong ends the call with one line naming the module, the routine and
// the exception, as Windows' dispatcher hands it to the runner's frame; the host goes on. Under
// QEMU, whose signal frames do not carry the processor's trap number, Wine names some faults
// otherwise: each misbehaviour says what it is named there too.
TEST_P(WindowsEngine, AnExceptionTheModuleLeavesUnhandledEndsTheCallInOneLine) {
    using Bytes = std::vector<std::uint8_t>;
    // Each row holds the bytes written over the update routine, the text the error must contain,
    // and, where it differs, the text expected when the engine runs under QEMU.
    const struct {
        std::string name;
        Bytes code;                  // written over gaugeUpdate
        std::string message;         // part of the error
        std::string underQemu = {};  // the part under QEMU, where it differs
    } misbehaviours[] = {
        {"illegalInstruction", {0x0F, 0x0B}, "illegal instruction at eip"},  // ud2
        {"wildWrite",
         {0xC7, 0x05, 0xEF, 0xBE, 0xAD, 0xDE, 1, 0, 0, 0, 0xC3},
         "write at 0xdeadbeef (unmapped) from eip",
         "illegal instruction at eip"},
        {"loop", {0xEB, 0xFE}, "within the time budget of 300 ms"},  // jmp $
        {"smashedReturn", concat({{0xC7, 0x04, 0x24}, le32Bytes(0x41414141), {0xC3}}),
         "fetch at 0x41414141", "illegal instruction at eip 0x41414141"},
        {"breakpoint", {0xCC}, "breakpoint at eip"},  // int3
        {"divideByZero",
         {0x31, 0xC9, 0xF7, 0xF1},
         "arithmetic exception EXCEPTION_INT_DIVIDE_BY_ZERO (integer divide by zero)",
         "arithmetic exception EXCEPTION_FLT_INVALID_OPERATION"},
    };
    auto reference = loadOn(Engine::emulated, GetParam());
    ASSERT_TRUE(reference);
    // The emulated load only supplies the update routine's address: entry 3 of the first gauge's
    // routines in the records at load.
    const std::uint32_t update = reference->recordsAtLoad().gauges.at(0).routines[3];
    for (const auto& bad : misbehaviours) {
        SCOPED_TRACE(bad.name);
        gaugehost::panel::RunnerOptions runner = runnerOptions();
        // A 300 ms base with no per-call allowance bounds the loop row, whose expected text quotes
        // that budget; changing one means changing the other.
        runner.budget = {.base = std::chrono::milliseconds(300), .perCall = {}};
        auto module =
            loadImageOn(Engine::windows, withCodeAt(GetParam(), update, bad.code), runner);
        ASSERT_TRUE(module) << module.error().message;
        // The patched image must load and link before its update routine can be called at all.
        ASSERT_TRUE((*module)->link());
        // QEMU is recognised from the engine name, the same name the loader test matches against
        // its regex.
        const bool underQemu = (*module)->engineName().find("qemu") != std::string::npos;
        auto result = (*module)->callGaugeRoutine(gaugehost::panel::GaugeRoutine::update);
        // The misbehaviour must come back as a failed call, not as a crash of the host.
        ASSERT_FALSE(result) << "the call succeeded";
        const std::string& message = result.error().message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        // rfind from position 0 only matches at the start, so the message must begin with the
        // patched module's name and the routine.
        EXPECT_EQ(message.rfind("patched-" + GetParam() + ".gau: gaugeUpdate: ", 0), 0u) << message;
        // The QEMU text is used only where the row gives one; the other rows are named alike on
        // both.
        const std::string& named =
            underQemu && !bad.underQemu.empty() ? bad.underQemu : bad.message;
        EXPECT_NE(message.find(named), std::string::npos) << message;
    }
    // After every misbehaviour, a fresh unpatched load must still run update, showing the host
    // went on.
    auto fresh = loadOn(Engine::windows, GetParam());
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->callGaugeRoutine(gaugehost::panel::GaugeRoutine::update));
}

// The loader's image against the host's placement: what the loader is free to write passes, a
// byte, a page's permissions or another base each make a line.
TEST(WindowsLoader, EachDifferenceFromTheHostsPlacementIsALine) {
    // Only the first gauge's shipped image is used; its header's image base is where the host
    // places it and where the simulated loader reports mapping it.
    auto image = gaugehost::pe::Image::load(distFile(catalog::gaugeNames().front()));
    ASSERT_TRUE(image);
    const std::uint32_t base = image->optionalHeader().imageBase;
    auto placed = gaugehost::panel::placeImage(*image, base);
    ASSERT_TRUE(placed) << placed.error().message;
    // The simulated loader result starts as the host's own bytes and page runs, so the only
    // differences are those written in afterwards.
    gaugehost::contract::LoadedLibrary loaded{.base = base, .image = placed->bytes, .pages = {}};
    for (const auto& run : placed->pages) {
        loaded.pages.push_back({run.address, run.size, static_cast<std::uint8_t>(run.access)});
    }
    // The import words, the entry point and the image base are the loader's.
    for (const std::uint32_t slot : placed->importSlots) {
        // Import slots are addresses, so subtracting the base gives their offset in the image;
        // each gets the same word, which must pass unreported.
        gaugehost::putLe32(loaded.image, slot - base, 0x7B000000);
    }
    const std::uint32_t header = image->optionalHeaderOffset();
    // A zero written at a fixed offset into the optional header is also a change the loader is
    // free to make.
    gaugehost::putLe32(loaded.image, header + 16, 0);
    const auto differences = [&] {
        return gaugehost::windows::mappingDifferences(*image, *placed, base, loaded);
    };
    // With only loader-owned words changed, no line is reported.
    EXPECT_EQ(differences(), std::vector<std::string>{});

    // One flipped byte and the last page's access set to 0 must give exactly two lines, the byte
    // first, then the page, whose access 0 prints as --- against the host's r--.
    loaded.image[0x1000] ^= 0xFF;  // the first byte of the first section
    loaded.pages.back().access = 0;
    const auto found = differences();
    ASSERT_EQ(found.size(), 2u) << testing::PrintToString(found);
    EXPECT_EQ(found[0], "the loader's image differs from the host's in 1 byte, the first at " +
                            gaugehost::hex(base + 0x1000));
    EXPECT_TRUE(found[1].starts_with("the loader gave the page at ")) << found[1];
    EXPECT_TRUE(found[1].ends_with(" --- where the host gives it r--")) << found[1];

    // Asking about another base, with the reported base unchanged, makes the first line name both
    // bases.
    EXPECT_EQ(
        gaugehost::windows::mappingDifferences(*image, *placed, base + 0x10000, loaded).front(),
        "the loader mapped the image at " + gaugehost::hex(base) +
            ", where the host places it at " + gaugehost::hex(base + 0x10000));
}

// Each gauge name becomes a test name through catalog::testName.
INSTANTIATE_TEST_SUITE_P(Gauges, WindowsEngine, testing::ValuesIn(catalog::gaugeNames()),
                         [](const auto& info) { return catalog::testName(info.param); });

// The formats the modules and the host's own formatter tests use, with arguments across the
// 32-bit edges; strings by the index of the argument that points at them.
struct FormatCase {
    std::string format;
    std::vector<std::uint32_t> arguments;
    // Pairs of argument index and the text that argument points at; a case with none passes no
    // strings.
    std::vector<std::pair<std::uint32_t, std::string>> strings = {};
};

// A word that a string replaces: not null, which %s prints as "(null)".
constexpr std::uint32_t kString = 0x5000;

// Reinterprets the int as its 32-bit word, so -1 becomes 0xFFFFFFFF, as the formatter would read
// it from the stack.
std::uint32_t word(int value) {
    return static_cast<std::uint32_t>(value);
}

std::vector<FormatCase> formatCases() {
    std::vector<FormatCase> cases;
    // The numbers cover INT_MIN and INT_MAX and the borders where the digit count changes, such as
    // 99 and 100 or 999 and 1000.
    const int numbers[] = {INT_MIN, INT_MIN + 1, -100000,     -99999, -10000, -1000, -999,
                           -100,    -99,         -12,         -10,    -9,     -1,    0,
                           1,       9,           10,          99,     100,    999,   1000,
                           99999,   100000,      INT_MAX - 1, INT_MAX};
    // 15 formats times 25 numbers gives the first 375 cases.
    for (const char* format : {"%.3d", "%.5d", "%d", "%u", "%x", "%05d", "%8.3d", "%-8.3d|", "%.0d",
                               "%hd", "%i", "%ld", "%#x", "%X", "%.3u"}) {
        for (const int number : numbers) cases.push_back({format, {word(number)}});
    }
    // Single cases for widths, flags, characters, strings, a null string, unknown conversions such
    // as %y, a lone trailing % and an empty format.
    const std::vector<FormatCase> others = {
        {"%5d|", {42}},
        {"%-5d|", {42}},
        {"%05d", {word(-42)}},
        {"%2d", {12345}},
        {"%08.3d", {5}},
        {"%-05d|", {42}},
        {"%hx", {0xABCD'1234}},
        {"%#06x", {255}},
        {"%#8x|", {255}},
        {"%.4x", {0xA}},
        {"%c", {'A'}},
        {"%3c|%-3c|", {'B', 'C'}},
        {"%hc|%hC", {'d', 'e'}},
        {"%c", {0x141}},
        {"%s", {kString}, {{0, "abc"}}},
        {"%.2s", {kString}, {{0, "abcdef"}}},
        {"%5.2s|", {kString}, {{0, "abcdef"}}},
        {"%05s", {kString}, {{0, "abc"}}},
        {"%.0s", {kString}, {{0, "abcdef"}}},
        {"%s", {0}},
        {"%.3s", {0}},
        {"%%", {}},
        {"100%%!", {}},
        {"%y", {}},
        {"%-#08.3y|", {}},
        {"%ly", {}},
        {"%5%d", {7}},
        {"tail%", {}},
        {"%hd|%hi|%hu", {0x0001'FFFF, 0x8000, 0x1'2345}},
        {"%s=%d (%#x)", {kString, 10, 10}, {{0, "abc"}}},
        {"", {}},
    };
    // The single cases follow the 375 format-and-number cases.
    cases.insert(cases.end(), others.begin(), others.end());
    return cases;
}

// Where USER32's wsprintfA (Wine's) and the host's differ, each row a case of formatCases():
// the format, its first argument, what the host stores and what USER32 stores, and why.
struct KnownDifference {
    std::string format;
    // The first argument as a signed number, the way the test compares it.
    std::int32_t first;
    std::string host;
    std::string user32;
    const char* why;
};

constexpr const char* kSignInPrecision =
    "USER32 counts the minus sign among the precision's digits; the host (and the modules' "
    "design) does not";
constexpr const char* kShortIgnored = "USER32 takes no notice of 'h' before d, i, u and x";
constexpr const char* kPrefixOutsideWidth = "USER32 pads to the width before adding 0x";
constexpr const char* kLeftBeatsZero = "USER32 lets '-' win over '0': no zeros, spaces after";
constexpr const char* kPercentAfterWidth =
    "USER32 reads '%' after a width as no conversion, and keeps the width for the next";

// A row matches only a case with the same format, first argument and both texts; "%hd" of 100000
// has low 16 bits 0x86A0, 34464, which the host prints signed as -31072.
const KnownDifference kKnownDifferences[] = {
    {"%.3d", -99, "-099", "-99", kSignInPrecision},
    {"%.3d", -12, "-012", "-12", kSignInPrecision},
    {"%.3d", -10, "-010", "-10", kSignInPrecision},
    {"%.3d", -9, "-009", "-09", kSignInPrecision},
    {"%.3d", -1, "-001", "-01", kSignInPrecision},
    {"%.5d", -1000, "-01000", "-1000", kSignInPrecision},
    {"%.5d", -999, "-00999", "-0999", kSignInPrecision},
    {"%.5d", -100, "-00100", "-0100", kSignInPrecision},
    {"%.5d", -99, "-00099", "-0099", kSignInPrecision},
    {"%.5d", -12, "-00012", "-0012", kSignInPrecision},
    {"%.5d", -10, "-00010", "-0010", kSignInPrecision},
    {"%.5d", -9, "-00009", "-0009", kSignInPrecision},
    {"%.5d", -1, "-00001", "-0001", kSignInPrecision},
    {"%8.3d", -99, "    -099", "     -99", kSignInPrecision},
    {"%8.3d", -12, "    -012", "     -12", kSignInPrecision},
    {"%8.3d", -10, "    -010", "     -10", kSignInPrecision},
    {"%8.3d", -9, "    -009", "     -09", kSignInPrecision},
    {"%8.3d", -1, "    -001", "     -01", kSignInPrecision},
    {"%-8.3d|", -99, "-099    |", "-99     |", kSignInPrecision},
    {"%-8.3d|", -12, "-012    |", "-12     |", kSignInPrecision},
    {"%-8.3d|", -10, "-010    |", "-10     |", kSignInPrecision},
    {"%-8.3d|", -9, "-009    |", "-09     |", kSignInPrecision},
    {"%-8.3d|", -1, "-001    |", "-01     |", kSignInPrecision},
    {"%hd", INT_MIN, "0", "-2147483648", kShortIgnored},
    {"%hd", INT_MIN + 1, "1", "-2147483647", kShortIgnored},
    {"%hd", -100000, "31072", "-100000", kShortIgnored},
    {"%hd", -99999, "31073", "-99999", kShortIgnored},
    {"%hd", 99999, "-31073", "99999", kShortIgnored},
    {"%hd", 100000, "-31072", "100000", kShortIgnored},
    {"%hd", INT_MAX - 1, "-2", "2147483646", kShortIgnored},
    {"%hd", INT_MAX, "-1", "2147483647", kShortIgnored},
    {"%hx", static_cast<std::int32_t>(0xABCD'1234), "1234", "abcd1234", kShortIgnored},
    {"%hd|%hi|%hu", 0x0001'FFFF, "-1|-32768|9029", "131071|32768|74565", kShortIgnored},
    {"%#06x", 255, "0x00ff", "0x0000ff", kPrefixOutsideWidth},
    {"%#8x|", 255, "    0xff|", "      0xff|", kPrefixOutsideWidth},
    {"%-05d|", 42, "00042|", "42   |", kLeftBeatsZero},
    {"%5%d", 7, "7", "     7", kPercentAfterWidth},
};

// Formats a case with the host's own formatter, handing out the case's arguments one at a time and
// failing once they run out.
std::string hostFormat(const FormatCase& c) {
    std::size_t next = 0;
    auto text = gaugehost::contract::formatWsprintfA(
        c.format,
        [&]() -> gaugehost::Result<std::uint32_t> {
            if (next == c.arguments.size()) return gaugehost::fail("no more arguments");
            return c.arguments[next++];
        },
        [&](std::uint32_t, std::size_t maxLength) -> gaugehost::Result<std::string> {
            // The address is ignored: next has already moved past the argument just taken, so
            // index + 1 == next finds the string for it, e.g. index 0 after the first argument of
            // "%s".
            for (const auto& [index, text] : c.strings) {
                if (index + 1 == next) return text.substr(0, maxLength);
            }
            return gaugehost::fail("no string there");
        });
    // An error is returned as text starting "error: ", so it is compared with USER32's output like
    // any other result.
    return text ? *text : "error: " + text.error().message;
}

// Equal outputs pass; every unequal one must match a row of the table, and every row must be seen,
// so a difference that goes away fails as well.
TEST(WindowsFormatter, DiffersFromTheHostsOnlyWhereTheTableSays) {
    SKIP_WITHOUT(Engine::windows);
    auto loaded = loadOn(Engine::windows, catalog::gaugeNames().front());
    ASSERT_TRUE(loaded);
    auto& windows = dynamic_cast<WindowsModule&>(*loaded);
    std::vector<bool> seen(std::size(kKnownDifferences), false);
    for (const FormatCase& c : formatCases()) {
        auto user32 = windows.systemFormat({c.format, c.arguments, c.strings});
        ASSERT_TRUE(user32) << user32.error().message;
        const std::string host = hostFormat(c);
        if (host == user32->text) continue;
        // A case without arguments counts its first argument as 0, and the word is read as signed
        // so rows can hold negative numbers.
        const auto first = static_cast<std::int32_t>(c.arguments.empty() ? 0 : c.arguments[0]);
        const auto known = std::ranges::find_if(kKnownDifferences, [&](const auto& row) {
            return row.format == c.format && row.first == first && row.host == host &&
                   row.user32 == user32->text;
        });
        if (known == std::end(kKnownDifferences)) {
            ADD_FAILURE() << "a difference the table does not document: \"" << c.format << "\" of "
                          << first << ": host \"" << host << "\", USER32 \"" << user32->text
                          << "\"";
        } else {
            // The row's position in the table marks it seen.
            seen[known - std::begin(kKnownDifferences)] = true;
        }
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_TRUE(seen[i]) << "no longer differs: \"" << kKnownDifferences[i].format << "\" of "
                             << kKnownDifferences[i].first << " (" << kKnownDifferences[i].why
                             << ")";
    }
}

}  // namespace
