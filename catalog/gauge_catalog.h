#pragma once
// The gauges the build makes (every folder of gauges/ with a gauge.cmake, as the module build
// takes them) and what each folder says is expected of its module: its expectations.json, read
// into the values below, its reference model (reference_model.h) and its built-in scenario
// (scenario.csv). The tests and the bench run over these.
//
// Every expectation is given or waived: one a folder neither gives nor waives fails each test
// that needs it, naming the gauge and the key; one it waives ("waived": {"KEY": "why"} in
// expectations.json) skips them, saying why (REQUIRE_EXPECTATION, gauge_test_params.h).
//
// expectations.json is strict: a key it does not know or a value of the wrong kind is a problem
// (Gauge::problem), never silently a skipped check. A number may be written as a JSON number or,
// for a whole number, as "0x" and hex digits; a double also as "nan", "-nan", "inf", "-inf", or
// "0x" and 16 hex digits for its exact bits.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalog/text_model.h"

namespace catalog {

// The background bitmap resource: an 8-bit bitmap of one colour.
struct Bitmap {
    std::uint32_t width, height;  // pixels
    std::uint32_t fillIndex;      // every pixel
    std::uint32_t fillColour;     // colour-table entry of fillIndex: 0x00RRGGBB
};

struct FailureRule {
    std::uint32_t key, action;
};

struct MouseArea {
    std::uint32_t areaKind;
    std::array<std::int32_t, 4> box;
    std::int32_t cursorId;
    std::uint32_t helpId;
};

// A record no other record points to, found by its symbol in the module's link map.
struct Binding {
    std::string symbol;  // within the gauge's namespace
    std::uint32_t varId;
};

// The record tree's values that differ from gauge to gauge.
struct Records {
    std::array<std::uint32_t, 3> sources;  // the text element's varIds
    std::int32_t boxWidth, boxHeight;
    std::uint32_t textColor;
    std::uint32_t charCount;
    std::vector<FailureRule> failureRules;  // empty: the text element has none (null)
    std::string mouseAreasSymbol;           // empty: no mouse areas
    std::vector<MouseArea> mouseAreas;      // the end entry included
    std::vector<Binding> bindings;
};

// What a gauge routine passes a service: symbolic, resolved against the loaded module.
enum class CallArgument { root, value, header, mouseAreas, imageInfoPlus4 };

struct ServiceCall {
    std::uint32_t slot;
    std::vector<CallArgument> arguments;
};

// gaugeQuery, gaugeInstall, gaugeInitialize, gaugeUpdate, gaugeGenerate, gaugeDraw,
// gaugeRelease: the header's order.
inline constexpr const char* kRoutineNames[7] = {"gaugeQuery",  "gaugeInstall",  "gaugeInitialize",
                                                 "gaugeUpdate", "gaugeGenerate", "gaugeDraw",
                                                 "gaugeRelease"};

// One input of the text routine and what the gauge shows for it.
struct TextCase {
    std::string why;                 // what the case is about, for messages; may be empty
    Variables variables;             // the host's variables for the call
    std::optional<double> argument;  // absent: the value of the text element's first source
    std::string text;
    std::optional<double> result;  // the result's exact bits, where the case gives them
};

// A service the text routine calls on every call: its slot and the varId of the binding it
// passes.
struct TextService {
    std::uint32_t slot;
    std::uint32_t bindingVarId;
};

struct Text {
    std::string routine;   // its name, for reports
    bool returnsArgument;  // hands its argument back unchanged, as the x87 loaded it
    std::vector<TextService> services;
    std::vector<TextCase> cases;
    std::optional<TextCase> longest;  // the longest text it can write
};

// How the differential draws a random input (common/random_values.h).
enum class InputKind {
    value,         // any double
    elevation256,  // a value in 1/256: a quarter any double, the rest a double times 256
    selector,      // zero of either sign, NaN, one, or any double
};

struct RandomVariable {
    std::uint32_t id;
    InputKind kind;
};

// The random inputs of the differential and the soak: the argument, then each variable, drawn
// in this order from generators seeded with these seeds.
struct Differential {
    std::uint64_t seed;
    std::uint64_t soakSeed;
    InputKind argument;
    std::vector<RandomVariable> variables;
};

// The fewest instructions a routine's work needs, derived by hand (`why`), and the goal.
struct InstructionCount {
    unsigned fewest;
    std::optional<unsigned> goal;  // absent: no goal, `note` says why
    std::string note;
    std::string why;
};

struct TextCount {
    std::string label;  // the row of the report, after the gauge's name
    Variables variables;
    InstructionCount count;
};

struct Bench {
    Variables variables;  // the host's variables for every measured call
    std::array<std::optional<InstructionCount>, 7> routines;  // kRoutineNames order
    std::vector<TextCount> text;
};

// The expectations a gauge folder gives or waives: the keys of expectations.json, its
// reference_model.h and its scenario.csv.
inline constexpr const char* kExpectationKeys[] = {"bitmap",   "versionStrings", "records",
                                                   "routines", "text",           "differential",
                                                   "bench",    "referenceModel", "scenario"};

struct Gauge {
    std::string name;  // the folder's, and the module's: NAME.gau
    std::filesystem::path folder;
    std::string problem;  // why expectations.json could not be read; empty if it was or is absent

    std::optional<Bitmap> bitmap;
    std::optional<std::vector<std::pair<std::string, std::string>>> versionStrings;
    std::optional<Records> records;
    std::optional<std::array<std::vector<ServiceCall>, 7>> routines;  // kRoutineNames order
    std::optional<Text> text;
    std::optional<Differential> differential;
    std::optional<Bench> bench;
    std::map<std::string, std::string> waivers;  // key: why the folder does not give it

    // The folder's reference model, its texts at least records->charCount digits long; null
    // where it has no reference_model.h or its expectations.json gives no records.
    ReferenceModel referenceModel() const;
    // Whether the folder gives the expectation `key` (kExpectationKeys).
    bool gives(const std::string& key) const;
    // Why the folder does not give `key`, or null where it does not waive it.
    const std::string* waiver(const std::string& key) const;
    // The keys the folder neither gives nor waives.
    std::vector<std::string> missing() const;
};

// Every gauge folder of GAUGES_SOURCE_DIR, by name; read once.
const std::vector<Gauge>& gauges();
std::vector<std::string> gaugeNames();
// The gauge named; a gauge with that name and a problem saying so if there is none.
const Gauge& gauge(const std::string& name);

// One folder, read now: the gauge it describes.
Gauge readGauge(const std::filesystem::path& folder);

// Called by the registration source the build generates for each reference_model.h.
bool registerReferenceModel(const std::string& gauge, ResultModel model);

}  // namespace catalog
