// gaugehost inspect --json: the same report as one JSON document for programs. Addresses and
// words are numbers, with a "0x..." text beside those people read in hex; colours also as their
// red, green and blue.
#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "reports/calls_json.h"
#include "reports/inspect_report.h"
#include "reports/json_format.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;
using gaugehost::hex;
using gaugehost::hexBytes;

// A resource type or id that has a number is given as that number, otherwise as its name text.
json resourceId(const pe::ResourceId& id) {
    return id.number ? json(*id.number) : json(id.name);
}

// The file and optional header fields, with each version pair joined as "major.minor" text, so
// linker 14 and 0 give "14.0". relocations is the count gather kept, which leaves out the ABSOLUTE
// padding entries.
json fileJson(const InspectReport& report) {
    const pe::Image& image = *report.image;
    const pe::FileHeader& file = image.fileHeader();
    const pe::OptionalHeader& optional = image.optionalHeader();
    return {
        {"name", image.fileName()},
        {"size", image.fileBytes().size()},
        {"machine", file.machine},
        {"machineName", pe::machineName(file.machine)},
        {"characteristics", file.characteristics},
        {"characteristicNames", pe::fileCharacteristicNames(file.characteristics)},
        {"timestamp", file.timeDateStamp},
        {"linkerVersion", std::to_string(optional.majorLinkerVersion) + "." +
                              std::to_string(optional.minorLinkerVersion)},
        {"osVersion", std::to_string(optional.majorOperatingSystemVersion) + "." +
                          std::to_string(optional.minorOperatingSystemVersion)},
        {"subsystem", optional.subsystem},
        {"subsystemName", pe::subsystemName(optional.subsystem)},
        {"subsystemVersion", std::to_string(optional.majorSubsystemVersion) + "." +
                                 std::to_string(optional.minorSubsystemVersion)},
        {"imageBase", optional.imageBase},
        {"entryPoint", optional.addressOfEntryPoint},
        {"imageSize", optional.sizeOfImage},
        {"relocations", report.relocations},
    };
}

// One object per section, in the image's order, with the characteristics both as the raw number
// and as their names.
json sectionsJson(const pe::Image& image) {
    json sections = json::array();
    for (const pe::Section& section : image.sections()) {
        sections.push_back(
            {{"name", section.name},
             {"virtualAddress", section.virtualAddress},
             {"virtualSize", section.virtualSize},
             {"rawOffset", section.rawOffset},
             {"rawSize", section.rawSize},
             {"characteristics", section.characteristics},
             {"characteristicNames", pe::sectionCharacteristicNames(section.characteristics)}});
    }
    return sections;
}

// Null when the image has no export directory or it could not be read, since readDirectory leaves
// the optional empty then. An export without a name, or one that is not forwarded, gives null in
// that key.
json exportsJson(const std::optional<pe::ExportDirectory>& exports) {
    if (!exports) return nullptr;
    json entries = json::array();
    for (const pe::Export& symbol : exports->exports) {
        entries.push_back(
            {{"ordinal", symbol.ordinal},
             {"name", symbol.name ? json(*symbol.name) : json(nullptr)},
             {"rva", symbol.rva},
             {"forwarder", symbol.forwarder ? json(*symbol.forwarder) : json(nullptr)}});
    }
    return {{"dllName", exports->dllName},
            {"ordinalBase", exports->ordinalBase},
            {"timestamp", exports->timeDateStamp},
            {"entries", entries}};
}

// Each imported DLL with its functions in order. A function imported by ordinal alone has a null
// name. A function imported by name has a null ordinal. Its engines list comes from
// enginesProviding and may be empty.
json importsJson(const InspectReport& report) {
    json dlls = json::array();
    for (const pe::ImportedDll& dll : report.imports) {
        json functions = json::array();
        for (const pe::ImportedFunction& function : dll.functions) {
            functions.push_back(
                {{"name", function.name ? json(*function.name) : json(nullptr)},
                 {"hint", function.hint},
                 {"ordinal", function.ordinal ? json(*function.ordinal) : json(nullptr)},
                 {"iatRva", function.iatRva},
                 {"engines", enginesProviding(report, dll, function)}});
        }
        dlls.push_back({{"dll", dll.name}, {"functions", functions}});
    }
    return dlls;
}

// Only each resource's size is given; its bytes are left out of the document.
json resourcesJson(const std::vector<pe::Resource>& resources) {
    json out = json::array();
    for (const pe::Resource& resource : resources) {
        out.push_back({{"type", resourceId(resource.type)},
                       {"id", resourceId(resource.id)},
                       {"language", resource.language},
                       {"codePage", resource.codePage},
                       {"size", resource.bytes.size()}});
    }
    return out;
}

// Null when there is no version resource or it could not be read. The fixed file and product
// versions become dotted text through versionText, and the other fixed fields stay raw numbers.
// Each string table's pairs become an array of key and value objects, which keeps their order and
// any repeated key.
json versionJson(const std::optional<pe::VersionInfo>& version) {
    if (!version) return nullptr;
    const pe::FixedFileInfo& fixed = version->fixed;
    json tables = json::array();
    for (const pe::StringTable& table : version->stringTables) {
        json strings = json::array();
        for (const auto& [key, value] : table.strings) {
            strings.push_back({{"key", key}, {"value", value}});
        }
        tables.push_back({{"key", table.key}, {"strings", strings}});
    }
    json translations = json::array();
    for (const pe::Translation& translation : version->translations) {
        translations.push_back(
            {{"language", translation.language}, {"codePage", translation.codePage}});
    }
    return {{"fixed",
             {{"fileVersion", versionText(fixed.fileVersionMS, fixed.fileVersionLS)},
              {"productVersion", versionText(fixed.productVersionMS, fixed.productVersionLS)},
              {"flagsMask", fixed.flagsMask},
              {"flags", fixed.flags},
              {"os", fixed.os},
              {"type", fixed.type},
              {"subtype", fixed.subtype},
              {"dateMS", fixed.dateMS},
              {"dateLS", fixed.dateLS}}},
            {"stringTables", tables},
            {"translations", translations}};
}

// Every field gets its name, place, role, kind and raw bytes in hex; the keys added after those
// depend on its kind.
json fieldJson(const records::Field& field, const variables::VariableNames& names) {
    json out = {{"name", field.name},           {"offset", field.offset},
                {"size", field.size},           {"role", roleName(field.role)},
                {"kind", kindName(field.kind)}, {"raw", hexBytes(field.raw)}};
    switch (field.kind) {
        case records::FieldKind::unsignedWord:
            out["value"] = field.word;
            out["hex"] = hex(field.word);
            break;
        // The word's low byte is red, the next byte green and the third blue: 0x00336699 gives red
        // 153, green 102 and blue 51.
        case records::FieldKind::colour:
            out["value"] = field.word;
            out["hex"] = hex(field.word);
            out["red"] = field.word & 0xFF;
            out["green"] = (field.word >> 8) & 0xFF;
            out["blue"] = (field.word >> 16) & 0xFF;
            break;
        // The same word read as a 32-bit signed value: 0xFFFFFFFF gives -1, while "hex" still
        // shows the unsigned word.
        case records::FieldKind::signedWord:
            out["value"] = static_cast<std::int32_t>(field.word);
            out["hex"] = hex(field.word);
            break;
        case records::FieldKind::pointer:
        case records::FieldKind::routine:
            out["value"] = field.word;
            out["hex"] = hex(field.word);
            // An empty target means the word points at nothing named, and gives null.
            out["target"] = field.target.empty() ? json(nullptr) : json(field.target);
            break;
        case records::FieldKind::float64:
            // valueJson's keys are merged into the field's object rather than nested under one
            // key.
            out.update(valueJson(field.number));
            break;
        case records::FieldKind::text:
            out["value"] = field.text;
            break;
        case records::FieldKind::bytes:
            out["value"] = hexBytes(field.raw);
            break;
    }
    // Only a nonzero unsigned varId word gives a "variable" key, named with the gauge's names that
    // recordsJson looked up for the record.
    if (const auto id = variableOfField(field)) out["variable"] = variableJson(*id, names);
    return out;
}

json recordsJson(const InspectReport& report) {
    json out = json::array();
    for (const records::Record& record : report.view.records) {
        // The names are looked up once per record and shared by all of its fields.
        const variables::VariableNames names = variableNamesOf(report, record);
        json fields = json::array();
        for (const records::Field& field : record.fields) fields.push_back(fieldJson(field, names));
        out.push_back({{"type", record.type},
                       {"label", record.label},
                       {"address", record.address},
                       {"size", record.size},
                       {"fields", fields}});
    }
    return out;
}

// A routine run or not run, as calls are listed everywhere: the call, then its outcome.
json routineOutcomeJson(const RoutineOutcome& routine) {
    // eax appears only when the run kept one, and text only for a text routine; a fault or a
    // routine not run carries its reason instead.
    json out{{"call", routineCallJson(routine.routine)}};
    switch (routine.status) {
        case RoutineOutcome::Status::ran:
            out["outcome"] = "ran";
            if (routine.eax) out["eax"] = *routine.eax;
            if (routine.text) out["text"] = *routine.text;
            break;
        case RoutineOutcome::Status::faulted:
            out["outcome"] = "faulted";
            out["fault"] = routine.detail;
            break;
        case RoutineOutcome::Status::notRun:
            out["outcome"] = "notRun";
            out["why"] = routine.detail;
            break;
    }
    return out;
}

}  // namespace

nlohmann::ordered_json inspectJson(const InspectReport& report) {
    // Findings and routines are built first; ordered_json keeps keys in insertion order, so the
    // document's keys always come in the order set below.
    json findings = json::array();
    for (const records::Finding& finding : report.view.findings) {
        findings.push_back(
            {{"code", finding.code}, {"where", finding.where}, {"message", finding.message}});
    }
    json routines = json::array();
    for (const RoutineOutcome& routine : report.routines) {
        routines.push_back(routineOutcomeJson(routine));
    }
    json document = jsonDocument("inspect");
    document["module"] = report.image->fileName();
    document["file"] = fileJson(report);
    document["sections"] = sectionsJson(*report.image);
    document["exports"] = exportsJson(report.exports);
    document["imports"] = importsJson(report);
    document["resources"] = resourcesJson(report.resources);
    document["version"] = versionJson(report.version);
    document["records"] = recordsJson(report);
    document["routines"] = routines;
    document["findings"] = findings;
    // The verdict comes from inspectVerdict, which fails exactly when there is at least one
    // finding.
    document["verdict"] = verdictJson(inspectVerdict(report));
    return document;
}

}  // namespace gaugehost::cli
