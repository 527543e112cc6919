// What gaugehost inspect gathers about a module: the file, the records, the routines run and
// the findings.
#include "reports/inspect_report.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/hex.h"
#include "common/printable.h"
#include "emulated/emulated_module.h"
#include "panel/provided_imports.h"
#include "render/dib.h"
#include "session/gauge_session.h"
#include "session/variable_names.h"
#include "windows/system_libraries.h"

namespace gaugehost::cli {

namespace {

// Addresses the module handed to the services that name records no other record points to.
struct ServiceRecords {
    // First arguments of mouseAreasInstall calls, each address once, in the order first seen.
    std::vector<std::uint32_t> mouseAreaLists;
    // First arguments of variableLookup calls, each address once, in the order first seen.
    std::vector<std::uint32_t> bindings;
};

// A linear search keeps first-seen order and drops repeats; the lists are as long as the distinct
// addresses handed over.
void addOnce(std::vector<std::uint32_t>& addresses, std::uint32_t address) {
    if (std::ranges::find(addresses, address) == addresses.end()) addresses.push_back(address);
}

// Runs the module's routines the way the host first shows it (panel::moduleLife): the entry
// routine, module start, then each gauge's seven routines and its text routine, module stop and
// detach. Each outcome is kept; a routine that faults is a finding. A module that cannot be
// linked runs nothing after its entry routine: each routine is still named, as not run. What the
// module hands to mouseAreasInstall and variableLookup is noted, for the records no other record
// points to.
class RoutineRun {
  public:
    // Holds references only: the module and the report must outlive the run.
    RoutineRun(emulated::EmulatedModule& module, InspectReport& report)
        : module_(module), report_(report) {}

    ServiceRecords run() {
        module_.setServiceObserver([this](const contract::ServiceCall& call) {
            // Calls with no arguments are ignored, as the address noted is always the first
            // argument.
            if (call.arguments.empty()) return;
            if (call.slot == contract::kMouseAreasInstall)
                addOnce(found_.mouseAreaLists, call.arguments[0]);
            if (call.slot == contract::kVariableLookup) addOnce(found_.bindings, call.arguments[0]);
        });
        // The gauge count comes from the records read at load, so moduleLife makes the gauge calls
        // for that many gauges.
        const auto gauges = static_cast<unsigned>(report_.view.gauges.size());
        for (const panel::HostCall& call : panel::moduleLife(module_.base(), gauges)) step(call);
        // Clearing the observer stops the module from calling into this object after run returns;
        // gather uses the object as a temporary.
        module_.setServiceObserver(nullptr);
        return found_;
    }

  private:
    // Makes the call and keeps its outcome; once the module has failed to link, every call is
    // named as not run instead, as is the text routine of a gauge without a text element.
    void step(const panel::HostCall& call) {
        using Kind = panel::HostCall::Kind;
        // The link step records no routine of its own. Its failure becomes a "not-linked" finding
        // and sets notRunWhy_, which turns every later call into a routine not run.
        if (call.kind == Kind::link) {
            if (auto linked = panel::makeHostCall(module_, call); !linked.result) {
                report_.view.findings.push_back(
                    {"ImportTable", linked.result.error().message, "not-linked"});
                notRunWhy_ = "the module could not be linked";
            }
            return;
        }
        std::string name = callName(call);
        if (call.kind == Kind::gaugeRoutine || call.kind == Kind::text) {
            // The suffix, such as " of gauge 'Airspeed'", is also what keepOnlyGauge matches to
            // keep or drop a routine and its findings.
            name += " of gauge '" + printable(report_.view.gauges[call.gauge].name) + "'";
        }
        RoutineCall routine = routineCallOf(call);
        const bool textless = call.kind == Kind::text && !report_.view.gauges[call.gauge].text;
        // For a textless gauge whose module did link, value_or gives the text-element reason; once
        // linking has failed, that failure is the reason given.
        if (notRunWhy_ || textless) {
            report_.routines.push_back({name, std::move(routine), RoutineOutcome::Status::notRun,
                                        notRunWhy_.value_or("the gauge has no text element")});
            return;
        }
        const panel::HostCallOutcome outcome = panel::makeHostCall(module_, call);
        if (!outcome.result) {
            fault(std::move(routine), name, outcome.result.error().message);
            return;
        }
        // A text routine keeps the argument it was passed and the text it drew, but no eax;
        // textCallProblem can add a finding under the call's name.
        if (const auto& text = outcome.text) {
            routine.argument = text->argument;
            report_.routines.push_back({.call = name,
                                        .routine = std::move(routine),
                                        .status = RoutineOutcome::Status::ran,
                                        .detail = "",
                                        .eax = std::nullopt,
                                        .text = text->text});
            if (auto problem = textCallProblem(*text)) {
                report_.view.findings.push_back({name, problem->message, problem->code});
            }
            return;
        }
        RoutineOutcome ran{name, std::move(routine), RoutineOutcome::Status::ran, ""};
        // eax is kept only for the calls that returnsInEax says return one there.
        if (panel::returnsInEax(call)) ran.eax = outcome.result->eax;
        report_.routines.push_back(std::move(ran));
        // An entry routine that returns anything other than 1 on process attach still counts as
        // ran, and adds an "entry-refused" finding that shows the value in hex.
        if (call.kind == Kind::entry && call.reason == panel::processAttach &&
            outcome.result->eax != 1) {
            report_.view.findings.push_back(
                {"entry routine",
                 "refused process attach (returned " + hex(outcome.result->eax) + ")",
                 "entry-refused"});
        }
    }

    // The fault without the module and routine, which the report names already.
    void fault(RoutineCall routine, const std::string& call, const std::string& message) {
        // faultDetail is handed the module's file name and the call's name; the same detail goes
        // both into the routine's outcome and into the "routine-fault" finding.
        const std::string detail = faultDetail(message, module_.fileName(), call);
        report_.routines.push_back(
            {call, std::move(routine), RoutineOutcome::Status::faulted, detail});
        report_.view.findings.push_back({call, detail, "routine-fault"});
    }

    emulated::EmulatedModule& module_;
    InspectReport& report_;
    ServiceRecords found_;
    std::optional<std::string> notRunWhy_;  // set when the module could not be linked
};

void readServiceRecords(const emulated::EmulatedModule& module, const ServiceRecords& found,
                        records::ModuleView& view) {
    // Each address noted during the run is read into the view as its records. One that cannot be
    // read becomes a "record-unreadable" finding, and the rest are still read.
    for (const std::uint32_t list : found.mouseAreaLists) {
        if (auto read =
                records::readMouseAreas(module.memoryReader(), list, module.bounds(), {}, view);
            !read) {
            view.findings.push_back(
                {"mouseAreasInstall", read.error().message, "record-unreadable"});
        }
    }
    for (const std::uint32_t binding : found.bindings) {
        if (auto read =
                records::readModuleBinding(module.memoryReader(), binding, module.bounds(), view);
            !read) {
            view.findings.push_back({"variableLookup", read.error().message, "record-unreadable"});
        }
    }
}

// Each text element's box against the size its bitmap resource's header gives.
void checkBitmapSizes(const InspectReport& report, records::ModuleView& view) {
    // Bitmaps that cannot be decoded are gathered apart and appended after checkBoxSizes returns,
    // so view is not changed while checkBoxSizes is using it.
    std::vector<records::Finding> unreadable;
    records::checkBoxSizes(
        view, [&](std::uint32_t id) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
            // The first resource that is a bitmap with that numeric id decides. An id with no such
            // resource gives nullopt. A bitmap that cannot be decoded gives nullopt and a
            // "bitmap-unreadable" finding.
            for (const pe::Resource& resource : report.resources) {
                if (resource.type.number != pe::kBitmapResource || resource.id.number != id) {
                    continue;
                }
                const std::string what = "bitmap resource " + std::to_string(id);
                auto picture = render::decodeDib(resource.bytes, what);
                if (!picture) {
                    unreadable.push_back({what, picture.error().message, "bitmap-unreadable"});
                    return std::nullopt;
                }
                return std::pair{static_cast<std::int32_t>(picture->width()),
                                 static_cast<std::int32_t>(picture->height())};
            }
            return std::nullopt;
        });
    view.findings.insert(view.findings.end(), unreadable.begin(), unreadable.end());
}

// A directory that cannot be read is a finding; the rest of the file is still shown.
template <class T>
T readDirectory(Result<T> read, const std::string& where, InspectReport& report) {
    // On failure the default T, an empty vector or optional, is returned, so each later step sees
    // the directory as absent rather than stopping.
    if (read) return std::move(*read);
    report.view.findings.push_back({where, read.error().message, "directory-unreadable"});
    return T{};
}

// The records as the image holds them at its preferred base, read without running anything.
void readRecordsAtLoad(const pe::Image& image, InspectReport& report) {
    std::optional<std::uint32_t> linkage;
    if (report.exports) {
        // Linkage's address is the preferred base plus its RVA; if more than one export is named
        // Linkage, the last one wins.
        for (const pe::Export& symbol : report.exports->exports) {
            if (symbol.name == "Linkage") linkage = image.optionalHeader().imageBase + symbol.rva;
        }
    }
    if (!linkage) {
        report.view.findings.push_back({"exports", "does not export Linkage", "no-linkage"});
        return;
    }
    const std::uint32_t base = image.optionalHeader().imageBase;
    // Mapping at the preferred base makes the addresses read in the records match the image's own
    // base.
    auto bytes = image.map(base);
    if (!bytes) {
        report.view.findings.push_back({"image", bytes.error().message, "not-loadable"});
        return;
    }
    auto view = records::readModuleRecords(records::imageReader(*bytes, base), *linkage,
                                           panel::imageBounds(image, base));
    if (!view) {
        report.view.findings.push_back({"Linkage", view.error().message, "record-unreadable"});
        return;
    }
    // The view read replaces the report's view. The findings gathered before it, such as
    // unreadable directories, are put ahead of the view's own findings.
    auto findings = std::move(report.view.findings);
    report.view = std::move(*view);
    report.view.findings.insert(report.view.findings.begin(), findings.begin(), findings.end());
}

}  // namespace

// Reads the directories, then the records at load. Only when records were found is the module
// loaded and its routines run. The records handed to the services are then read, and each text
// element's box is checked against its bitmap. Each failure becomes a finding, so the report is
// complete as far as it could get.
InspectReport gather(const pe::Image& image) {
    InspectReport report;
    report.image = &image;
    report.exports = readDirectory(image.exports(), "exports", report);
    report.imports = readDirectory(image.imports(), "imports", report);
    const auto relocations = readDirectory(image.relocations(), "relocations", report);
    // ABSOLUTE entries only pad a block to a 4-byte size; they relocate nothing.
    report.relocations = static_cast<std::size_t>(
        std::ranges::count_if(relocations, [](const pe::Relocation& relocation) {
            return relocation.type != pe::kRelocationAbsolute;
        }));
    report.resources = readDirectory(image.resources(), "resources", report);
    report.version = readDirectory(image.versionInfo(), "version", report);
    readRecordsAtLoad(image, report);
    // Without records, which happens with no Linkage export, an image that cannot be mapped or
    // records that cannot be read, a single "every routine" entry stands for all the routines,
    // which are not run; the bitmap check still runs.
    if (report.view.records.empty()) {
        report.routines.push_back({"every routine", RoutineCall{.routine = "all"},
                                   RoutineOutcome::Status::notRun,
                                   "the module has no Linkage record to find them by"});
        checkBitmapSizes(report, report.view);
        return report;
    }

    panel::LoadOptions options;
    // With callEntry off, loading does not call the entry routine, so RoutineRun calls it first
    // and records its outcome like any other routine.
    options.callEntry = false;
    auto module = emulated::EmulatedModule::load(image, options);
    if (!module) {
        report.view.findings.push_back({"module", module.error().message, "not-loadable"});
        report.routines.push_back({"every routine", RoutineCall{.routine = "all"},
                                   RoutineOutcome::Status::notRun, "the module cannot be loaded"});
    } else {
        // The records the module handed to the services are read only after the whole run, from
        // the addresses noted during it.
        const ServiceRecords found = RoutineRun(**module, report).run();
        readServiceRecords(**module, found, report.view);
    }
    checkBitmapSizes(report, report.view);
    return report;
}

Outcome<void> inspectVerdict(const InspectReport& report) {
    // Two findings give "module.dll: 2 findings"; the failure's codes follow the findings' order,
    // one per finding, repeats kept.
    const std::size_t findings = report.view.findings.size();
    if (findings == 0) return {};
    Failure failure{kExitCheckFailed, report.image->fileName() + ": " + std::to_string(findings) +
                                          (findings == 1 ? " finding" : " findings")};
    for (const records::Finding& finding : report.view.findings) {
        failure.codes.push_back(finding.code);
    }
    return std::unexpected(std::move(failure));
}

// Keeps what belongs to the named gauge or to none. With gauges Airspeed and Altimeter, keeping
// Airspeed drops the record "Altimeter.header" and the routines and findings ending " of gauge
// 'Altimeter'", but keeps "Airspeed.needle" and module-wide records such as one labelled
// "Linkage".
void keepOnlyGauge(InspectReport& report, const std::string& name) {
    const std::string mine = printable(name) + ".";
    const std::string of = " of gauge '" + printable(name) + "'";
    std::vector<std::string> others;
    for (const records::GaugeView& gauge : report.view.gauges) {
        if (gauge.name != name) others.push_back(printable(gauge.name) + ".");
    }
    const auto belongsToAnother = [&](const std::string& label) {
        // A label with the gauge's own prefix is kept even when it also starts with another
        // gauge's prefix, as with gauges A and A.B.
        if (label.starts_with(mine)) return false;
        return std::ranges::any_of(
            others, [&](const std::string& other) { return label.starts_with(other); });
    };
    std::erase_if(report.view.records,
                  [&](const records::Record& record) { return belongsToAnother(record.label); });
    // A finding goes when its place belongs to another gauge's records or names another gauge's
    // routine.
    std::erase_if(report.view.findings, [&](const records::Finding& finding) {
        return belongsToAnother(finding.where) ||
               (finding.where.find(" of gauge '") != std::string::npos &&
                !finding.where.ends_with(of));
    });
    // Routines that name no gauge, such as module start or the entry routine, stay.
    std::erase_if(report.routines, [&](const RoutineOutcome& routine) {
        return routine.call.find(" of gauge '") != std::string::npos && !routine.call.ends_with(of);
    });
    // The summary and the routines decoded are of this gauge alone too.
    std::erase_if(report.view.gauges,
                  [&](const records::GaugeView& gauge) { return gauge.name != name; });
}

// A gauge whose header record is labelled "Airspeed.header" gives "Airspeed"; with no such record,
// index 2 gives "gauge2".
std::string gaugeLabel(const InspectReport& report, const records::GaugeView& gauge,
                       std::size_t index) {
    // Its header's label less ".header".
    for (const records::Record& record : report.view.records) {
        if (record.address == gauge.headerAddress && record.label.ends_with(".header")) {
            // 7 is the length of ".header".
            return record.label.substr(0, record.label.size() - 7);
        }
    }
    return "gauge" + std::to_string(index);
}

variables::VariableNames variableNamesOf(const InspectReport& report,
                                         const records::Record& record) {
    // The first gauge whose name and a dot start the record's label, and that has names built into
    // the tool, supplies them; otherwise the names are empty.
    for (const records::GaugeView& gauge : report.view.gauges) {
        if (!record.label.starts_with(gauge.name + ".")) continue;
        // A gauge's own names are built into the tool and checked by its tests.
        if (auto names = variableNamesFor(gauge.name)) return std::move(*names);
    }
    return {};
}

std::optional<std::uint32_t> variableOfField(const records::Field& field) {
    // Only an unsigned word named varId, or ending in ".varId", counts, and a zero word means no
    // variable.
    const bool varId = field.name == "varId" || field.name.ends_with(".varId");
    if (!varId || field.kind != records::FieldKind::unsignedWord || field.word == 0) {
        return std::nullopt;
    }
    return field.word;
}

// "x.dll!Name" for a function imported by name, "x.dll!#12" for ordinal 12, and "#0" when it has
// neither.
std::string importName(const pe::ImportedDll& dll, const pe::ImportedFunction& function) {
    std::string name = printable(dll.name) + "!";
    if (function.name) return name + printable(*function.name);
    return name + "#" + std::to_string(function.ordinal.value_or(0));
}

std::string versionText(std::uint32_t high, std::uint32_t low) {
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
           std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
}

// The text form for people reads "not run", while inspectJson writes "notRun"; "?" comes back only
// for a value outside the enumerators.
const char* statusName(RoutineOutcome::Status status) {
    switch (status) {
        case RoutineOutcome::Status::ran:
            return "ran";
        case RoutineOutcome::Status::faulted:
            return "faulted";
        case RoutineOutcome::Status::notRun:
            return "not run";
    }
    return "?";
}

const char* roleName(records::FieldRole role) {
    switch (role) {
        case records::FieldRole::fixed:
            return "fixed";
        case records::FieldRole::hostFilled:
            return "hostFilled";
        case records::FieldRole::reserved:
            return "reserved";
    }
    return "?";
}

const char* kindName(records::FieldKind kind) {
    switch (kind) {
        case records::FieldKind::unsignedWord:
            return "unsignedWord";
        case records::FieldKind::signedWord:
            return "signedWord";
        case records::FieldKind::pointer:
            return "pointer";
        case records::FieldKind::routine:
            return "routine";
        case records::FieldKind::colour:
            return "colour";
        case records::FieldKind::float64:
            return "float64";
        case records::FieldKind::text:
            return "text";
        case records::FieldKind::bytes:
            return "bytes";
    }
    return "?";
}

// A function the host provides is served by both the emulated and native engines, and "windows" is
// appended when windowsProvides finds it. An image named without a folder is looked up in "." for
// the host's check.
std::vector<std::string> enginesProviding(const InspectReport& report, const pe::ImportedDll& dll,
                                          const pe::ImportedFunction& function) {
    std::vector<std::string> engines;
    const auto folder = std::filesystem::path(report.image->fileName()).parent_path();
    if (panel::hostProvides(dll.name, function, folder.empty() ? "." : folder)) {
        engines = {"emulated", "native"};
    }
    if (windows::windowsProvides(dll.name, function, folder)) {
        engines.push_back("windows");
    }
    return engines;
}

}  // namespace gaugehost::cli
