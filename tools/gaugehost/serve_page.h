#pragma once
// The page `gaugehost serve` serves: serve_page.html, embedded in the tool when it is built.

#include <string_view>

namespace gaugehost::cli {

std::string_view servePage();

}  // namespace gaugehost::cli
