/*
 * Reads each gauge folder's expectations.json into a Gauge and keeps every gauge folder in one
 * sorted list. Each reader takes a JSON value and the path that leads to it, such as
 * "records.mouseAreas.areas[2].box". It checks the value's kind, keys and range, and throws
 * Unreadable naming that path. readExpectations hands each top-level key to its reader; readGauge
 * catches any exception and keeps only its message as the gauge's problem. Reference models sit in
 * a function-local registry that registerReferenceModel fills and that referenceModel and gives
 * consult.
 */
#include "catalog/gauge_catalog.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace catalog {

namespace {

using nlohmann::json;

// A value of expectations.json that cannot be read: where, and why.
struct Unreadable : std::runtime_error {
    // The message is the path, a colon and the reason, e.g. "records.charCount: is out of range";
    // the catch in readGauge puts the file's name in front of it.
    Unreadable(const std::string& path, const std::string& why)
        : std::runtime_error(path + ": " + why) {}
};

// An empty path marks the document's top level, so a top-level key reads "bitmap" and not
// ".bitmap"; member("records", "sources") gives "records.sources".
std::string member(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// element("records.sources", 1) gives "records.sources[1]", so a message points at the one entry
// that failed.
std::string element(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// The object at `path`, with no key but those named.
const json& object(const json& value, const std::string& path,
                   std::initializer_list<const char*> known) {
    // Only unknown keys are rejected here; that a key is present is checked by required at each
    // read, so optional keys stay optional.
    if (!value.is_object()) throw Unreadable(path, "is not an object");
    for (const auto& [key, ignored] : value.items()) {
        if (std::ranges::none_of(known, [&](const char* name) { return key == name; })) {
            throw Unreadable(member(path, key), "is not a key this object has");
        }
    }
    return value;
}

const json& array(const json& value, const std::string& path) {
    if (!value.is_array()) throw Unreadable(path, "is not an array");
    return value;
}

// Checking contains first turns a missing key into an Unreadable naming its path, and it leaves
// at() nothing to throw.
const json& required(const json& object, const std::string& path, const char* key) {
    if (!object.contains(key)) throw Unreadable(member(path, key), "is missing");
    return object.at(key);
}

// Accepts "0x" and 1 to 16 hex digits: the size limits of 3 and 18 keep every accepted value
// within 64 bits, and every character after the prefix must be consumed. "0xff" gives 255, while
// "0x" and "0x1g" give nothing.
std::optional<std::uint64_t> hexDigits(const std::string& text) {
    if (!text.starts_with("0x") || text.size() < 3 || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + 2, text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Takes a JSON whole number or a hex string; a JSON number with a fraction, such as 1.5, falls to
// the last branch. An unsigned JSON number above the int64 maximum is rejected before the cast, so
// it cannot wrap negative.
std::int64_t integer(const json& value, const std::string& path, std::int64_t lowest,
                     std::int64_t highest) {
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw Unreadable(path, "is out of range");
        }
        number = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_string()) {
        const auto digits = hexDigits(value.get<std::string>());
        // The hex value is compared with `highest` before the cast, so a u32 field given
        // "0x100000000" (4294967296) is rejected here and does not become a wrapped number.
        if (!digits || *digits > static_cast<std::uint64_t>(highest)) {
            throw Unreadable(path, "'" + value.get<std::string>() + "' is not a hex number");
        }
        number = static_cast<std::int64_t>(*digits);
    } else {
        throw Unreadable(path, "is not a whole number");
    }
    // This check covers signed JSON numbers. A hex string can never be negative, so an i32 can be
    // written in hex only up to 0x7FFFFFFF.
    if (number < lowest || number > highest) throw Unreadable(path, "is out of range");
    return number;
}

// Because the range is 0 to 0xFFFFFFFF, the narrowing cast never loses bits.
std::uint32_t u32(const json& value, const std::string& path) {
    return static_cast<std::uint32_t>(integer(value, path, 0, 0xFFFFFFFF));
}

std::int32_t i32(const json& value, const std::string& path) {
    return static_cast<std::int32_t>(integer(value, path, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max()));
}

// An unsigned JSON number takes the full 64-bit range here, while hex strings and other numbers go
// through integer, capped at the int64 maximum. So 18446744073709551615 is accepted, but
// "0xFFFFFFFFFFFFFFFF" is rejected.
std::uint64_t u64(const json& value, const std::string& path) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    return static_cast<std::uint64_t>(
        integer(value, path, 0, std::numeric_limits<std::int64_t>::max()));
}

// Any JSON number, whole or not, is returned as a double. Of the strings, only the four names and
// the 16-digit hex form are accepted.
double real(const json& value, const std::string& path) {
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        const auto text = value.get<std::string>();
        constexpr double nan = std::numeric_limits<double>::quiet_NaN();
        constexpr double inf = std::numeric_limits<double>::infinity();
        if (text == "nan") return nan;
        // Negating the quiet NaN sets its sign bit, so "-nan" and "nan" differ in their bits.
        if (text == "-nan") return -nan;
        if (text == "inf") return inf;
        if (text == "-inf") return -inf;
        // Only exactly 16 digits are taken as a double's bits, so "0x1" is rejected rather than
        // read as a tiny subnormal; "0x3FF0000000000000" gives exactly 1.0.
        if (text.size() == 18) {
            if (const auto bits = hexDigits(text)) return std::bit_cast<double>(*bits);
        }
        throw Unreadable(path, "'" + text + "' is not nan, -nan, inf, -inf or 0x and 16 digits");
    }
    throw Unreadable(path, "is not a number");
}

std::string string(const json& value, const std::string& path) {
    if (!value.is_string()) throw Unreadable(path, "is not a string");
    return value.get<std::string>();
}

bool boolean(const json& value, const std::string& path) {
    if (!value.is_boolean()) throw Unreadable(path, "is not true or false");
    return value.get<bool>();
}

// The array must hold exactly N entries, and each entry is read as an i32 under its own indexed
// path.
template <std::size_t N>
std::array<std::int32_t, N> i32Array(const json& value, const std::string& path) {
    array(value, path);
    if (value.size() != N)
        throw Unreadable(path, "does not hold " + std::to_string(N) + " numbers");
    std::array<std::int32_t, N> numbers{};
    for (std::size_t i = 0; i < N; ++i) numbers[i] = i32(value[i], element(path, i));
    return numbers;
}

// An object whose keys are checked by its reader.
const json& anyObject(const json& value, const std::string& path) {
    if (!value.is_object()) throw Unreadable(path, "is not an object");
    return value;
}

// Each key must be a decimal variable number that fits in 32 bits. from_chars rejects an empty
// key, a sign, "0x1" (it stops at the x) and values above 4294967295, and each value is read by
// real.
Variables variableMap(const json& value, const std::string& path) {
    anyObject(value, path);
    Variables read;
    for (const auto& [key, number] : value.items()) {
        std::uint32_t id = 0;
        const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), id);
        if (key.empty() || error != std::errc() || end != key.data() + key.size()) {
            throw Unreadable(member(path, key), "is not a variable number");
        }
        read[id] = real(number, member(path, key));
    }
    return read;
}

// The index found is the routine's place in the seven-entry arrays, which follow kRoutineNames
// order.
std::size_t routineIndex(const std::string& name, const std::string& path) {
    for (std::size_t i = 0; i < std::size(kRoutineNames); ++i) {
        if (name == kRoutineNames[i]) return i;
    }
    throw Unreadable(path, "is not a gauge routine (gaugeQuery ... gaugeRelease)");
}

// fillIndex is limited to 0 to 255 because it is an index into an 8-bit bitmap's colour table.
Bitmap bitmap(const json& value, const std::string& path) {
    object(value, path, {"width", "height", "fillIndex", "fillColour"});
    return {
        .width = u32(required(value, path, "width"), member(path, "width")),
        .height = u32(required(value, path, "height"), member(path, "height")),
        .fillIndex = static_cast<std::uint32_t>(
            integer(required(value, path, "fillIndex"), member(path, "fillIndex"), 0, 255)),
        .fillColour = u32(required(value, path, "fillColour"), member(path, "fillColour")),
    };
}

// Each entry must be a two-element array of strings; the entries stay in the file's order.
std::vector<std::pair<std::string, std::string>> versionStrings(const json& value,
                                                                const std::string& path) {
    std::vector<std::pair<std::string, std::string>> strings;
    for (std::size_t i = 0; i < array(value, path).size(); ++i) {
        const std::string at = element(path, i);
        if (!value[i].is_array() || value[i].size() != 2) {
            throw Unreadable(at, "is not a pair of strings");
        }
        strings.emplace_back(string(value[i][0], at), string(value[i][1], at));
    }
    return strings;
}

Records records(const json& value, const std::string& path) {
    object(
        value, path,
        {"sources", "boxSize", "textColor", "charCount", "failureRules", "mouseAreas", "bindings"});
    Records read{};
    // Sources are read as i32 and negatives are rejected, so a source can be at most 2147483647
    // even though it is stored as uint32.
    const auto sources = i32Array<3>(required(value, path, "sources"), member(path, "sources"));
    for (std::size_t i = 0; i < 3; ++i) {
        if (sources[i] < 0) throw Unreadable(element(member(path, "sources"), i), "is negative");
        read.sources[i] = static_cast<std::uint32_t>(sources[i]);
    }
    const auto box = i32Array<2>(required(value, path, "boxSize"), member(path, "boxSize"));
    read.boxWidth = box[0];
    read.boxHeight = box[1];
    read.textColor = u32(required(value, path, "textColor"), member(path, "textColor"));
    read.charCount = u32(required(value, path, "charCount"), member(path, "charCount"));
    // When failureRules is absent, the vector stays empty, which the header reads as a text
    // element with no rules.
    if (value.contains("failureRules")) {
        const std::string at = member(path, "failureRules");
        for (std::size_t i = 0; i < array(value["failureRules"], at).size(); ++i) {
            const auto rule = i32Array<2>(value["failureRules"][i], element(at, i));
            // Each pair is read as i32 and then cast, so -1 in the file is stored as 0xFFFFFFFF.
            read.failureRules.push_back(
                {static_cast<std::uint32_t>(rule[0]), static_cast<std::uint32_t>(rule[1])});
        }
    }
    // When mouseAreas is absent, the symbol stays empty, meaning no mouse areas. When it is
    // present, both the symbol and the list are required.
    if (value.contains("mouseAreas")) {
        const std::string at = member(path, "mouseAreas");
        const json& areas = object(value["mouseAreas"], at, {"symbol", "areas"});
        read.mouseAreasSymbol = string(required(areas, at, "symbol"), member(at, "symbol"));
        const std::string list = member(at, "areas");
        for (std::size_t i = 0; i < array(required(areas, at, "areas"), list).size(); ++i) {
            const std::string entry = element(list, i);
            const json& area =
                object(areas["areas"][i], entry, {"areaKind", "box", "cursorId", "helpId"});
            read.mouseAreas.push_back({
                .areaKind = u32(required(area, entry, "areaKind"), member(entry, "areaKind")),
                .box = i32Array<4>(required(area, entry, "box"), member(entry, "box")),
                .cursorId = i32(required(area, entry, "cursorId"), member(entry, "cursorId")),
                .helpId = u32(required(area, entry, "helpId"), member(entry, "helpId")),
            });
        }
    }
    if (value.contains("bindings")) {
        const std::string at = member(path, "bindings");
        for (std::size_t i = 0; i < array(value["bindings"], at).size(); ++i) {
            const std::string entry = element(at, i);
            const json& binding = object(value["bindings"][i], entry, {"symbol", "varId"});
            read.bindings.push_back(
                {string(required(binding, entry, "symbol"), member(entry, "symbol")),
                 u32(required(binding, entry, "varId"), member(entry, "varId"))});
        }
    }
    return read;
}

// The name must match one of the five CallArgument members exactly, with the same case.
CallArgument callArgument(const json& value, const std::string& path) {
    const std::string name = string(value, path);
    if (name == "root") return CallArgument::root;
    if (name == "value") return CallArgument::value;
    if (name == "header") return CallArgument::header;
    if (name == "mouseAreas") return CallArgument::mouseAreas;
    if (name == "imageInfoPlus4") return CallArgument::imageInfoPlus4;
    throw Unreadable(path,
                     "'" + name + "' is not root, value, header, mouseAreas or imageInfoPlus4");
}

// All seven routine names must appear, and an unknown name throws in routineIndex. An empty array
// is allowed and stands for a routine that calls no service; the calls keep their order.
std::array<std::vector<ServiceCall>, 7> routines(const json& value, const std::string& path) {
    std::array<std::vector<ServiceCall>, 7> read;
    std::array<bool, 7> given{};
    for (const auto& [name, calls] : anyObject(value, path).items()) {
        const std::string at = member(path, name);
        const std::size_t index = routineIndex(name, at);
        given[index] = true;
        for (std::size_t i = 0; i < array(calls, at).size(); ++i) {
            const std::string entry = element(at, i);
            const json& call = object(calls[i], entry, {"slot", "arguments"});
            ServiceCall expected{.slot = u32(required(call, entry, "slot"), member(entry, "slot")),
                                 .arguments = {}};
            const std::string arguments = member(entry, "arguments");
            for (std::size_t a = 0; a < array(required(call, entry, "arguments"), arguments).size();
                 ++a) {
                expected.arguments.push_back(
                    callArgument(call["arguments"][a], element(arguments, a)));
            }
            read[index].push_back(std::move(expected));
        }
    }
    // The absence check runs only after every given key has been read, so a bad entry is reported
    // before any missing routine.
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!given[i]) throw Unreadable(member(path, kRoutineNames[i]), "is missing");
    }
    return read;
}

// Only text is required. A case without argument or result leaves them as nullopt, and without
// variables it leaves an empty map.
TextCase textCase(const json& value, const std::string& path) {
    object(value, path, {"why", "variables", "argument", "text", "result"});
    TextCase read;
    if (value.contains("why")) read.why = string(value["why"], member(path, "why"));
    if (value.contains("variables")) {
        read.variables = variableMap(value["variables"], member(path, "variables"));
    }
    if (value.contains("argument"))
        read.argument = real(value["argument"], member(path, "argument"));
    read.text = string(required(value, path, "text"), member(path, "text"));
    if (value.contains("result")) read.result = real(value["result"], member(path, "result"));
    return read;
}

// The keys routine, returnsArgument, services and cases are required, while longest is optional.
// The services and cases keep the file's order.
Text text(const json& value, const std::string& path) {
    object(value, path, {"routine", "returnsArgument", "services", "cases", "longest"});
    Text read;
    read.routine = string(required(value, path, "routine"), member(path, "routine"));
    read.returnsArgument =
        boolean(required(value, path, "returnsArgument"), member(path, "returnsArgument"));
    const std::string services = member(path, "services");
    for (std::size_t i = 0; i < array(required(value, path, "services"), services).size(); ++i) {
        const std::string entry = element(services, i);
        const json& service = object(value["services"][i], entry, {"slot", "bindingVarId"});
        read.services.push_back(
            {u32(required(service, entry, "slot"), member(entry, "slot")),
             u32(required(service, entry, "bindingVarId"), member(entry, "bindingVarId"))});
    }
    const std::string cases = member(path, "cases");
    for (std::size_t i = 0; i < array(required(value, path, "cases"), cases).size(); ++i) {
        read.cases.push_back(textCase(value["cases"][i], element(cases, i)));
    }
    if (value.contains("longest"))
        read.longest = textCase(value["longest"], member(path, "longest"));
    return read;
}

InputKind inputKind(const json& value, const std::string& path) {
    const std::string name = string(value, path);
    if (name == "value") return InputKind::value;
    if (name == "elevation256") return InputKind::elevation256;
    if (name == "selector") return InputKind::selector;
    throw Unreadable(path, "'" + name + "' is not value, elevation256 or selector");
}

// Both seeds are required and read as u64. When the argument kind is absent it defaults to
// InputKind::value, and the variable list stays in file order.
Differential differential(const json& value, const std::string& path) {
    object(value, path, {"seed", "soakSeed", "argument", "variables"});
    Differential read{
        .seed = u64(required(value, path, "seed"), member(path, "seed")),
        .soakSeed = u64(required(value, path, "soakSeed"), member(path, "soakSeed")),
        .argument = value.contains("argument")
                        ? inputKind(value["argument"], member(path, "argument"))
                        : InputKind::value,
        .variables = {},
    };
    if (value.contains("variables")) {
        const std::string at = member(path, "variables");
        for (std::size_t i = 0; i < array(value["variables"], at).size(); ++i) {
            const std::string entry = element(at, i);
            const json& variable = object(value["variables"][i], entry, {"id", "kind"});
            read.variables.push_back(
                {u32(required(variable, entry, "id"), member(entry, "id")),
                 inputKind(required(variable, entry, "kind"), member(entry, "kind"))});
        }
    }
    return read;
}

// The count fields of an object whose keys are already checked.
InstructionCount instructionCount(const json& value, const std::string& path) {
    InstructionCount read{
        .fewest = u32(required(value, path, "fewest"), member(path, "fewest")),
        .goal = std::nullopt,
        .note = value.contains("note") ? string(value["note"], member(path, "note")) : "",
        .why = string(required(value, path, "why"), member(path, "why")),
    };
    if (value.contains("goal")) read.goal = u32(value["goal"], member(path, "goal"));
    // A count needs a goal or a non-empty note, so {"fewest": 12, "why": "..."} throws at the
    // path's "note".
    if (!read.goal && read.note.empty()) {
        throw Unreadable(member(path, "note"), "is missing: it says why there is no goal");
    }
    return read;
}

// Any subset of the routines may be given, keyed by name, and routines left out stay nullopt. Each
// text row has its own label, variables and count.
Bench bench(const json& value, const std::string& path) {
    object(value, path, {"variables", "routines", "text"});
    Bench read;
    if (value.contains("variables")) {
        read.variables = variableMap(value["variables"], member(path, "variables"));
    }
    if (value.contains("routines")) {
        const std::string at = member(path, "routines");
        for (const auto& [name, count] : anyObject(value["routines"], at).items()) {
            const std::string entry = member(at, name);
            object(count, entry, {"fewest", "goal", "note", "why"});
            read.routines[routineIndex(name, entry)] = instructionCount(count, entry);
        }
    }
    if (value.contains("text")) {
        const std::string at = member(path, "text");
        for (std::size_t i = 0; i < array(value["text"], at).size(); ++i) {
            const std::string entry = element(at, i);
            const json& count = object(value["text"][i], entry,
                                       {"label", "variables", "fewest", "goal", "note", "why"});
            read.text.push_back({
                .label = string(required(count, entry, "label"), member(entry, "label")),
                .variables = count.contains("variables")
                                 ? variableMap(count["variables"], member(entry, "variables"))
                                 : Variables{},
                .count = instructionCount(count, entry),
            });
        }
    }
    return read;
}

// What the folder does not give, and why: each key one that it could give, with a reason.
std::map<std::string, std::string> waivers(const json& value, const std::string& path) {
    std::map<std::string, std::string> read;
    for (const auto& [key, reason] : anyObject(value, path).items()) {
        const std::string at = member(path, key);
        if (std::ranges::none_of(kExpectationKeys, [&](const char* name) { return key == name; })) {
            throw Unreadable(at, "is not an expectation a gauge folder gives");
        }
        read[key] = string(reason, at);
        if (read[key].empty()) throw Unreadable(at, "says not why it is waived");
    }
    return read;
}

// The top-level path is empty, so messages name top-level keys bare. An absent key leaves its
// optional empty, which gives reports as not given.
void readExpectations(const json& document, Gauge& gauge) {
    object(document, "",
           {"bitmap", "versionStrings", "records", "routines", "text", "differential", "bench",
            "waived"});
    if (document.contains("bitmap")) gauge.bitmap = bitmap(document["bitmap"], "bitmap");
    if (document.contains("versionStrings")) {
        gauge.versionStrings = versionStrings(document["versionStrings"], "versionStrings");
    }
    if (document.contains("records")) gauge.records = records(document["records"], "records");
    if (document.contains("routines")) gauge.routines = routines(document["routines"], "routines");
    if (document.contains("text")) gauge.text = text(document["text"], "text");
    if (document.contains("differential")) {
        gauge.differential = differential(document["differential"], "differential");
    }
    if (document.contains("bench")) gauge.bench = bench(document["bench"], "bench");
    if (document.contains("waived")) gauge.waivers = waivers(document["waived"], "waived");
}

// As a function-local static, the map is built on its first call, so it exists whenever
// registerReferenceModel first runs, whatever order other files are initialised in.
std::map<std::string, ResultModel>& resultModels() {
    static std::map<std::string, ResultModel> models;
    return models;
}

}  // namespace

// Returns null unless a model is registered under the gauge's name and records were read. The
// lambda captures its own copy of the model and records->charCount, passing it to textOf as the
// digit count.
ReferenceModel Gauge::referenceModel() const {
    const auto found = resultModels().find(name);
    if (found == resultModels().end() || !records) return nullptr;
    const ResultModel model = found->second;
    const int digits = static_cast<int>(records->charCount);
    return [model, digits](const Variables& variables, double argument) {
        return textOf(model(variables, argument), digits);
    };
}

// referenceModel and scenario are not read from JSON: one comes from the registry, the other from
// scenario.csv existing in the folder. Any other unknown key gives false.
bool Gauge::gives(const std::string& key) const {
    if (key == "bitmap") return bitmap.has_value();
    if (key == "versionStrings") return versionStrings.has_value();
    if (key == "records") return records.has_value();
    if (key == "routines") return routines.has_value();
    if (key == "text") return text.has_value();
    if (key == "differential") return differential.has_value();
    if (key == "bench") return bench.has_value();
    if (key == "referenceModel") return resultModels().contains(name);
    if (key == "scenario") return std::filesystem::exists(folder / "scenario.csv");
    return false;
}

const std::string* Gauge::waiver(const std::string& key) const {
    const auto found = waivers.find(key);
    return found != waivers.end() ? &found->second : nullptr;
}

// The keys come in kExpectationKeys order. A key that is both given and waived is not listed.
std::vector<std::string> Gauge::missing() const {
    std::vector<std::string> keys;
    for (const char* key : kExpectationKeys) {
        if (!gives(key) && !waiver(key)) keys.emplace_back(key);
    }
    return keys;
}

// emplace inserts nothing when the name is already registered, so the first model stays and the
// call returns false.
bool registerReferenceModel(const std::string& gauge, ResultModel model) {
    return resultModels().emplace(gauge, model).second;
}

// A folder without expectations.json returns a gauge with every optional empty and no problem, so
// missing lists each key the folder does not otherwise give.
Gauge readGauge(const std::filesystem::path& folder) {
    Gauge gauge;
    gauge.name = folder.filename().string();
    gauge.folder = folder;
    const auto file = folder / "expectations.json";
    if (!std::filesystem::exists(file)) return gauge;
    try {
        std::ifstream in(file);
        readExpectations(json::parse(in), gauge);
    } catch (const std::exception& error) {
        Gauge unread;
        unread.name = gauge.name;
        unread.folder = folder;
        unread.problem = file.string() + ": " + error.what();
        return unread;
    }
    return gauge;
}

// The list is built once, on first use, with the static initialisation the language makes
// thread-safe. Only subfolders holding gauge.cmake count, and sorting by name makes the order
// independent of directory iteration.
const std::vector<Gauge>& gauges() {
    static const std::vector<Gauge> all = [] {
        std::vector<Gauge> found;
        for (const auto& entry : std::filesystem::directory_iterator(GAUGES_SOURCE_DIR)) {
            if (std::filesystem::exists(entry.path() / "gauge.cmake")) {
                found.push_back(readGauge(entry.path()));
            }
        }
        std::ranges::sort(found, {}, &Gauge::name);
        return found;
    }();
    return all;
}

// The names come in the same sorted order as gauges().
std::vector<std::string> gaugeNames() {
    std::vector<std::string> names;
    for (const Gauge& gauge : gauges()) names.push_back(gauge.name);
    return names;
}

// An unknown name gets an entry in a static map, so the returned reference stays valid. Looking up
// the same name again reuses that entry, whose folder is left empty.
const Gauge& gauge(const std::string& name) {
    for (const Gauge& gauge : gauges()) {
        if (gauge.name == name) return gauge;
    }
    static std::map<std::string, Gauge> unknown;
    Gauge& none = unknown[name];
    none.name = name;
    none.problem = "no gauge folder named " + name + " in " GAUGES_SOURCE_DIR;
    return none;
}

}  // namespace catalog
