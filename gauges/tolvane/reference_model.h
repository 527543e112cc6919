#pragma once
// Host side: what tolvane's text routine must give, for the differential tests and the soak.
// Not part of the module.

#include "catalog/text_model.h"

namespace tolvane {

// The argument (variable 86) cut to its whole part, at least three digits; handed back as is.
inline catalog::ExpectedText referenceModel(const catalog::Variables&, double value) {
    return {catalog::padded(catalog::toWholeNumber(value), 3), value};
}

}  // namespace tolvane
