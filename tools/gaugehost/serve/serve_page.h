#pragma once
// The pages `gaugehost serve` serves: serve_page.html with the scripts it names in lines
// "// @embed NAME" in their place, all embedded in the tool when it is built, so that the page is
// one file that needs nothing from elsewhere.

#include <span>
#include <string>
#include <string_view>

#include "session/embedded_file.h"

namespace gaugehost::cli {

// serve_page.html and the scripts it embeds, then serve_index.html, as built into the tool.
std::span<const EmbeddedFile> embeddedPage();

// The index of several modules served at once: one file, its script inline.
inline std::string_view serveIndex() {
    for (const EmbeddedFile& file : embeddedPage()) {
        if (file.name == "serve_index.html") return file.bytes;
    }
    return {};
}

inline std::string_view servePage() {
    static const std::string page = [] {
        const auto files = embeddedPage();
        const std::string_view html = files.front().bytes;
        constexpr std::string_view kEmbed = "// @embed ";
        std::string out;
        for (std::size_t start = 0; start < html.size();) {
            const std::size_t end = std::min(html.find('\n', start), html.size() - 1) + 1;
            const std::string_view line = html.substr(start, end - start);
            const std::size_t at = line.find(kEmbed);
            if (at == std::string_view::npos) {
                out += line;
            } else {
                const std::string_view name =
                    line.substr(at + kEmbed.size(), line.size() - at - kEmbed.size() - 1);
                for (const EmbeddedFile& file : files) {
                    if (file.name == name) out += file.bytes;
                }
            }
            start = end;
        }
        return out;
    }();
    return page;
}

}  // namespace gaugehost::cli
