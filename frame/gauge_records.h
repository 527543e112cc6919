#pragma once
// The records that a gauge module and the panel host exchange. Every layout is fixed:
// little-endian, 32-bit pointers, fields without gaps (a double may start at any multiple
// of 4), reserved stretches included. Sizes and offsets are asserted below.

#include <cstddef>
#include <cstdint>

#include "panel_services.h"

#pragma pack(push, 4)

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
    GaugeHeader* gauges[2];  // one gauge, then null
};

// One entry of `ImportTable`: the host stores its services table into `servicePointer`.
struct ImportEntry {
    std::uint32_t serviceId;
    PanelServices* servicePointer;
};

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
    std::uint8_t priorValue[8];
};

enum ElementKind : std::uint32_t {
    elementKindBitmap = 0,
    elementKindText = 2,
};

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
    ElementBase base;
    std::uint32_t* imageInfo;  // host-filled: the host's record, opaque but for its address
    std::uint32_t reserved64[4];
};

struct TextElement {
    ElementBase base;
    VarBinding sources[3];
    std::uint32_t reserved144[9];
    TextRoutine textCallback;
    char* textBuffer;  // host-filled
    std::uint32_t reserved188;
    PixelPoint boxSize;
    std::uint32_t reserved200[2];
    std::uint32_t textColor;  // 0x00BBGGRR
    std::uint32_t backColor;
    std::uint32_t highlightColor;
    std::uint32_t reserved220[7];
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

static_assert(sizeof(void*) == 4, "the records are those of a 32-bit module");

static_assert(sizeof(PixelPoint) == 8);

static_assert(sizeof(LinkageRecord) == 32);
static_assert(offsetof(LinkageRecord, moduleId) == 0);
static_assert(offsetof(LinkageRecord, moduleStart) == 4);
static_assert(offsetof(LinkageRecord, moduleStop) == 8);
static_assert(offsetof(LinkageRecord, moduleFlags) == 12);
static_assert(offsetof(LinkageRecord, modulePriority) == 16);
static_assert(offsetof(LinkageRecord, moduleVersion) == 20);
static_assert(offsetof(LinkageRecord, gauges) == 24);

static_assert(sizeof(ImportEntry) == 8);
static_assert(offsetof(ImportEntry, serviceId) == 0);
static_assert(offsetof(ImportEntry, servicePointer) == 4);

static_assert(sizeof(GaugeHeader) == 88);
static_assert(offsetof(GaugeHeader, headerVersion) == 0);
static_assert(offsetof(GaugeHeader, gaugeName) == 4);
static_assert(offsetof(GaugeHeader, elementRoots) == 8);
static_assert(offsetof(GaugeHeader, gaugeQuery) == 12);
static_assert(offsetof(GaugeHeader, gaugeInstall) == 16);
static_assert(offsetof(GaugeHeader, gaugeInitialize) == 20);
static_assert(offsetof(GaugeHeader, gaugeUpdate) == 24);
static_assert(offsetof(GaugeHeader, gaugeGenerate) == 28);
static_assert(offsetof(GaugeHeader, gaugeDraw) == 32);
static_assert(offsetof(GaugeHeader, gaugeRelease) == 36);
static_assert(offsetof(GaugeHeader, reserved40) == 40);
static_assert(offsetof(GaugeHeader, nominalWidth) == 44);
static_assert(offsetof(GaugeHeader, nominalHeight) == 48);
static_assert(offsetof(GaugeHeader, adjustX) == 52);
static_assert(offsetof(GaugeHeader, adjustY) == 56);
static_assert(offsetof(GaugeHeader, reserved60) == 60);

static_assert(sizeof(FailureRule) == 8);
static_assert(offsetof(FailureRule, failureAction) == 4);

static_assert(sizeof(VarBinding) == 28);
static_assert(offsetof(VarBinding, varId) == 0);
static_assert(offsetof(VarBinding, varPointer) == 4);
static_assert(offsetof(VarBinding, varType) == 8);
static_assert(offsetof(VarBinding, value) == 12);
static_assert(offsetof(VarBinding, priorValue) == 20);

static_assert(sizeof(ElementBase) == 60);
static_assert(offsetof(ElementBase, elementKind) == 0);
static_assert(offsetof(ElementBase, resourceId) == 4);
static_assert(offsetof(ElementBase, position) == 8);
static_assert(offsetof(ElementBase, previousPosition) == 16);
static_assert(offsetof(ElementBase, offset) == 24);
static_assert(offsetof(ElementBase, gauge) == 32);
static_assert(offsetof(ElementBase, previousElement) == 36);
static_assert(offsetof(ElementBase, nextElements) == 40);
static_assert(offsetof(ElementBase, failureRules) == 44);
static_assert(offsetof(ElementBase, imageFlags) == 48);
static_assert(offsetof(ElementBase, instrumentFlags) == 52);
static_assert(offsetof(ElementBase, reservedFlags) == 56);

static_assert(sizeof(BitmapElement) == 80);
static_assert(offsetof(BitmapElement, imageInfo) == 60);
static_assert(offsetof(BitmapElement, reserved64) == 64);

static_assert(sizeof(TextElement) == 312);
static_assert(offsetof(TextElement, sources) == 60);
static_assert(offsetof(TextElement, sources) + sizeof(VarBinding) + offsetof(VarBinding, value) ==
              100);
static_assert(offsetof(TextElement, reserved144) == 144);
static_assert(offsetof(TextElement, textCallback) == 180);
static_assert(offsetof(TextElement, textBuffer) == 184);
static_assert(offsetof(TextElement, reserved188) == 188);
static_assert(offsetof(TextElement, boxSize) == 192);
static_assert(offsetof(TextElement, reserved200) == 200);
static_assert(offsetof(TextElement, textColor) == 208);
static_assert(offsetof(TextElement, backColor) == 212);
static_assert(offsetof(TextElement, highlightColor) == 216);
static_assert(offsetof(TextElement, reserved220) == 220);
static_assert(offsetof(TextElement, fontName) == 248);
static_assert(offsetof(TextElement, fontWeight) == 280);
static_assert(offsetof(TextElement, fontCharset) == 284);
static_assert(offsetof(TextElement, textFormat) == 288);
static_assert(offsetof(TextElement, charCount) == 292);
static_assert(offsetof(TextElement, reserved296) == 296);

static_assert(sizeof(MouseBox) == 16);
static_assert(sizeof(MouseArea) == 44);
static_assert(offsetof(MouseArea, areaKind) == 0);
static_assert(offsetof(MouseArea, box) == 4);
static_assert(offsetof(MouseArea, cursorId) == 20);
static_assert(offsetof(MouseArea, helpId) == 24);
static_assert(offsetof(MouseArea, mouseFlags) == 28);
static_assert(offsetof(MouseArea, eventId) == 32);
static_assert(offsetof(MouseArea, mouseHandler) == 36);
static_assert(offsetof(MouseArea, handlerData) == 40);
