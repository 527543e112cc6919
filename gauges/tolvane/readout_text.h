#pragma once

#include "frame/gauge_records.h"

namespace tolvane {

extern TextElement readout;

// Writes the whole part of `value`, at least design::digits digits, into the readout's text
// buffer; returns `value`.
double __stdcall readoutText(double value);

}  // namespace tolvane
