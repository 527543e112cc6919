// gaugehost inspect: the file, the records and the findings, gathered and printed.
#include "inspect.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "commands.h"
#include "common/hex.h"
#include "panel/gauge_module.h"
#include "render/dib.h"

namespace gaugehost::cli {

namespace {

// The PE resource type number for bitmaps, matched against each resource's numeric type.
constexpr std::uint32_t kResourceTypeBitmap = 2;

// Addresses the module handed to the services that name records no other record points to.
struct ServiceRecords {
    std::vector<std::uint32_t> mouseAreaLists;
    std::vector<std::uint32_t> bindings;
};

// Keeps first-seen order and drops repeats with a linear search, so an address passed on several
// calls is read once.
void addOnce(std::vector<std::uint32_t>& addresses, std::uint32_t address) {
    if (std::ranges::find(addresses, address) == addresses.end()) addresses.push_back(address);
}

// Runs each gauge's install and a text call, the way the host would first show it, noting
// what the module hands to mouseAreasInstall and variableLookup. A routine that fails is a
// finding; the records are still shown.
ServiceRecords watchServices(panel::GaugeModule& module, records::ModuleView& view) {
    ServiceRecords found;
    // The observer records the first argument of each mouseAreasInstall and variableLookup call,
    // and skips calls with no arguments.
    module.setServiceObserver([&found](const panel::ServiceCall& call) {
        if (call.arguments.empty()) return;
        if (call.slot == panel::kMouseAreasInstall)
            addOnce(found.mouseAreaLists, call.arguments[0]);
        if (call.slot == panel::kVariableLookup) addOnce(found.bindings, call.arguments[0]);
    });
    // Without a link no routine can run, so a link failure is the only finding here and nothing is
    // collected.
    if (auto linked = module.link(); !linked) {
        view.findings.push_back({"ImportTable", linked.error().message});
        return found;
    }
    for (unsigned gauge = 0; gauge < view.gauges.size(); ++gauge) {
        const std::string where = "gauge '" + view.gauges[gauge].name + "'";
        // A failed install skips that gauge's text call and release; install and release both get
        // the value 0 here.
        if (auto installed = module.callGaugeRoutine(panel::GaugeRoutine::install, 0, gauge);
            !installed) {
            view.findings.push_back({where + " gaugeInstall", installed.error().message});
            continue;
        }
        if (view.gauges[gauge].text) {
            panel::TextCallOptions options;
            options.gauge = gauge;
            if (auto text = module.callText(options); !text) {
                view.findings.push_back({where + " text routine", text.error().message});
            } else if (!text->guardsIntact || !text->terminated) {
                view.findings.push_back(
                    {where + " text routine", text->guardsIntact
                                                  ? "left no NUL in the host's text buffer"
                                                  : "wrote outside the host's text buffer"});
            }
        }
        if (auto released = module.callGaugeRoutine(panel::GaugeRoutine::release, 0, gauge);
            !released) {
            view.findings.push_back({where + " gaugeRelease", released.error().message});
        }
    }
    // The observer is removed once every gauge has been run.
    module.setServiceObserver(nullptr);
    return found;
}

// Each collected address is read into view as the record it points to; a failed read becomes a
// finding named after the service that received the address.
void readServiceRecords(const panel::GaugeModule& module, const ServiceRecords& found,
                        records::ModuleView& view) {
    for (const std::uint32_t list : found.mouseAreaLists) {
        if (auto read =
                records::readMouseAreas(module.memoryReader(), list, module.bounds(), {}, view);
            !read) {
            view.findings.push_back({"mouseAreasInstall", read.error().message});
        }
    }
    for (const std::uint32_t binding : found.bindings) {
        if (auto read =
                records::readModuleBinding(module.memoryReader(), binding, module.bounds(), view);
            !read) {
            view.findings.push_back({"variableLookup", read.error().message});
        }
    }
}

// Each text element's box against the size its bitmap resource's header gives.
void checkBitmapSizes(const InspectReport& report, records::ModuleView& view) {
    // Undecodable bitmaps are gathered here and appended only after checkBoxSizes returns, so
    // view.findings does not change while checkBoxSizes is working on view.
    std::vector<records::Finding> unreadable;
    records::checkBoxSizes(
        view, [&](std::uint32_t id) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
            for (const pe::Resource& resource : report.resources) {
                // Only a bitmap resource whose numeric id equals the looked-up id counts; if none
                // matches, the lookup gives no size and adds no finding.
                if (resource.type.number != kResourceTypeBitmap || resource.id.number != id) {
                    continue;
                }
                const std::string what = "bitmap resource " + std::to_string(id);
                auto picture = render::decodeDib(resource.bytes, what);
                if (!picture) {
                    unreadable.push_back({what, picture.error().message});
                    return std::nullopt;
                }
                // The size is the width and height that decodeDib read from the bitmap.
                return std::pair{static_cast<std::int32_t>(picture->width()),
                                 static_cast<std::int32_t>(picture->height())};
            }
            return std::nullopt;
        });
    view.findings.insert(view.findings.end(), unreadable.begin(), unreadable.end());
}

}  // namespace

// The PE tables are read first, and any failure there is a usage failure. The module is then
// loaded from the same image, its gauges are run to find records that only services name, and the
// findings are counted once the report is printed.
Outcome<void> inspectCommand(const InspectOptions& options, std::ostream& out) {
    auto image = pe::Image::load(options.module);
    if (!image) return usageFailure(image.error());
    InspectReport report;
    // report.image points at the local image, so the report is valid only within this function.
    report.image = &*image;

    auto exports = image->exports();
    if (!exports) return usageFailure(exports.error());
    report.exports = std::move(*exports);
    auto imports = image->imports();
    if (!imports) return usageFailure(imports.error());
    report.imports = std::move(*imports);
    auto relocations = image->relocations();
    if (!relocations) return usageFailure(relocations.error());
    // ABSOLUTE entries only pad a block to a 4-byte size; they relocate nothing.
    report.relocations = static_cast<std::size_t>(
        std::ranges::count_if(*relocations, [](const pe::Relocation& relocation) {
            return relocation.type != pe::kRelocationAbsolute;
        }));
    auto resources = image->resources();
    if (!resources) return usageFailure(resources.error());
    report.resources = std::move(*resources);
    auto version = image->versionInfo();
    if (!version) return usageFailure(version.error());
    report.version = std::move(*version);

    // The records read at load are copied into the report, and the later steps add to that copy.
    auto module = panel::GaugeModule::load(*image);
    if (!module) return usageFailure(module.error());
    report.view = (*module)->recordsAtLoad();
    const ServiceRecords found = watchServices(**module, report.view);
    readServiceRecords(**module, found, report.view);
    checkBitmapSizes(report, report.view);

    if (options.json) {
        printInspectJson(report, out);
    } else {
        printInspectText(report, out);
    }
    const std::size_t findings = report.view.findings.size();
    // Any finding makes the command a check failure after the report is printed; the message reads
    // "1 finding" for one and, for example, "3 findings" for three.
    if (findings != 0) {
        return checkFailure(image->fileName() + ": " + std::to_string(findings) +
                            (findings == 1 ? " finding" : " findings"));
    }
    return {};
}

// Only the i386 machine value has a name; any other value prints as unknown.
std::string machineName(std::uint16_t machine) {
    return machine == pe::kMachineI386 ? "i386" : "unknown";
}

// Any value other than these three prints as unknown.
std::string subsystemName(std::uint16_t subsystem) {
    switch (subsystem) {
        case 1:
            return "native";
        case 2:
            return "Windows GUI";
        case 3:
            return "Windows console";
        default:
            return "unknown";
    }
}

namespace {

// Names come out in list order, and bits that no entry covers are gathered into one hex value at
// the end; for example, 0x2102 gives executable, 32-bit and DLL, and 0x4002 gives executable
// followed by 0x4000 in hex.
template <class Word>
std::vector<std::string> flagNames(Word value,
                                   std::initializer_list<std::pair<Word, const char*>> names) {
    std::vector<std::string> out;
    Word known = 0;
    for (const auto& [bit, name] : names) {
        known |= bit;
        if (value & bit) out.emplace_back(name);
    }
    if (const Word rest = value & ~known; rest != 0) out.push_back(hex(rest));
    return out;
}

}  // namespace

std::vector<std::string> fileCharacteristicNames(std::uint16_t characteristics) {
    return flagNames<std::uint16_t>(characteristics, {{0x0001, "relocations stripped"},
                                                      {0x0002, "executable"},
                                                      {0x0004, "line numbers stripped"},
                                                      {0x0008, "local symbols stripped"},
                                                      {0x0020, "large address aware"},
                                                      {0x0100, "32-bit"},
                                                      {0x0200, "debug stripped"},
                                                      {0x1000, "system"},
                                                      {0x2000, "DLL"}});
}

std::vector<std::string> sectionCharacteristicNames(std::uint32_t characteristics) {
    return flagNames<std::uint32_t>(characteristics, {{0x00000020, "code"},
                                                      {0x00000040, "initialized data"},
                                                      {0x00000080, "uninitialized data"},
                                                      {0x02000000, "discardable"},
                                                      {0x10000000, "shared"},
                                                      {0x20000000, "execute"},
                                                      {0x40000000, "read"},
                                                      {0x80000000, "write"}});
}

// Each 32-bit word holds two 16-bit parts, high part first, so high 0x00010002 and low 0x00030004
// give 1.2.3.4.
std::string versionText(std::uint32_t high, std::uint32_t low) {
    return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
           std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
}

// The trailing "?" covers a value outside the enumerators, which no case in the switch matches.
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

// As in roleName, "?" is returned for a value that matches no case.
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

}  // namespace gaugehost::cli
