#pragma once
// Host side: what corvan's text routine must give, for the differential tests and the soak.
// Not part of the module.

#include "catalog/text_model.h"

namespace corvan {

// The height (the argument, variable 73, in metres) less the ground elevation (variable 2, in
// 1/256 m), in feet unless the unit selector (variable 335) compares as different from zero
// (NaN is feet); the text is its whole part. Each step is rounded to a double.
inline double referenceModel(const catalog::Variables& variables, double height) {
    volatile double ground = catalog::variable(variables, 2) / 256.0;
    volatile double clearance = height - ground;
    const double unitSelector = catalog::variable(variables, 335);
    const bool metres = unitSelector < 0.0 || unitSelector > 0.0;
    if (!metres) clearance = clearance * 3.28084;
    return clearance;
}

}  // namespace corvan
