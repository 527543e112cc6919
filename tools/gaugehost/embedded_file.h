#pragma once
// Files built into the tool (embed_files.cmake writes their arrays): the page of `serve`, the
// gauges' built-in scenarios.

#include <span>
#include <string_view>

namespace gaugehost::cli {

struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// serve_page.html.
std::span<const EmbeddedFile> embeddedPage();
// Each gauge folder's scenario.csv, named by the folder (the gauge's name).
std::span<const EmbeddedFile> embeddedScenarios();

}  // namespace gaugehost::cli
