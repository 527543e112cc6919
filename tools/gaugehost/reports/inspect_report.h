#pragma once
// What `gaugehost inspect` gathers about a module, and its two printed forms.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pe/pe.h"
#include "records/module_records.h"
#include "session/outcome.h"
#include "session/routine_call.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {

// A routine inspect ran (or did not), and how it went.
struct RoutineOutcome {
    enum class Status { ran, faulted, notRun };
    std::string call;     // as the text shows it: "gaugeUpdate() of gauge 'corvan'"
    RoutineCall routine;  // the same for JSON
    Status status = Status::ran;
    std::string detail;                               // the fault, or why it was not run
    std::optional<std::uint32_t> eax = std::nullopt;  // what a routine returning a value returned
    std::optional<std::string> text = std::nullopt;   // what the text routine wrote
};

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
    std::vector<RoutineOutcome> routines;
};

// Everything inspect shows of the image: its directories and records, each routine run once in
// the host's order, and the findings. What cannot be read or run is a finding, never a failure.
// The report points at `image`, which must outlive it.
InspectReport gather(const pe::Image& image);

// The report's gauges, records, findings and routines for one gauge only, by name; the module's
// own records stay.
void keepOnlyGauge(InspectReport& report, const std::string& name);

void printInspectText(const InspectReport& report, std::ostream& out);
// Just the findings and the verdict.
void printInspectFindings(const InspectReport& report, std::ostream& out);
// The findings as the listing ends with them: "findings: none", or their count and one line each.
void printFindingLines(const InspectReport& report, std::ostream& out);
// A check failure when the report has findings, with their codes.
Outcome<void> inspectVerdict(const InspectReport& report);
// The JSON document for one module.
nlohmann::ordered_json inspectJson(const InspectReport& report);
const char* statusName(RoutineOutcome::Status status);

// The engines that provide an import of the report's module: "emulated" and "native" where the
// host provides it, "windows" where Wine's loader finds it (in Wine's DLLs or beside the module).
std::vector<std::string> enginesProviding(const InspectReport& report, const pe::ImportedDll& dll,
                                          const pe::ImportedFunction& function);

// "USER32.dll!wsprintfA", or "DLL!#7" for a function imported by ordinal; printable.
std::string importName(const pe::ImportedDll& dll, const pe::ImportedFunction& function);

// "1.0.0.0" from the two words of a fixed version field.
std::string versionText(std::uint32_t high, std::uint32_t low);
const char* roleName(records::FieldRole role);
const char* kindName(records::FieldKind kind);

// The label the records give a gauge ("corvan"), which starts each of its records' labels.
std::string gaugeLabel(const InspectReport& report, const records::GaugeView& gauge,
                       std::size_t index);

// The names of the variables a record's fields name: the host's, and the own names of the gauge
// the record belongs to (by its label, "corvan.text").
variables::VariableNames variableNamesOf(const InspectReport& report,
                                         const records::Record& record);
// The host variable a field names (a binding's varId), if it names one.
std::optional<std::uint32_t> variableOfField(const records::Field& field);

}  // namespace gaugehost::cli
