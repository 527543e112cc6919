// A text element's box against the bitmap it is drawn over: the frame sizes the box to the
// gauge's bitmap resource, so any difference is a convention broken.

#include "records/module_records.h"
#include "records/record_layout.h"
#include "records/walk.h"

namespace gaugehost::records {
namespace {

using detail::hex;

using namespace layout;

std::string labelOf(const ModuleView& view, std::uint32_t address, std::string_view type) {
    for (const Record& record : view.records) {
        if (record.address == address && record.type == type) return record.label;
    }
    return "element@" + hex(address);
}

// The gauge's bitmap element: its root when that is a bitmap, else the first bitmap found.
const ElementView* bitmapOf(const GaugeView& gauge) {
    if (gauge.root && gauge.elements[*gauge.root].elementKind == kBitmapKind) {
        return &gauge.elements[*gauge.root];
    }
    for (const ElementView& element : gauge.elements) {
        if (element.elementKind == kBitmapKind) return &element;
    }
    return nullptr;
}

}  // namespace

void checkBoxSizes(ModuleView& view,
                   const std::function<std::optional<std::pair<std::int32_t, std::int32_t>>(
                       std::uint32_t resourceId)>& bitmapSize) {
    for (const GaugeView& gauge : view.gauges) {
        const ElementView* bitmap = bitmapOf(gauge);
        if (!bitmap) continue;
        const auto size = bitmapSize(bitmap->resourceId);
        for (const ElementView& element : gauge.elements) {
            if (element.elementKind != kTextKind) continue;
            const std::string where =
                labelOf(view, element.address, detail::kTextType) + ".boxSize";
            if (!size) {
                // The bitmap's resourceId is what is wrong, not the box.
                view.findings.push_back(
                    {labelOf(view, bitmap->address, detail::kBitmapType) + ".resourceId",
                     "bitmap resource " + hex(bitmap->resourceId) +
                         " is not in the module, so the text box cannot be compared with it",
                     "bitmap-missing"});
                continue;
            }
            const auto [width, height] = *size;
            if (element.boxWidth != width || element.boxHeight != height) {
                std::string message = "(";
                message += std::to_string(element.boxWidth) + ", " +
                           std::to_string(element.boxHeight) + ") differs from the bitmap's " +
                           std::to_string(width) + " x " + std::to_string(height);
                view.findings.push_back({where, std::move(message), "box-size"});
            }
        }
    }
}

}  // namespace gaugehost::records
