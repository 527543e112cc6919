// The readout's records (design.h): a background bitmap and a text element on it that shows
// one variable, with one failure rule.

#include "design.h"
#include "frame/gauge_tree.h"
#include "readout_text.h"

namespace tolvane {

// Declared ahead because the header, background and readout records point at one another.
extern GaugeHeader gaugeHeader;
extern BitmapElement background;
extern TextElement readout;

constinit char gaugeName[] = "tolvane";

constinit ElementBase* rootElements[1] = {&background.base};

// The null entry ends the background's child list.
constinit ElementBase* backgroundChildren[2] = {&readout.base, nullptr};

// Handed to the readout's text record below as its failure rules.
constinit FailureRule readoutFailureRules[2] = {
    {.failureKey = 1, .failureAction = 3},
    {.failureKey = 0, .failureAction = 0},
};

constinit BitmapElement background = frame::backgroundRecord(&gaugeHeader, backgroundChildren);

// The only source is design::variable, whose value readoutText receives as its argument.
constinit TextElement readout =
    frame::textRecord(&gaugeHeader, {
                                        .sources = {design::variable, 0, 0},
                                        .routine = &readoutText,
                                        .size = design::size,
                                        .color = design::textColor,
                                        .digits = design::digits,
                                        .failureRules = readoutFailureRules,
                                    });

// The template takes the header's own address and the root list; no mouse areas here.
constinit GaugeHeader gaugeHeader = frame::headerRecord<&gaugeHeader, rootElements>(gaugeName);

}  // namespace tolvane

extern "C" {

// C linkage keeps the symbol's name unmangled as Linkage.
constinit LinkageRecord Linkage = frame::linkageRecord(&tolvane::gaugeHeader);

}  // extern "C"
