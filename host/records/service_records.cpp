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

void mouseArea(Walk& walk, RecordBuilder& record, std::uint32_t index, bool isEnd) {
    const std::string area = "areas[" + std::to_string(index) + "].";
    const std::uint32_t at = kMouseAreaSize * index;
    const std::uint32_t kind = record.word(area + "areaKind", at);
    if (!isEnd && kind != kAreaKindParent && kind != kAreaKindChild) {
        walk.flag("area-kind", record.where(area + "areaKind"),
                  "unknown areaKind " + std::to_string(kind) + " (1 or 3 expected)");
    }
    record.signedWord(area + "box.x", at + 4);
    record.signedWord(area + "box.y", at + 8);
    record.signedWord(area + "box.width", at + 12);
    record.signedWord(area + "box.height", at + 16);
    record.signedWord(area + "cursorId", at + 20);
    record.word(area + "helpId", at + 24);
    record.word(area + "mouseFlags", at + 28);
    record.word(area + "eventId", at + 32);
    record.routine(area + "mouseHandler", at + 36);
    const std::uint32_t data = record.pointer(area + "handlerData", at + 40, TargetKind::anyRecord);
    walk.checkOptionalPointer(record.where(area + "handlerData"), data);
}

}  // namespace

Result<void> readMouseAreas(const MemoryReader& memory, std::uint32_t address,
                            const ImageBounds& bounds, const ReaderLimits& limits,
                            ModuleView& view) {
    Walk walk(memory, bounds, limits, view);
    if (walk.findRecord(kMouseAreasType, address)) return {};  // read already
    const std::string label = walk.uniqueLabel(servicePrefix(view) + ".mouseAreas");
    if (!walk.followable(label, address, kMouseAreaSize)) return {};
    if (auto first = walk.read(address, kMouseAreaSize); !first) {
        return fail("MouseArea list at " + hex(address) +
                    " cannot be read: " + first.error().message);
    }
    const ListRead list = walk.readList(
        label, address, kMouseAreaSize, limits.maxMouseAreas, "end entry (areaKind 0)",
        [](const RecordBytes& area) { return area.u32(0) == kAreaKindEnd; });
    RecordBuilder record(walk, kMouseAreasType, label, address, list.bytes);
    for (std::uint32_t i = 0; i < list.bytes.size() / kMouseAreaSize; ++i) {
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
    double value = 0;
    record.binding("", 0, value);
    record.finish();
    walk.resolveTargets();
    return {};
}

}  // namespace gaugehost::records
