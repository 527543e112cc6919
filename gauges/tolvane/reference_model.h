#pragma once
// Host side: what tolvane's text routine must give, for the differential tests and the soak.
// Not part of the module.

#include "catalog/text_model.h"

namespace tolvane {

// The argument (the value of the text element's first source), handed back as is; the text is
// its whole part.
inline double referenceModel(const catalog::Variables&, double value) {
    return value;
}

}  // namespace tolvane
