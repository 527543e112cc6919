// The ground clearance readout: height above the ground in feet or metres, green on dark grey,
// with a mouse area that carries help id 0xA101.

#include "clearance_text.h"
#include "frame/gauge_records.h"
#include "frame/gauge_routines.h"
#include "frame/module_frame.h"
#include "frame/text_element_style.h"

namespace corvan {

extern GaugeHeader gaugeHeader;
extern BitmapElement background;
extern TextElement readout;

constinit char gaugeName[] = "corvan";

constinit ElementBase* rootElements[1] = {&background.base};

constinit ElementBase* backgroundChildren[2] = {&readout.base, nullptr};

// Fetched by clearanceText through variableLookup; no record points to it.
constinit VarBinding groundElevation = {
    .varId = 2,
    .varPointer = 0,
    .varType = 0,
    .value = 0.0,
};

// Handed to the host by install and release; no record points to it.
constinit MouseArea mouseAreas[5] = {
    {.areaKind = mouseAreaKindParent, .box = {0, 0, 0, 0}, .cursorId = -1, .helpId = 0},
    {.areaKind = mouseAreaKindParent, .box = {0, 0, 50, 20}, .cursorId = -1, .helpId = 0xA101},
    {.areaKind = mouseAreaKindChild, .box = {0, 0, 0, 0}, .cursorId = -1, .helpId = 0},
    {.areaKind = mouseAreaKindChild, .box = {0, 0, 0, 0}, .cursorId = -1, .helpId = 0},
    {.areaKind = mouseAreaKindEnd, .box = {0, 0, 0, 0}, .cursorId = -1, .helpId = 0},
};

constinit BitmapElement background = {
    .base =
        {
            .elementKind = elementKindBitmap,
            .resourceId = backgroundResourceId,
            .position = {0, 0},
            .previousPosition = {0, 0},
            .offset = {0, 0},
            .gauge = &gaugeHeader,
            .previousElement = nullptr,
            .nextElements = backgroundChildren,
            .failureRules = nullptr,
            .imageFlags = 0,
            .instrumentFlags = 0,
            .reservedFlags = 0,
        },
    .imageInfo = nullptr,
};

constinit TextElement readout = {
    .base =
        {
            .elementKind = elementKindText,
            .resourceId = noResource,
            .position = {0, 0},
            .previousPosition = {0, 0},
            .offset = {0, 0},
            .gauge = &gaugeHeader,
            .previousElement = nullptr,
            .nextElements = nullptr,
            .failureRules = nullptr,
            .imageFlags = textElementImageFlags,
            .instrumentFlags = 0,
            .reservedFlags = 0,
        },
    .sources =
        {
            {.varId = 73},   // height, metres
            {.varId = 335},  // unit selector: zero for feet
            {.varId = 0},
        },
    .textCallback = &clearanceText,
    .textBuffer = nullptr,
    .boxSize = {56, 20},
    .textColor = 0x0000FF00,
    .backColor = textBackColor,
    .highlightColor = textHighlightColor,
    .fontName = "Courier New",
    .fontWeight = textFontWeight,
    .fontCharset = textFontCharset,
    .textFormat = textFormatCentred,
    .charCount = 5,
};

constinit GaugeHeader gaugeHeader = {
    .headerVersion = gaugeHeaderVersion,
    .gaugeName = gaugeName,
    .elementRoots = rootElements,
    .gaugeQuery = &frame::gaugeQuery<&gaugeHeader>,
    .gaugeInstall =
        &frame::gaugeInstallWithMouseAreas<rootElements, &background, mouseAreas, &gaugeHeader>,
    .gaugeInitialize = &frame::gaugeInitialize<rootElements>,
    .gaugeUpdate = &frame::gaugeUpdate<rootElements>,
    .gaugeGenerate = &frame::gaugeGenerate<rootElements>,
    .gaugeDraw = &frame::gaugeDraw<rootElements>,
    .gaugeRelease = &frame::gaugeReleaseWithMouseAreas<rootElements, mouseAreas, &gaugeHeader>,
    .nominalWidth = gaugeNominalWidth,
    .nominalHeight = 0,
    .adjustX = 0,
    .adjustY = 0,
};

}  // namespace corvan

extern "C" {

constinit LinkageRecord Linkage = {
    .moduleId = moduleIdGauge,
    .moduleStart = &moduleStart,
    .moduleStop = &moduleStop,
    .moduleFlags = 0,
    .modulePriority = 0,
    .moduleVersion = 0,
    .gauges = {&corvan::gaugeHeader, nullptr},
};

}  // extern "C"
