#pragma once
// The page `gaugehost serve` serves: serve_page.html, embedded in the tool when it is built.

#include <string_view>

#include "embedded_file.h"

namespace gaugehost::cli {

inline std::string_view servePage() {
    return embeddedPage().front().bytes;
}

}  // namespace gaugehost::cli
