#pragma once
// The records of a gauge module as the host knows them: one table per record kind, each field
// with its name, byte offset, size, kind and role; the element and area kinds; the values a
// module of this kind carries. The one home of every offset: the record reader walks these
// tables, the host's named offsets below are looked up in them, and the frame checks its
// structures against them. Plain constexpr with nothing but <cstdint>, because the frame's
// cross-compiler (freestanding, no C runtime) reads this header too. The tests keep literal
// offsets of their own, as an independent check.

#include <cstdint>

namespace gaugehost::records {

enum class FieldRole { fixed, hostFilled, reserved };

enum class FieldKind {
    unsignedWord,  // 32-bit unsigned
    signedWord,    // 32-bit signed
    pointer,       // to a record, list or string; `target` names it
    routine,       // to code
    colour,        // 0x00BBGGRR
    float64,       // IEEE double
    text,          // fixed-size character field (fontName)
    bytes,         // reserved stretch or opaque bytes
};

namespace layout {

// What a pointer field names. `anyRecord` is data the walk does not follow: a fixed one is
// checked to lie in the image, a host-filled one leads into the host's memory.
enum class Target { none, header, name, roots, element, childList, failureRules, anyRecord };

struct FieldTable;

// One field of a record. A field with `entries` is `count` records of that table laid end to
// end ("sources[0].varId" ...); its kind is bytes.
struct FieldSpec {
    const char* name;  // as listed: "nominalWidth", "position.x", "reserved"
    std::uint32_t offset;
    std::uint32_t size;
    FieldKind kind;
    FieldRole role = FieldRole::fixed;
    Target target = Target::none;
    const FieldTable* entries = nullptr;
    std::uint32_t count = 0;
};

// The fields of one record kind, in offset order.
struct FieldTable {
    const FieldSpec* fields;
    std::uint32_t count;

    constexpr const FieldSpec* begin() const { return fields; }
    constexpr const FieldSpec* end() const { return fields + count; }
    // Bytes from the record's start to its last field's end.
    constexpr std::uint32_t size() const {
        return count == 0 ? 0 : fields[count - 1].offset + fields[count - 1].size;
    }
};

template <std::uint32_t N>
constexpr FieldTable tableOf(const FieldSpec (&fields)[N]) {
    return FieldTable{fields, N};
}

constexpr bool sameName(const char* a, const char* b) {
    while (*a != 0 && *a == *b) ++a, ++b;
    return *a == *b;
}

// Not a constant expression: a lookup of a name the table lacks fails to compile.
inline const FieldSpec& noSuchField() {
    static const FieldSpec none{"", 0, 0, FieldKind::bytes};
    return none;
}

constexpr const FieldSpec& field(const FieldTable& table, const char* name) {
    for (const FieldSpec& spec : table) {
        if (sameName(spec.name, name)) return spec;
    }
    return noSuchField();
}

constexpr std::uint32_t offsetOf(const FieldTable& table, const char* name) {
    return field(table, name).offset;
}

// Whether the table has a field of this name, offset and size: the frame's check of a member.
constexpr bool hasField(const FieldTable& table, const char* name, std::uint32_t offset,
                        std::uint32_t size) {
    for (const FieldSpec& spec : table) {
        if (sameName(spec.name, name) && spec.offset == offset && spec.size == size) return true;
    }
    return false;
}

// Whether the fields follow one another from `start` without gap or overlap, each of a size its
// kind allows, and a repeated field spans exactly its entries.
constexpr bool wellFormed(const FieldTable& table, std::uint32_t start = 0) {
    std::uint32_t at = start;
    for (const FieldSpec& spec : table) {
        if (spec.offset != at || spec.size == 0) return false;
        if (spec.entries != nullptr) {
            if (spec.kind != FieldKind::bytes || spec.count == 0 ||
                spec.size != spec.entries->size() * spec.count) {
                return false;
            }
        }
        const bool word = spec.kind != FieldKind::float64 && spec.kind != FieldKind::text &&
                          spec.kind != FieldKind::bytes;
        if (word && spec.size != 4) return false;
        if (spec.kind == FieldKind::float64 && spec.size != 8) return false;
        if ((spec.kind == FieldKind::pointer) != (spec.target != Target::none)) return false;
        if (spec.role == FieldRole::reserved && spec.kind != FieldKind::bytes) return false;
        at += spec.size;
    }
    return true;
}

inline constexpr std::uint32_t kModuleId = 0x13;         // LinkageRecord.moduleId
inline constexpr std::uint32_t kHeaderVersion = 610;     // GaugeHeader.headerVersion
inline constexpr std::uint32_t kPanelServicesId = 0x0F;  // ImportEntry.serviceId of the services

// ElementBase.elementKind.
inline constexpr std::uint32_t kBitmapKind = 0;
inline constexpr std::uint32_t kTextKind = 2;

// MouseArea.areaKind.
inline constexpr std::uint32_t kAreaKindEnd = 0;
inline constexpr std::uint32_t kAreaKindParent = 1;
inline constexpr std::uint32_t kAreaKindChild = 3;

using Kind = FieldKind;
using Role = FieldRole;

// The tables, one field a line.
// clang-format off

// The module's description of itself, exported as `Linkage`; a list of GaugeHeader pointers
// follows, ended by null.
inline constexpr FieldSpec kLinkageFields[] = {
    {"moduleId", 0, 4, Kind::unsignedWord},
    {"moduleStart", 4, 4, Kind::routine},
    {"moduleStop", 8, 4, Kind::routine},
    {"moduleFlags", 12, 4, Kind::unsignedWord},
    {"modulePriority", 16, 4, Kind::unsignedWord},
    {"moduleVersion", 20, 4, Kind::unsignedWord},
};
inline constexpr FieldTable kLinkage = tableOf(kLinkageFields);

// An entry of a list of pointers (Linkage.gauges, a child list, the root array): the list's
// name and index are the entry's.
inline constexpr FieldSpec kGaugeEntryFields[] = {
    {"", 0, 4, Kind::pointer, Role::fixed, Target::header},
};
inline constexpr FieldTable kGaugeEntry = tableOf(kGaugeEntryFields);
inline constexpr FieldSpec kElementEntryFields[] = {
    {"", 0, 4, Kind::pointer, Role::fixed, Target::element},
};
inline constexpr FieldTable kElementEntry = tableOf(kElementEntryFields);

// One entry of `ImportTable`: the host stores its services table into `servicePointer`.
inline constexpr FieldSpec kImportEntryFields[] = {
    {"serviceId", 0, 4, Kind::unsignedWord},
    {"servicePointer", 4, 4, Kind::pointer, Role::hostFilled, Target::anyRecord},
};
inline constexpr FieldTable kImportEntry = tableOf(kImportEntryFields);

inline constexpr FieldSpec kGaugeHeaderFields[] = {
    {"headerVersion", 0, 4, Kind::unsignedWord},
    {"gaugeName", 4, 4, Kind::pointer, Role::fixed, Target::name},
    {"elementRoots", 8, 4, Kind::pointer, Role::fixed, Target::roots},  // exactly one entry
    {"gaugeQuery", 12, 4, Kind::routine},
    {"gaugeInstall", 16, 4, Kind::routine},
    {"gaugeInitialize", 20, 4, Kind::routine},
    {"gaugeUpdate", 24, 4, Kind::routine},
    {"gaugeGenerate", 28, 4, Kind::routine},
    {"gaugeDraw", 32, 4, Kind::routine},
    {"gaugeRelease", 36, 4, Kind::routine},
    {"reserved", 40, 4, Kind::bytes, Role::reserved},
    {"nominalWidth", 44, 4, Kind::unsignedWord},
    {"nominalHeight", 48, 4, Kind::unsignedWord},
    {"adjustX", 52, 4, Kind::unsignedWord},
    {"adjustY", 56, 4, Kind::unsignedWord},
    {"reserved", 60, 28, Kind::bytes, Role::reserved},
};
inline constexpr FieldTable kGaugeHeader = tableOf(kGaugeHeaderFields);

// The gauge's name: a string of its own length, its NUL included.
inline constexpr FieldSpec kGaugeNameText{"text", 0, 0, Kind::text};

// A host variable bound to the gauge; the host keeps `value` current.
inline constexpr FieldSpec kVarBindingFields[] = {
    {"varId", 0, 4, Kind::unsignedWord},
    {"varPointer", 4, 4, Kind::pointer, Role::fixed, Target::anyRecord},
    {"varType", 8, 4, Kind::unsignedWord},
    {"value", 12, 8, Kind::float64, Role::hostFilled},
    {"priorValue", 20, 8, Kind::bytes},
};
inline constexpr FieldTable kVarBinding = tableOf(kVarBindingFields);

// An entry of an element's failure rules, a list ended by {0, 0}.
inline constexpr FieldSpec kFailureRuleFields[] = {
    {"failureKey", 0, 4, Kind::unsignedWord},
    {"failureAction", 4, 4, Kind::unsignedWord},
};
inline constexpr FieldTable kFailureRule = tableOf(kFailureRuleFields);

// What every element starts with; the kind says what follows.
inline constexpr FieldSpec kElementBaseFields[] = {
    {"elementKind", 0, 4, Kind::unsignedWord},
    {"resourceId", 4, 4, Kind::unsignedWord},
    {"position.x", 8, 4, Kind::signedWord},
    {"position.y", 12, 4, Kind::signedWord},
    {"previousPosition.x", 16, 4, Kind::signedWord},
    {"previousPosition.y", 20, 4, Kind::signedWord},
    {"offset.x", 24, 4, Kind::signedWord},
    {"offset.y", 28, 4, Kind::signedWord},
    {"gauge", 32, 4, Kind::pointer, Role::fixed, Target::header},
    {"previousElement", 36, 4, Kind::pointer, Role::fixed, Target::element},
    {"nextElements", 40, 4, Kind::pointer, Role::fixed, Target::childList},  // ends with null
    {"failureRules", 44, 4, Kind::pointer, Role::fixed, Target::failureRules},  // or null
    {"imageFlags", 48, 4, Kind::unsignedWord},
    {"instrumentFlags", 52, 4, Kind::unsignedWord},
    {"reservedFlags", 56, 4, Kind::unsignedWord},
};
inline constexpr FieldTable kElementBase = tableOf(kElementBaseFields);

// A bitmap element, past its base.
inline constexpr FieldSpec kBitmapTailFields[] = {
    // The host's record, opaque but for its address.
    {"imageInfo", 60, 4, Kind::pointer, Role::hostFilled, Target::anyRecord},
    {"reserved", 64, 16, Kind::bytes, Role::reserved},
};
inline constexpr FieldTable kBitmapTail = tableOf(kBitmapTailFields);

inline constexpr std::uint32_t kTextSourceCount = 3;

// A text element, past its base.
inline constexpr FieldSpec kTextTailFields[] = {
    {"sources", 60, 84, Kind::bytes, Role::fixed, Target::none, &kVarBinding, kTextSourceCount},
    {"reserved", 144, 36, Kind::bytes, Role::reserved},
    {"textCallback", 180, 4, Kind::routine},
    {"textBuffer", 184, 4, Kind::pointer, Role::hostFilled, Target::anyRecord},
    {"reserved", 188, 4, Kind::bytes, Role::reserved},
    {"boxSize.width", 192, 4, Kind::signedWord},
    {"boxSize.height", 196, 4, Kind::signedWord},
    {"reserved", 200, 8, Kind::bytes, Role::reserved},
    {"textColor", 208, 4, Kind::colour},
    {"backColor", 212, 4, Kind::colour},
    {"highlightColor", 216, 4, Kind::colour},
    {"reserved", 220, 28, Kind::bytes, Role::reserved},
    {"fontName", 248, 32, Kind::text},
    {"fontWeight", 280, 4, Kind::unsignedWord},
    {"fontCharset", 284, 4, Kind::unsignedWord},
    {"textFormat", 288, 4, Kind::unsignedWord},
    {"charCount", 292, 4, Kind::unsignedWord},
    {"reserved", 296, 16, Kind::bytes, Role::reserved},
};
inline constexpr FieldTable kTextTail = tableOf(kTextTailFields);

// An entry of a gauge's mouse areas, a list ended by an entry of areaKind 0.
inline constexpr FieldSpec kMouseAreaFields[] = {
    {"areaKind", 0, 4, Kind::unsignedWord},
    {"box.x", 4, 4, Kind::signedWord},
    {"box.y", 8, 4, Kind::signedWord},
    {"box.width", 12, 4, Kind::signedWord},
    {"box.height", 16, 4, Kind::signedWord},
    {"cursorId", 20, 4, Kind::signedWord},
    {"helpId", 24, 4, Kind::unsignedWord},
    {"mouseFlags", 28, 4, Kind::unsignedWord},
    {"eventId", 32, 4, Kind::unsignedWord},
    {"mouseHandler", 36, 4, Kind::routine},
    {"handlerData", 40, 4, Kind::pointer, Role::fixed, Target::anyRecord},
};
inline constexpr FieldTable kMouseArea = tableOf(kMouseAreaFields);

// clang-format on

static_assert(wellFormed(kLinkage) && wellFormed(kGaugeEntry) && wellFormed(kElementEntry) &&
              wellFormed(kImportEntry) && wellFormed(kGaugeHeader) && wellFormed(kVarBinding) &&
              wellFormed(kFailureRule) && wellFormed(kElementBase) && wellFormed(kMouseArea));
static_assert(wellFormed(kBitmapTail, kElementBase.size()) &&
              wellFormed(kTextTail, kElementBase.size()));

// Record sizes in bytes.
inline constexpr std::uint32_t kLinkageHeadSize = kLinkage.size();  // before the gauges list
inline constexpr std::uint32_t kImportEntrySize = kImportEntry.size();
inline constexpr std::uint32_t kElementBaseSize = kElementBase.size();
inline constexpr std::uint32_t kBitmapSize = kBitmapTail.size();
inline constexpr std::uint32_t kTextSize = kTextTail.size();
inline constexpr std::uint32_t kBindingSize = kVarBinding.size();

// Field offsets the host reads and fills.
inline constexpr std::uint32_t kImportServicePointer = offsetOf(kImportEntry, "servicePointer");
inline constexpr std::uint32_t kElementKind = offsetOf(kElementBase, "elementKind");
inline constexpr std::uint32_t kBitmapImageInfo = offsetOf(kBitmapTail, "imageInfo");
inline constexpr std::uint32_t kTextSources = offsetOf(kTextTail, "sources");
inline constexpr std::uint32_t kTextBufferField = offsetOf(kTextTail, "textBuffer");
inline constexpr std::uint32_t kBindingVarId = offsetOf(kVarBinding, "varId");
inline constexpr std::uint32_t kBindingValue = offsetOf(kVarBinding, "value");

}  // namespace layout
}  // namespace gaugehost::records
