#pragma once
// A gauge module's records as the host finds them in memory: the Linkage record, each
// GaugeHeader, the element tree, bindings, failure rules and mouse areas, read by explicit
// byte offsets with every pointer checked. The typed view serves the panel host; the list of
// records with named fields serves people and programs (gaugehost inspect).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "records/record_layout.h"

namespace gaugehost::records {

// Reads `size` bytes at an emulated or mapped address; fails outside what is there.
using MemoryReader =
    std::function<Result<std::vector<std::uint8_t>>(std::uint32_t address, std::uint32_t size)>;

// Reads `image`, the bytes of an image placed at `base`; what lies outside them fails. The bytes
// must outlive the reader.
MemoryReader imageReader(std::span<const std::uint8_t> image, std::uint32_t base);

// Where the module's image lies: records and the routines they name must be inside it.
struct ImageBounds {
    std::uint32_t base = 0;
    std::uint32_t size = 0;
    // Executable ranges [begin, end) inside the image: where routines must point.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> code;
};

struct ReaderLimits {
    std::uint32_t maxGauges = 16;        // entries of Linkage.gauges before its null
    std::uint32_t maxChildren = 64;      // entries of one child list before its null
    std::uint32_t maxElements = 256;     // elements in one gauge's tree
    std::uint32_t maxFailureRules = 64;  // rules before the {0, 0} end entry
    std::uint32_t maxMouseAreas = 256;   // areas before the end entry
    std::uint32_t maxNameLength = 256;   // gaugeName bytes before its NUL
};

struct Field {
    std::string name;      // "nominalWidth", "sources[1].value", "reserved"
    std::uint32_t offset;  // from the record's start
    std::uint32_t size;    // bytes
    FieldRole role;
    FieldKind kind;
    std::uint32_t word = 0;         // unsignedWord, signedWord (as bits), pointer, routine, colour
    double number = 0;              // float64
    std::string text;               // text: up to the first NUL
    std::vector<std::uint8_t> raw;  // the field's bytes as stored
    std::string target;             // pointer/routine: the label of what it points to, if known
};

// One record as stored: its type ("GaugeHeader"), a label ("tolvane.header"), where it is.
struct Record {
    std::string type;
    std::string label;
    std::uint32_t address;
    std::uint32_t size;
    std::vector<Field> fields;
};

// A break of the frame's conventions, or something the reader could not follow.
struct Finding {
    std::string where;    // record label and field, e.g. "tolvane.text.boxSize"
    std::string message;  // e.g. "(64, 30) differs from the bitmap's 60 x 30"
    std::string code;     // short and stable, for programs: "box-size"
};

struct VarBindingView {
    std::uint32_t address;  // of the binding; its value lies at +12
    std::uint32_t varId;
    double value;
};

struct FailureRuleView {
    std::uint32_t failureKey;
    std::uint32_t failureAction;
};

struct ElementView {
    std::uint32_t address;
    std::uint32_t elementKind;  // 0 bitmap, 2 text; anything else is flagged
    std::uint32_t resourceId;
    std::int32_t positionX, positionY;
    std::uint32_t gauge;                  // header address
    std::uint32_t nextElements;           // child list address or 0
    std::vector<std::uint32_t> children;  // addresses of the elements in the child list
    std::uint32_t failureRulesAddress;    // 0: none
    std::vector<FailureRuleView> failureRules;
    std::uint32_t imageFlags;
    // Bitmap elements.
    std::uint32_t imageInfo = 0;
    // Text elements.
    std::vector<VarBindingView> sources;  // always 3 for a text element
    std::uint32_t textCallback = 0;
    std::uint32_t textBuffer = 0;
    std::int32_t boxWidth = 0, boxHeight = 0;
    std::uint32_t textColor = 0, backColor = 0, highlightColor = 0;
    std::string fontName;
    std::uint32_t fontWeight = 0, fontCharset = 0, textFormat = 0, charCount = 0;
};

struct GaugeView {
    std::uint32_t headerAddress;
    std::uint32_t headerVersion;
    std::string name;
    std::uint32_t elementRoots;  // address of the root array
    // gaugeQuery, gaugeInstall, gaugeInitialize, gaugeUpdate, gaugeGenerate, gaugeDraw,
    // gaugeRelease, in header order.
    std::uint32_t routines[7];
    std::uint32_t nominalWidth;
    std::vector<ElementView> elements;  // the tree, depth first, root first
    // Indices into `elements`: the root (the root array's one entry) and the first text element.
    std::optional<std::size_t> root;
    std::optional<std::size_t> text;
};

struct ModuleView {
    std::uint32_t linkageAddress;
    std::uint32_t moduleId;
    std::uint32_t moduleStart, moduleStop;
    std::uint32_t moduleFlags, modulePriority, moduleVersion;
    std::vector<GaugeView> gauges;
    std::vector<Record> records;    // every record read, in the order found
    std::vector<Finding> findings;  // empty when every convention holds
};

inline constexpr const char* kGaugeRoutineNames[7] = {
    "gaugeQuery",    "gaugeInstall", "gaugeInitialize", "gaugeUpdate",
    "gaugeGenerate", "gaugeDraw",    "gaugeRelease"};

// The names are the header's routine fields, in their order.
static_assert([] {
    std::uint32_t after = 0;
    for (const char* name : kGaugeRoutineNames) {
        const layout::FieldSpec& routine = layout::field(layout::kGaugeHeader, name);
        if (routine.kind != FieldKind::routine || routine.offset < after) return false;
        after = routine.offset + routine.size;
    }
    return true;
}());

// Reads the record tree from `linkageAddress`. A pointer that cannot be followed (outside the
// image, misaligned into nothing, a cycle, a list past its limit) is a Finding and the walk
// goes on elsewhere; the result is an error only when the Linkage record itself cannot be read.
Result<ModuleView> readModuleRecords(const MemoryReader& memory, std::uint32_t linkageAddress,
                                     const ImageBounds& bounds, const ReaderLimits& limits = {});

// Adds the records that no other record points to but that the host learns of through service
// calls: a MouseArea list (from mouseAreasInstall) and a module-level VarBinding (from
// variableLookup), with their fields and findings.
Result<void> readMouseAreas(const MemoryReader& memory, std::uint32_t address,
                            const ImageBounds& bounds, const ReaderLimits& limits,
                            ModuleView& view);
Result<void> readModuleBinding(const MemoryReader& memory, std::uint32_t address,
                               const ImageBounds& bounds, ModuleView& view);

// Conventions checked against facts from outside the records: a text element's boxSize
// against the size of the bitmap resource its gauge's bitmap element names.
void checkBoxSizes(ModuleView& view,
                   const std::function<std::optional<std::pair<std::int32_t, std::int32_t>>(
                       std::uint32_t resourceId)>& bitmapSize);

}  // namespace gaugehost::records
