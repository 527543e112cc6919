#pragma once

#include "frame/gauge_records.h"

namespace corvan {

extern TextElement readout;
extern VarBinding groundElevation;

// Height above the ground in feet (unit selector zero or NaN) or metres, written with at least
// design::digits digits into the readout's text buffer; returns that height before truncation.
double __stdcall clearanceText(double height);

}  // namespace corvan
