// The three-digit readout: host variable 86, cut to its whole part, in cyan on black.

#include "frame/gauge_records.h"
#include "frame/gauge_routines.h"
#include "frame/module_frame.h"
#include "frame/text_element_style.h"
#include "readout_text.h"

namespace tolvane {

extern GaugeHeader gaugeHeader;
extern BitmapElement background;
extern TextElement readout;

constinit char gaugeName[] = "tolvane";

constinit ElementBase* rootElements[1] = {&background.base};

constinit ElementBase* backgroundChildren[2] = {&readout.base, nullptr};

constinit FailureRule readoutFailureRules[2] = {
    {.failureKey = 1, .failureAction = 3},
    {.failureKey = 0, .failureAction = 0},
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
            .failureRules = readoutFailureRules,
            .imageFlags = textElementImageFlags,
            .instrumentFlags = 0,
            .reservedFlags = 0,
        },
    .sources =
        {
            {.varId = 86},
            {.varId = 0},
            {.varId = 0},
        },
    .textCallback = &readoutText,
    .textBuffer = nullptr,
    .boxSize = {60, 30},
    .textColor = 0x00FFFF00,
    .backColor = textBackColor,
    .highlightColor = textHighlightColor,
    .fontName = "Courier New",
    .fontWeight = textFontWeight,
    .fontCharset = textFontCharset,
    .textFormat = textFormatCentred,
    .charCount = 3,
};

constinit GaugeHeader gaugeHeader = {
    .headerVersion = gaugeHeaderVersion,
    .gaugeName = gaugeName,
    .elementRoots = rootElements,
    .gaugeQuery = &frame::gaugeQuery<&gaugeHeader>,
    .gaugeInstall = &frame::gaugeInstall<rootElements>,
    .gaugeInitialize = &frame::gaugeInitialize<rootElements>,
    .gaugeUpdate = &frame::gaugeUpdate<rootElements>,
    .gaugeGenerate = &frame::gaugeGenerate<rootElements>,
    .gaugeDraw = &frame::gaugeDraw<rootElements>,
    .gaugeRelease = &frame::gaugeRelease<rootElements>,
    .nominalWidth = gaugeNominalWidth,
    .nominalHeight = 0,
    .adjustX = 0,
    .adjustY = 0,
};

}  // namespace tolvane

extern "C" {

constinit LinkageRecord Linkage = {
    .moduleId = moduleIdGauge,
    .moduleStart = &moduleStart,
    .moduleStop = &moduleStop,
    .moduleFlags = 0,
    .modulePriority = 0,
    .moduleVersion = 0,
    .gauges = {&tolvane::gaugeHeader, nullptr},
};

}  // extern "C"
