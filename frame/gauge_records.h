/*
 * Declares the records a gauge module shares with the panel host and checks them at compile time
 * against the host's layout tables. pack(4) lets a double sit at an offset that is a multiple of 4
 * but not of 8, as VarBinding::value does, and a static_assert fixes the pointer size at 4. For
 * each record GAUGE_FIELD asks record_layout::hasField whether the table lists that member at its
 * offset with its size, then the record's whole size is matched, so a moved, resized or renamed
 * member stops the build. Element kinds and mouse-area kinds are checked against the table's
 * constants the same way.
 */
#pragma once
// The records that a gauge module and the panel host exchange. Every layout is fixed:
// little-endian, 32-bit pointers, fields without gaps (a double may start at any multiple
// of 4), reserved stretches included. Each member is checked below against the host's record
// tables, the one home of the offsets.

#include <cstddef>
#include <cstdint>

#include "host/records/record_layout.h"
#include "panel_services.h"

#pragma pack(push, 4)

// Declared ahead because GaugeHeader and ElementBase point at each other.
struct GaugeHeader;
struct ElementBase;

using GaugeRoutine = std::uint32_t(__stdcall*)();
using GaugeValueRoutine = std::uint32_t(__stdcall*)(std::uint32_t value);
using ModuleRoutine = void(__stdcall*)();
using TextRoutine = double(__stdcall*)(double value);

struct PixelPoint {
    std::int32_t x;
    std::int32_t y;
};

// The module's description of itself, exported as `Linkage`; `gauges` ends with null.
struct LinkageRecord {
    std::uint32_t moduleId;
    ModuleRoutine moduleStart;
    ModuleRoutine moduleStop;
    std::uint32_t moduleFlags;
    std::uint32_t modulePriority;
    std::uint32_t moduleVersion;
    // At offset 24, after the six 4-byte head fields; 32 bytes in all.
    GaugeHeader* gauges[2];  // one gauge, then null
};

// One entry of `ImportTable`: the host stores its services table into `servicePointer`.
struct ImportEntry {
    std::uint32_t serviceId;
    PanelServices* servicePointer;
};

// 88 bytes: a version, the name and the roots, seven routines from 12 to 40, then sizes and
// adjustments from 44 to 60.
struct GaugeHeader {
    std::uint32_t headerVersion;
    const char* gaugeName;
    ElementBase** elementRoots;  // exactly one entry, no terminator
    GaugeRoutine gaugeQuery;
    GaugeValueRoutine gaugeInstall;
    GaugeRoutine gaugeInitialize;
    GaugeRoutine gaugeUpdate;
    GaugeValueRoutine gaugeGenerate;
    GaugeRoutine gaugeDraw;
    GaugeRoutine gaugeRelease;
    // The reserved members are named by their offsets: the seven routines end at 40, and
    // reserved60 runs from 60 to the header's end at 88.
    std::uint32_t reserved40;
    std::uint32_t nominalWidth;
    std::uint32_t nominalHeight;
    std::uint32_t adjustX;
    std::uint32_t adjustY;
    std::uint32_t reserved60[7];
};

struct FailureRule {
    std::uint32_t failureKey;
    std::uint32_t failureAction;
};

// A host variable bound to the gauge; the host keeps `value` current.
struct VarBinding {
    std::uint32_t varId;
    std::uint32_t varPointer;
    std::uint32_t varType;
    double value;  // host-filled
    // At 20, after the double at 12 (natural alignment would put that double at 16); the binding
    // ends at 28.
    std::uint8_t priorValue[8];
};

enum ElementKind : std::uint32_t {
    elementKindBitmap = 0,
    elementKindText = 2,
};

// 60 bytes: kind and resource at 0 and 4, three points from 8 to 32, four pointers from 32 to 48,
// three flag words to 60.
struct ElementBase {
    std::uint32_t elementKind;
    std::uint32_t resourceId;
    PixelPoint position;
    PixelPoint previousPosition;
    PixelPoint offset;
    GaugeHeader* gauge;
    ElementBase* previousElement;
    ElementBase** nextElements;  // null-terminated, or null
    FailureRule* failureRules;   // ended by {0, 0}, or null
    std::uint32_t imageFlags;
    std::uint32_t instrumentFlags;
    std::uint32_t reservedFlags;
};

struct BitmapElement {
    // At offset 0, checked below, so a BitmapElement* serves as an ElementBase*; imageInfo follows
    // at 60 and the element ends at 80.
    ElementBase base;
    std::uint32_t* imageInfo;  // host-filled: the host's record, opaque but for its address
    std::uint32_t reserved64[4];
};

struct TextElement {
    ElementBase base;
    // Three 28-byte bindings from 60 to 144, where reserved144 starts.
    VarBinding sources[3];
    std::uint32_t reserved144[9];
    // At 180, after nine reserved words.
    TextRoutine textCallback;
    char* textBuffer;  // host-filled
    std::uint32_t reserved188;
    // The table names these halves width and height, hence the GAUGE_FIELD_AS lines for boxSize.
    PixelPoint boxSize;
    std::uint32_t reserved200[2];
    std::uint32_t textColor;  // 0x00BBGGRR
    std::uint32_t backColor;
    std::uint32_t highlightColor;
    std::uint32_t reserved220[7];
    // 32 bytes from 248; the element ends at 312.
    char fontName[32];
    std::uint32_t fontWeight;
    std::uint32_t fontCharset;
    std::uint32_t textFormat;
    std::uint32_t charCount;
    std::uint32_t reserved296[4];
};

struct MouseBox {
    std::int32_t x;
    std::int32_t y;
    std::int32_t width;
    std::int32_t height;
};

enum MouseAreaKind : std::uint32_t {
    mouseAreaKindEnd = 0,
    mouseAreaKindParent = 1,
    mouseAreaKindChild = 3,
};

// 44 bytes: the box from 4 to 20, the handler and its data at 36 and 40.
struct MouseArea {
    std::uint32_t areaKind;  // 0 ends the list
    MouseBox box;
    std::int32_t cursorId;
    std::uint32_t helpId;
    std::uint32_t mouseFlags;
    std::uint32_t eventId;
    void* mouseHandler;
    void* handlerData;
};

#pragma pack(pop)

// The pointer members are 4 bytes only on a 32-bit target; elsewhere every offset after the first
// pointer would shift.
static_assert(sizeof(void*) == 4, "the records are those of a 32-bit module");

// Every member where the host's record tables have it: same name as listed, offset and size;
// the tables themselves are checked to run without gaps to the record's end.
namespace record_layout = gaugehost::records::layout;
// sizeof on a member through a null Record* is unevaluated, so nothing is dereferenced; the
// record's and member's names are stringized into the message.
#define GAUGE_FIELD_AS(table, Record, member, listed)                                             \
    static_assert(record_layout::hasField(record_layout::table, listed, offsetof(Record, member), \
                                          sizeof(static_cast<Record*>(nullptr)->member)),         \
                  #Record "." #member " is not where the host's table has it")
// The listed name is the member's spelling, so nested members are listed as "position.x" and the
// like.
#define GAUGE_FIELD(table, Record, member) GAUGE_FIELD_AS(table, Record, member, #member)

GAUGE_FIELD(kLinkage, LinkageRecord, moduleId);
GAUGE_FIELD(kLinkage, LinkageRecord, moduleStart);
GAUGE_FIELD(kLinkage, LinkageRecord, moduleStop);
GAUGE_FIELD(kLinkage, LinkageRecord, moduleFlags);
GAUGE_FIELD(kLinkage, LinkageRecord, modulePriority);
GAUGE_FIELD(kLinkage, LinkageRecord, moduleVersion);
// The gauges array is checked by where it starts and the size of one entry rather than by name.
static_assert(offsetof(LinkageRecord, gauges) == record_layout::kLinkageHeadSize);
static_assert(sizeof(LinkageRecord::gauges[0]) == record_layout::kGaugeEntry.size());

GAUGE_FIELD(kImportEntry, ImportEntry, serviceId);
GAUGE_FIELD(kImportEntry, ImportEntry, servicePointer);
static_assert(sizeof(ImportEntry) == record_layout::kImportEntrySize);

GAUGE_FIELD(kGaugeHeader, GaugeHeader, headerVersion);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, gaugeName);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, elementRoots);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, gaugeQuery);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, gaugeInstall);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, gaugeInitialize);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, gaugeUpdate);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, gaugeGenerate);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, gaugeDraw);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, gaugeRelease);
// Every reserved stretch is listed as "reserved", so its offset and size do the checking.
GAUGE_FIELD_AS(kGaugeHeader, GaugeHeader, reserved40, "reserved");
GAUGE_FIELD(kGaugeHeader, GaugeHeader, nominalWidth);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, nominalHeight);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, adjustX);
GAUGE_FIELD(kGaugeHeader, GaugeHeader, adjustY);
GAUGE_FIELD_AS(kGaugeHeader, GaugeHeader, reserved60, "reserved");
static_assert(sizeof(GaugeHeader) == record_layout::kGaugeHeader.size());

GAUGE_FIELD(kFailureRule, FailureRule, failureKey);
GAUGE_FIELD(kFailureRule, FailureRule, failureAction);
static_assert(sizeof(FailureRule) == record_layout::kFailureRule.size());

GAUGE_FIELD(kVarBinding, VarBinding, varId);
GAUGE_FIELD(kVarBinding, VarBinding, varPointer);
GAUGE_FIELD(kVarBinding, VarBinding, varType);
GAUGE_FIELD(kVarBinding, VarBinding, value);
GAUGE_FIELD(kVarBinding, VarBinding, priorValue);
static_assert(sizeof(VarBinding) == record_layout::kBindingSize);

GAUGE_FIELD(kElementBase, ElementBase, elementKind);
GAUGE_FIELD(kElementBase, ElementBase, resourceId);
GAUGE_FIELD(kElementBase, ElementBase, position.x);
GAUGE_FIELD(kElementBase, ElementBase, position.y);
GAUGE_FIELD(kElementBase, ElementBase, previousPosition.x);
GAUGE_FIELD(kElementBase, ElementBase, previousPosition.y);
GAUGE_FIELD(kElementBase, ElementBase, offset.x);
GAUGE_FIELD(kElementBase, ElementBase, offset.y);
GAUGE_FIELD(kElementBase, ElementBase, gauge);
GAUGE_FIELD(kElementBase, ElementBase, previousElement);
GAUGE_FIELD(kElementBase, ElementBase, nextElements);
GAUGE_FIELD(kElementBase, ElementBase, failureRules);
GAUGE_FIELD(kElementBase, ElementBase, imageFlags);
GAUGE_FIELD(kElementBase, ElementBase, instrumentFlags);
GAUGE_FIELD(kElementBase, ElementBase, reservedFlags);
static_assert(sizeof(ElementBase) == record_layout::kElementBaseSize);
// The kind values written into elementKind must equal the table's.
static_assert(elementKindBitmap == record_layout::kBitmapKind);
static_assert(elementKindText == record_layout::kTextKind);

static_assert(offsetof(BitmapElement, base) == 0);
GAUGE_FIELD(kBitmapTail, BitmapElement, imageInfo);
GAUGE_FIELD_AS(kBitmapTail, BitmapElement, reserved64, "reserved");
static_assert(sizeof(BitmapElement) == record_layout::kBitmapSize);

static_assert(offsetof(TextElement, base) == 0);
GAUGE_FIELD(kTextTail, TextElement, sources);
// The count of bindings, not just their total size, must match.
static_assert(sizeof(TextElement::sources) / sizeof(VarBinding) == record_layout::kTextSourceCount);
GAUGE_FIELD_AS(kTextTail, TextElement, reserved144, "reserved");
GAUGE_FIELD(kTextTail, TextElement, textCallback);
GAUGE_FIELD(kTextTail, TextElement, textBuffer);
GAUGE_FIELD_AS(kTextTail, TextElement, reserved188, "reserved");
GAUGE_FIELD_AS(kTextTail, TextElement, boxSize.x, "boxSize.width");
GAUGE_FIELD_AS(kTextTail, TextElement, boxSize.y, "boxSize.height");
GAUGE_FIELD_AS(kTextTail, TextElement, reserved200, "reserved");
GAUGE_FIELD(kTextTail, TextElement, textColor);
GAUGE_FIELD(kTextTail, TextElement, backColor);
GAUGE_FIELD(kTextTail, TextElement, highlightColor);
GAUGE_FIELD_AS(kTextTail, TextElement, reserved220, "reserved");
GAUGE_FIELD(kTextTail, TextElement, fontName);
GAUGE_FIELD(kTextTail, TextElement, fontWeight);
GAUGE_FIELD(kTextTail, TextElement, fontCharset);
GAUGE_FIELD(kTextTail, TextElement, textFormat);
GAUGE_FIELD(kTextTail, TextElement, charCount);
GAUGE_FIELD_AS(kTextTail, TextElement, reserved296, "reserved");
static_assert(sizeof(TextElement) == record_layout::kTextSize);

GAUGE_FIELD(kMouseArea, MouseArea, areaKind);
GAUGE_FIELD(kMouseArea, MouseArea, box.x);
GAUGE_FIELD(kMouseArea, MouseArea, box.y);
GAUGE_FIELD(kMouseArea, MouseArea, box.width);
GAUGE_FIELD(kMouseArea, MouseArea, box.height);
GAUGE_FIELD(kMouseArea, MouseArea, cursorId);
GAUGE_FIELD(kMouseArea, MouseArea, helpId);
GAUGE_FIELD(kMouseArea, MouseArea, mouseFlags);
GAUGE_FIELD(kMouseArea, MouseArea, eventId);
GAUGE_FIELD(kMouseArea, MouseArea, mouseHandler);
GAUGE_FIELD(kMouseArea, MouseArea, handlerData);
static_assert(sizeof(MouseArea) == record_layout::kMouseArea.size());
// The list-ending and kind values must equal the table's; 0 ends a mouse-area list.
static_assert(mouseAreaKindEnd == record_layout::kAreaKindEnd);
static_assert(mouseAreaKindParent == record_layout::kAreaKindParent);
static_assert(mouseAreaKindChild == record_layout::kAreaKindChild);

#undef GAUGE_FIELD
#undef GAUGE_FIELD_AS
