// gaugehost inspect, as tables for people.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/printable.h"
#include "reports/inspect_report.h"
#include "reports/table.h"
#include "session/values.h"

namespace gaugehost::cli {

namespace {

using gaugehost::hex;
using gaugehost::hex16;

// Caps the hex dump of a bytes field: longer fields show their first 16 bytes followed by the
// total length.
constexpr std::size_t kMaxBytesShown = 16;

// Joins the names with ", "; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// Appends the names in parentheses after the hex value; with no names the hex value stands alone.
std::string withNames(std::string hexValue, const std::vector<std::string>& names) {
    return names.empty() ? hexValue : hexValue + " (" + joined(names) + ")";
}

// An all-zero field is summarised by its length instead of being dumped. An empty vector also
// passes all_of and prints as "0 bytes, all zero". A 20-byte field prints 16 pairs, then " ... (20
// bytes)".
std::string bytesText(const std::vector<std::uint8_t>& bytes) {
    if (std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; })) {
        return std::to_string(bytes.size()) + " bytes, all zero";
    }
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < kMaxBytesShown; ++i) {
        char text[4];
        // The four-byte buffer holds the two hex digits of one byte plus the terminating NUL.
        std::snprintf(text, sizeof text, "%02x", bytes[i]);
        if (i) out += ' ';
        out += text;
    }
    if (bytes.size() > kMaxBytesShown) {
        out += " ... (";
        out += std::to_string(bytes.size());
        out += " bytes)";
    }
    return out;
}

// Decimal, hex and a note for one field; a variable's note is what is known of it.
std::vector<std::string> fieldCells(const records::Field& field,
                                    const variables::VariableNames& names) {
    // Produces five cells in the table's column order: offset, name, decimal, hex and note. Kinds
    // that leave a cell unset print it blank.
    std::string decimal, hexText, note;
    switch (field.kind) {
        case records::FieldKind::unsignedWord:
            decimal = std::to_string(field.word);
            hexText = hex(field.word);
            break;
        case records::FieldKind::signedWord:
            // The same word reinterpreted as signed: 0xFFFFFFFF shows -1, while its hex cell is
            // unchanged.
            decimal = std::to_string(static_cast<std::int32_t>(field.word));
            hexText = hex(field.word);
            break;
        case records::FieldKind::pointer:
        case records::FieldKind::routine:
            // A zero pointer or routine reads "null" in the decimal column; a nonzero one leaves
            // that column blank and shows only hex.
            decimal = field.word == 0 ? "null" : "";
            hexText = hex(field.word);
            if (!field.target.empty()) note = "-> " + field.target;
            break;
        case records::FieldKind::colour:
            hexText = hex(field.word);
            // Unpacks the colour as 0x00BBGGRR: 0x00336699 reads "red 153, green 102, blue 51".
            note = "red " + std::to_string(field.word & 0xFF) + ", green " +
                   std::to_string((field.word >> 8) & 0xFF) + ", blue " +
                   std::to_string((field.word >> 16) & 0xFF);
            break;
        case records::FieldKind::float64:
            decimal = formatValue(field.number);
            hexText = formatBits(field.number);
            break;
        case records::FieldKind::text:
            decimal = doubleQuoted(field.text);
            break;
        case records::FieldKind::bytes:
            decimal = bytesText(field.raw);
            break;
    }
    // A field that names a host variable replaces any note set above with that variable's
    // description. The host-filled marker is appended after that, separated by two spaces when a
    // note already exists.
    if (const auto variable = variableOfField(field)) note = names.description(*variable);
    if (field.role == records::FieldRole::hostFilled) note += note.empty() ? "*host*" : "  *host*";
    // The offset is shown relative to the record, such as "+12".
    std::string offset = "+";
    offset += std::to_string(field.offset);
    return {offset, field.name, decimal, hexText, note};
}

// report.image is dereferenced without a check, so the report must still point at a live image.
void printFile(const InspectReport& report, std::ostream& out) {
    const pe::Image& image = *report.image;
    const pe::FileHeader& file = image.fileHeader();
    const pe::OptionalHeader& optional = image.optionalHeader();
    out << image.fileName() << "\n";
    Table table;
    table.add({"machine", hex16(file.machine) + " (" + pe::machineName(file.machine) + ")"});
    table.add({"characteristics", withNames(hex16(file.characteristics),
                                            pe::fileCharacteristicNames(file.characteristics))});
    table.add({"timestamp", hex(file.timeDateStamp)});
    table.add({"linker version", std::to_string(optional.majorLinkerVersion) + "." +
                                     std::to_string(optional.minorLinkerVersion)});
    table.add({"OS version", std::to_string(optional.majorOperatingSystemVersion) + "." +
                                 std::to_string(optional.minorOperatingSystemVersion)});
    table.add({"subsystem", std::to_string(optional.subsystem) + " (" +
                                pe::subsystemName(optional.subsystem) + ") " +
                                std::to_string(optional.majorSubsystemVersion) + "." +
                                std::to_string(optional.minorSubsystemVersion)});
    table.add({"image base", hex(optional.imageBase)});
    table.add({"entry point", hex(optional.addressOfEntryPoint)});
    table.add({"file size", std::to_string(image.fileBytes().size()) + " bytes"});
    table.add({"image size", std::to_string(optional.sizeOfImage) + " bytes (" +
                                 hex(optional.sizeOfImage) + ")"});
    table.add({"relocations", std::to_string(report.relocations)});
    table.print(out);
}

void printSections(const pe::Image& image, std::ostream& out) {
    out << "\nsections\n";
    Table table;
    table.add({"name", "address", "size", "file offset", "file size", "characteristics"});
    for (const pe::Section& section : image.sections()) {
        table.add({printable(section.name), hex(section.virtualAddress), hex(section.virtualSize),
                   hex(section.rawOffset), hex(section.rawSize),
                   withNames(hex(section.characteristics),
                             pe::sectionCharacteristicNames(section.characteristics))});
    }
    table.print(out);
}

// An export with a forwarder shows "-> target" in place of its address; an export with no name
// shows "(no name)".
void printExportsAndImports(const InspectReport& report, std::ostream& out) {
    if (!report.exports) {
        out << "\nexports: none\n";
    } else {
        out << "\nexports of " << doubleQuoted(report.exports->dllName) << ", ordinal base "
            << report.exports->ordinalBase << "\n";
        Table table;
        table.add({"ordinal", "name", "address"});
        for (const pe::Export& symbol : report.exports->exports) {
            table.add({std::to_string(symbol.ordinal),
                       symbol.name ? printable(*symbol.name) : "(no name)",
                       symbol.forwarder ? "-> " + printable(*symbol.forwarder) : hex(symbol.rva)});
        }
        table.print(out);
    }
    // The imports heading is always printed, with ": none" added when the module imports nothing.
    out << "\nimports" << (report.imports.empty() ? ": none" : "") << "\n";
    Table table;
    for (const pe::ImportedDll& dll : report.imports) {
        for (const pe::ImportedFunction& function : dll.functions) {
            const std::string name = importName(dll, function);
            std::string engines;
            // An import that no engine provides reads "on no engine".
            for (const std::string& engine : enginesProviding(report, dll, function)) {
                engines += (engines.empty() ? "" : ", ") + engine;
            }
            table.add({name, "hint " + std::to_string(function.hint),
                       "slot " + hex(function.iatRva),
                       engines.empty() ? "on no engine" : "on " + engines});
        }
    }
    table.print(out);
}

void printResources(const InspectReport& report, std::ostream& out) {
    out << "\nresources" << (report.resources.empty() ? ": none" : "") << "\n";
    if (!report.resources.empty()) {
        Table table;
        table.add({"type", "id", "language", "code page", "size"});
        for (const pe::Resource& resource : report.resources) {
            table.add({pe::describe(resource.type), pe::describe(resource.id),
                       std::to_string(resource.language), std::to_string(resource.codePage),
                       std::to_string(resource.bytes.size())});
        }
        table.print(out);
    }
    // A module without version information ends this section right after the resource table.
    if (!report.version) {
        out << "\nversion: none\n";
        return;
    }
    const pe::FixedFileInfo& fixed = report.version->fixed;
    out << "\nversion\n";
    Table table;
    table.add({"file version", versionText(fixed.fileVersionMS, fixed.fileVersionLS)});
    table.add({"product version", versionText(fixed.productVersionMS, fixed.productVersionLS)});
    table.add({"flags mask", hex(fixed.flagsMask)});
    table.add({"flags", hex(fixed.flags)});
    table.add({"OS", hex(fixed.os)});
    table.add({"file type", std::to_string(fixed.type)});
    table.add({"file subtype", std::to_string(fixed.subtype)});
    table.add({"file date", hex(fixed.dateMS) + " " + hex(fixed.dateLS)});
    // Each string table gets a heading row holding a single cell, followed by its key and value
    // rows indented by two spaces.
    for (const pe::StringTable& strings : report.version->stringTables) {
        table.add({"strings " + printable(strings.key)});
        for (const auto& [key, value] : strings.strings) {
            table.add({"  " + printable(key), doubleQuoted(value)});
        }
    }
    for (const pe::Translation& translation : report.version->translations) {
        table.add({"translation", "language " + hex16(translation.language) + ", code page " +
                                      std::to_string(translation.codePage)});
    }
    table.print(out);
}

// Names are resolved separately for each record, because a record's own variable names depend on
// which gauge its label belongs to.
void printRecords(const InspectReport& report, std::ostream& out) {
    out << "\nrecords\n";
    for (const records::Record& record : report.view.records) {
        out << record.type << " " << printable(record.label) << " at " << hex(record.address)
            << ", " << record.size << " bytes\n";
        const variables::VariableNames names = variableNamesOf(report, record);
        Table table("    ");
        for (const records::Field& field : record.fields) table.add(fieldCells(field, names));
        table.print(out);
    }
}

// The outcome cell starts with the status name, then appends eax, the written text and the detail,
// each only when present and each after ": ".
void printRoutines(const InspectReport& report, std::ostream& out) {
    out << "\nroutines run\n";
    Table table;
    for (const RoutineOutcome& routine : report.routines) {
        std::string outcome = statusName(routine.status);
        if (routine.eax) outcome += ": eax " + hex(*routine.eax);
        if (routine.text) outcome += ": text " + doubleQuoted(*routine.text);
        if (!routine.detail.empty()) outcome += ": " + printable(routine.detail);
        table.add({printable(routine.call), outcome});
    }
    table.print(out);
}

}  // namespace

// Prints one line per finding as "where: message [code]", with where and message passed through
// printable.
void printFindingLines(const InspectReport& report, std::ostream& out) {
    const records::ModuleView& view = report.view;
    if (view.findings.empty()) {
        out << "\nfindings: none\n";
        return;
    }
    out << "\nfindings: " << view.findings.size() << "\n";
    for (const records::Finding& finding : view.findings) {
        out << "  " << printable(finding.where) << ": " << printable(finding.message) << " ["
            << finding.code << "]\n";
    }
}

// Sections print in a fixed order (file, sections, imports and exports, resources, records,
// routines), so the listing always ends with the findings.
void printInspectText(const InspectReport& report, std::ostream& out) {
    printFile(report, out);
    printSections(*report.image, out);
    printExportsAndImports(report, out);
    printResources(report, out);
    printRecords(report, out);
    printRoutines(report, out);
    printFindingLines(report, out);
}

// Prints the file name line, then the findings, as the short form of the listing.
void printInspectFindings(const InspectReport& report, std::ostream& out) {
    out << report.image->fileName() << "\n";
    printFindingLines(report, out);
}

}  // namespace gaugehost::cli
