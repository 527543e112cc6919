// The ground clearance readout's records (design.h): a background bitmap and a text element on
// it, the ground elevation's binding, and a mouse area that carries the help id.

#include "clearance_text.h"
#include "design.h"
#include "frame/gauge_tree.h"

namespace corvan {

extern GaugeHeader gaugeHeader;
extern BitmapElement background;
extern TextElement readout;

constinit char gaugeName[] = "corvan";

constinit ElementBase* rootElements[1] = {&background.base};

constinit ElementBase* backgroundChildren[2] = {&readout.base, nullptr};

// Fetched by clearanceText through variableLookup; no record points to it.
constinit VarBinding groundElevation = {
    .varId = design::groundElevation,
    .varPointer = 0,
    .varType = 0,
    .value = 0.0,
};

// Handed to the host by install and release; no record points to it.
constinit MouseArea mouseAreas[5] = {
    {.areaKind = mouseAreaKindParent, .box = {0, 0, 0, 0}, .cursorId = -1, .helpId = 0},
    {.areaKind = mouseAreaKindParent,
     .box = {0, 0, design::helpArea.width, design::helpArea.height},
     .cursorId = -1,
     .helpId = design::helpId},
    {.areaKind = mouseAreaKindChild, .box = {0, 0, 0, 0}, .cursorId = -1, .helpId = 0},
    {.areaKind = mouseAreaKindChild, .box = {0, 0, 0, 0}, .cursorId = -1, .helpId = 0},
    {.areaKind = mouseAreaKindEnd, .box = {0, 0, 0, 0}, .cursorId = -1, .helpId = 0},
};

constinit BitmapElement background = frame::backgroundRecord(&gaugeHeader, backgroundChildren);

constinit TextElement readout =
    frame::textRecord(&gaugeHeader, {
                                        .sources = {design::height, design::unitSelector, 0},
                                        .routine = &clearanceText,
                                        .size = design::size,
                                        .color = design::textColor,
                                        .digits = design::digits,
                                    });

constinit GaugeHeader gaugeHeader =
    frame::headerRecordWithMouseAreas<&gaugeHeader, rootElements, &background, mouseAreas>(
        gaugeName);

}  // namespace corvan

extern "C" {

constinit LinkageRecord Linkage = frame::linkageRecord(&corvan::gaugeHeader);

}  // extern "C"
