#pragma once
// What `gaugehost inspect` gathers about a module, and its two printed forms.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pe/pe.h"
#include "records/module_records.h"

namespace gaugehost::cli {

struct InspectReport {
    const pe::Image* image = nullptr;
    std::optional<pe::ExportDirectory> exports;
    std::vector<pe::ImportedDll> imports;
    std::size_t relocations = 0;  // base relocations, not counting the padding entries
    std::vector<pe::Resource> resources;
    std::optional<pe::VersionInfo> version;
    // The records as at load, with the MouseArea lists and module-level bindings the module
    // handed to the host, and the findings of every check.
    records::ModuleView view;
};

void printInspectText(const InspectReport& report, std::ostream& out);
void printInspectJson(const InspectReport& report, std::ostream& out);

// Readable names of header values and flag bits, shared by both forms.
std::string machineName(std::uint16_t machine);
std::string subsystemName(std::uint16_t subsystem);
std::vector<std::string> fileCharacteristicNames(std::uint16_t characteristics);
std::vector<std::string> sectionCharacteristicNames(std::uint32_t characteristics);
// "1.0.0.0" from the two words of a fixed version field.
std::string versionText(std::uint32_t high, std::uint32_t low);
const char* roleName(records::FieldRole role);
const char* kindName(records::FieldKind kind);

}  // namespace gaugehost::cli
