// Records the host learns of through service calls rather than through the record tree: a
// gauge's MouseArea list and a module-level VarBinding.

#include <string_view>

#include "records/module_records.h"
#include "records/walk.h"

namespace gaugehost::records {
namespace {

using namespace detail;

// Labels of records no gauge points to: the gauge's own prefix when the module has one gauge
// (the service call that names them does not say which gauge otherwise), else "module".
std::string servicePrefix(const ModuleView& view) {
    constexpr std::string_view suffix = ".header";
    if (view.gauges.size() == 1) {
        for (const Record& record : view.records) {
            if (record.type == kHeaderType && record.address == view.gauges[0].headerAddress &&
                record.label.ends_with(suffix)) {
                return record.label.substr(0, record.label.size() - suffix.size());
            }
        }
    }
    return "module";
}

// One entry of the list; every entry but the end entry must be of a known kind.
void mouseArea(Walk& walk, RecordBuilder& record, std::uint32_t index, bool isEnd) {
    record.fields(
        kMouseArea,
        [&](const FieldSpec& spec, const Field& field) {
            if (std::string_view(spec.name) != "areaKind" || isEnd) return;
            if (field.word != kAreaKindParent && field.word != kAreaKindChild) {
                walk.flag("area-kind", record.where(field.name),
                          "unknown areaKind " + std::to_string(field.word) + " (" +
                              std::to_string(kAreaKindParent) + " or " +
                              std::to_string(kAreaKindChild) + " expected)");
            }
        },
        indexed("areas", index), kMouseArea.size() * index);
}

bool isEndArea(const RecordBytes& area) {
    return area.u32(offsetOf(kMouseArea, "areaKind")) == kAreaKindEnd;
}

}  // namespace

Result<void> readMouseAreas(const MemoryReader& memory, std::uint32_t address,
                            const ImageBounds& bounds, const ReaderLimits& limits,
                            ModuleView& view) {
    Walk walk(memory, bounds, limits, view);
    if (walk.findRecord(kMouseAreasType, address)) return {};  // read already
    const std::string label = walk.uniqueLabel(servicePrefix(view) + ".mouseAreas");
    const std::uint32_t size = kMouseArea.size();
    if (!walk.followable(label, address, size)) return {};
    if (auto first = walk.read(address, size); !first) {
        return fail("MouseArea list at " + hex(address) +
                    " cannot be read: " + first.error().message);
    }
    const ListRead list =
        walk.readList(label, address, size, limits.maxMouseAreas,
                      "end entry (areaKind " + std::to_string(kAreaKindEnd) + ")", isEndArea);
    RecordBuilder record(walk, kMouseAreasType, label, address, list.bytes);
    for (std::uint32_t i = 0; i < list.bytes.size() / size; ++i) {
        mouseArea(walk, record, i, list.ended && i == list.entries);
    }
    record.finish();
    walk.resolveTargets();
    return {};
}

Result<void> readModuleBinding(const MemoryReader& memory, std::uint32_t address,
                               const ImageBounds& bounds, ModuleView& view) {
    Walk walk(memory, bounds, ReaderLimits{}, view);
    if (walk.findRecord(kBindingType, address)) return {};  // read already
    const std::string label = walk.uniqueLabel(servicePrefix(view) + ".binding");
    if (!walk.followable(label, address, kBindingSize)) return {};
    auto bytes = walk.read(address, kBindingSize);
    if (!bytes) {
        return fail("VarBinding at " + hex(address) + " cannot be read: " + bytes.error().message);
    }
    RecordBuilder record(walk, kBindingType, label, address, *bytes);
    record.fields(kVarBinding);
    record.finish();
    walk.resolveTargets();
    return {};
}

}  // namespace gaugehost::records
