// The host variables gaugehost knows by number, the labels every report gives them, and the
// names a gauge folder adds in its variables.json.
#include <gtest/gtest.h>

#include <string>

#include "session/embedded_file.h"
#include "session/variable_names.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {
namespace {

using variables::KnownVariable;
using variables::VariableKind;
using variables::VariableNames;

// A default-constructed VariableNames holds the host's variables only. The label adds the unit or
// note in parentheses; the heading is shorter: 335 loses its note, and 86, which has no name, is
// its number alone.
TEST(CliVariableNames, TheHostsVariablesWithTheirNamesUnitsAndRanges) {
    const VariableNames names;
    const struct {
        std::uint32_t id;
        const char* label;
        const char* heading;
        VariableKind kind;
        double min, max;
    } cases[] = {
        {73, "73 height (m)", "73 height (m)", VariableKind::quantity, -500, 15000},
        {2, "2 ground elevation (1/256 m)", "2 ground elevation (1/256 m)", VariableKind::quantity,
         0, 2560000},
        {335, "335 unit selector (zero: feet, else metres)", "335 unit selector",
         VariableKind::selector, 0, 1},
        {86, "86 (defined by the host, shown unscaled)", "86", VariableKind::quantity, -1000, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // ASSERT because the lines below dereference what find returns.
        ASSERT_NE(names.find(c.id), nullptr);
        EXPECT_EQ(names.label(c.id), c.label);
        EXPECT_EQ(names.heading(c.id), c.heading);
        EXPECT_EQ(names.find(c.id)->kind, c.kind);
        EXPECT_EQ(names.range(c.id).min, c.min);
        EXPECT_EQ(names.range(c.id).max, c.max);
        // Only a positive step is required; its value is not pinned here.
        EXPECT_GT(names.range(c.id).step, 0);
    }
    // The table in the test must match the host's list in size, so a host variable added without a
    // case here fails.
    EXPECT_EQ(variables::hostVariables().size(), std::size(cases));
    // Any other variable is its number alone, with the range of one not known.
    EXPECT_EQ(names.find(37), nullptr);
    EXPECT_EQ(names.label(37), "37");
    EXPECT_EQ(names.heading(37), "37");
    EXPECT_EQ(names.description(37), "");
    EXPECT_EQ(names.range(37).min, -1000);
    EXPECT_EQ(names.range(37).max, 1000);
}

// The gauge's list adds 1200 and 7 and replaces the host's 86; "v.json" is the name its errors
// would carry.
TEST(CliVariableNames, AGaugesOwnNamesAddToTheHostsAndReplaceThemForThatGauge) {
    auto own = parseVariableNames(R"([
        {"id": 1200, "name": "fuel flow", "unit": "kg/h", "min": 0, "max": 5000, "step": 5},
        {"id": 86, "name": "bearing", "unit": "degrees", "note": "true north", "kind": "quantity"},
        {"id": 7, "name": "lights", "kind": "selector", "note": "zero: off"}
    ])",
                                  "v.json");
    ASSERT_TRUE(own) << own.error().message;
    const VariableNames names(*own);
    EXPECT_EQ(names.label(1200), "1200 fuel flow (kg/h)");
    EXPECT_EQ(names.range(1200).max, 5000);
    EXPECT_EQ(names.range(1200).step, 5);
    // With both a unit and a note, the label joins them with "; " while the heading keeps the unit
    // alone.
    EXPECT_EQ(names.label(86), "86 bearing (degrees; true north)");
    EXPECT_EQ(names.heading(86), "86 bearing (degrees)");
    EXPECT_EQ(names.label(7), "7 lights (zero: off)");
    EXPECT_EQ(names.find(7)->kind, VariableKind::selector);
    EXPECT_EQ(names.label(73), "73 height (m)");  // the host's, kept
    std::vector<std::uint32_t> all;
    for (const KnownVariable& known : names.all()) all.push_back(known.id);
    // all() merges both lists sorted by id with each id once: the host's 2, 73, 86, 335 and the
    // gauge's 7, 1200 give six.
    EXPECT_EQ(all, (std::vector<std::uint32_t>{2, 7, 73, 86, 335, 1200}));
}

// Every message begins with the file name; entries count from 1, and once an entry's id has been
// read its messages name the variable too. The id is checked before the name, so an entry with a
// name but no id gets the id message. An unknown key is named without the variable, min above max
// and a zero step share one range message, and a duplicate id is reported for the whole file,
// without an entry number.
TEST(CliVariableNames, ABrokenFileIsNamedWithWhatIsWrong) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{", "v.json: not JSON"},
        {R"({"id": 1})", "v.json: not an array of variables"},
        {R"([1])", "v.json: entry 1: not an object"},
        {R"([{"name": "x"}])", "v.json: entry 1: 'id' must be a variable number, 0 to 4294967295"},
        {R"([{"id": -1, "name": "x"}])",
         "v.json: entry 1: 'id' must be a variable number, 0 to 4294967295"},
        {R"([{"id": 4294967296, "name": "x"}])",
         "v.json: entry 1: 'id' must be a variable number, 0 to 4294967295"},
        {R"([{"id": 5}])", "v.json: entry 1 (variable 5): 'name' is required"},
        {R"([{"id": 5, "name": 3}])", "v.json: entry 1 (variable 5): 'name' is not a string"},
        {R"([{"id": 5, "name": "a\nb"}])",
         "v.json: entry 1 (variable 5): 'name' must be at most 64 printable ASCII characters"},
        {R"([{"id": 5, "name": "x", "units": "m"}])", "v.json: entry 1: unknown key 'units'"},
        {R"([{"id": 5, "name": "x", "kind": "flag"}])",
         "v.json: entry 1 (variable 5): 'kind' must be \"quantity\" or \"selector\""},
        {R"([{"id": 5, "name": "x", "min": "0"}])",
         "v.json: entry 1 (variable 5): 'min' is not a number"},
        {R"([{"id": 5, "name": "x", "min": 2, "max": 1}])",
         "v.json: entry 1 (variable 5): the range needs min below max and a step above 0"},
        {R"([{"id": 5, "name": "x", "step": 0}])",
         "v.json: entry 1 (variable 5): the range needs min below max and a step above 0"},
        {R"([{"id": 5, "name": "x"}, {"id": 5, "name": "y"}])", "v.json: variable 5 named twice"},
    };
    for (const auto& [text, message] : cases) {
        auto names = parseVariableNames(text, "v.json");
        ASSERT_FALSE(names) << text;
        EXPECT_EQ(names.error().message, message) << text;
    }
}

// Every gauge folder's variables.json, as built into the tool, reads.
TEST(CliVariableNames, EveryFoldersNamesRead) {
    // Each variables.json built into the tool is parsed through variableNamesFor by its folder's
    // name.
    for (const EmbeddedFile& file : embeddedVariableNames()) {
        auto names = variableNamesFor(file.name);
        EXPECT_TRUE(names) << file.name << ": " << names.error().message;
    }
    // A name with no embedded file is not an error.
    EXPECT_TRUE(variableNamesFor("no such gauge"));
}

}  // namespace
}  // namespace gaugehost::cli
