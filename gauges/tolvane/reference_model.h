#pragma once
// Host side: what tolvane's text routine must give, for the differential tests and the soak.
// Not part of the module.

#include "catalog/text_model.h"

namespace tolvane {

// The argument (variable 86), handed back as is; the text is its whole part.
inline double referenceModel(const catalog::Variables&, double value) {
    return value;
}

}  // namespace tolvane
