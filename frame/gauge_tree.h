#pragma once
// The record tree every gauge module here has, made from its design: a header with one root,
// the background bitmap (resource backgroundResourceId) with one text element on it, and the
// module's Linkage naming the header. Each function gives a whole record, its fields named in
// their order; the gauge defines each record constinit from it, so that the records stay data
// the host reads in place, with no code to run.

#include <cstdint>

#include "gauge_design.h"
#include "gauge_records.h"
#include "gauge_routines.h"
#include "module_frame.h"
#include "text_element_style.h"

namespace frame {

// The fields every element starts with, at the top left of the gauge, none of them moved.
constexpr ElementBase elementBaseRecord(ElementKind kind, std::uint32_t resourceId,
                                        GaugeHeader* gauge, ElementBase** nextElements,
                                        FailureRule* failureRules, std::uint32_t imageFlags) {
    return {
        .elementKind = kind,
        .resourceId = resourceId,
        .position = {0, 0},
        .previousPosition = {0, 0},
        .offset = {0, 0},
        .gauge = gauge,
        .previousElement = nullptr,
        .nextElements = nextElements,
        .failureRules = failureRules,
        .imageFlags = imageFlags,
        .instrumentFlags = 0,
        .reservedFlags = 0,
    };
}

// The root: the background bitmap, `children` (null-terminated) drawn on it.
constexpr BitmapElement backgroundRecord(GaugeHeader* gauge, ElementBase** children) {
    return {
        .base =
            elementBaseRecord(elementKindBitmap, backgroundResourceId, gauge, children, nullptr, 0),
        .imageInfo = nullptr,
    };
}

// What one gauge's text element shows, and how.
struct TextDesign {
    std::uint32_t sources[3];  // the varIds the host keeps current, 0 for none; the first one's
                               // value is the routine's argument
    TextRoutine routine;
    Size size;
    std::uint32_t color;                  // colorref
    std::uint32_t digits;                 // at least this many: charCount
    FailureRule* failureRules = nullptr;  // ended by {0, 0}; null for none
};

// The text element, filling the gauge's box in the style every gauge shares.
constexpr TextElement textRecord(GaugeHeader* gauge, const TextDesign& design) {
    TextElement element = {
        .base = elementBaseRecord(elementKindText, noResource, gauge, nullptr, design.failureRules,
                                  textElementImageFlags),
        .sources =
            {
                {.varId = design.sources[0]},
                {.varId = design.sources[1]},
                {.varId = design.sources[2]},
            },
        .textCallback = design.routine,
        .textBuffer = nullptr,
        .boxSize = {design.size.width, design.size.height},
        .textColor = design.color,
        .backColor = textBackColor,
        .highlightColor = textHighlightColor,
        .fontName = {},
        .fontWeight = textFontWeight,
        .fontCharset = textFontCharset,
        .textFormat = textFormatCentred,
        .charCount = design.digits,
    };
    for (std::size_t i = 0; i < sizeof textFontName; ++i) element.fontName[i] = textFontName[i];
    return element;
}

// The header of a gauge whose routines forward to the element services with the root element
// `roots[0]`; `header` is the record being defined.
template <GaugeHeader* header, ElementBase** roots>
constexpr GaugeHeader headerRecord(const char* name) {
    return {
        .headerVersion = gaugeHeaderVersion,
        .gaugeName = name,
        .elementRoots = roots,
        .gaugeQuery = &gaugeQuery<header>,
        .gaugeInstall = &gaugeInstall<roots>,
        .gaugeInitialize = &gaugeInitialize<roots>,
        .gaugeUpdate = &gaugeUpdate<roots>,
        .gaugeGenerate = &gaugeGenerate<roots>,
        .gaugeDraw = &gaugeDraw<roots>,
        .gaugeRelease = &gaugeRelease<roots>,
        .nominalWidth = gaugeNominalWidth,
        .nominalHeight = 0,
        .adjustX = 0,
        .adjustY = 0,
    };
}

// The same, whose install and release also bring `mouseAreas` in and out, on the root bitmap.
template <GaugeHeader* header, ElementBase** roots, BitmapElement* rootBitmap,
          MouseArea* mouseAreas>
constexpr GaugeHeader headerRecordWithMouseAreas(const char* name) {
    GaugeHeader record = headerRecord<header, roots>(name);
    record.gaugeInstall = &gaugeInstallWithMouseAreas<roots, rootBitmap, mouseAreas, header>;
    record.gaugeRelease = &gaugeReleaseWithMouseAreas<roots, mouseAreas, header>;
    return record;
}

// The module's one gauge, as the exported Linkage names it.
constexpr LinkageRecord linkageRecord(GaugeHeader* gauge) {
    return {
        .moduleId = moduleIdGauge,
        .moduleStart = &moduleStart,
        .moduleStop = &moduleStop,
        .moduleFlags = 0,
        .modulePriority = 0,
        .moduleVersion = 0,
        .gauges = {gauge, nullptr},
    };
}

}  // namespace frame
