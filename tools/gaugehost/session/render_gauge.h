#pragma once
// A gauge drawn the way the panel host draws it: each bitmap element's bitmap resource at the
// element's position, then the readout text in its element's box, colour, font and format.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "panel/module_host.h"
#include "pe/structures.h"
#include "render/canvas.h"
#include "render/text.h"
#include "session/outcome.h"

namespace gaugehost::cli {

// The largest gauge drawn, in pixels each way.
inline constexpr std::uint32_t kMaxGaugeSide = 4096;

// Refuses, before it is made, a picture of width x height enlarged `scale` times that would have
// more than render::kMaxPixels: `what` names the picture for the message about `output`, and
// `advice` says what to do instead.
Outcome<void> checkPictureSize(const std::filesystem::path& output, const std::string& what,
                               std::uint64_t width, std::uint64_t height, std::uint32_t scale,
                               const std::string& advice);

class GaugeRenderer {
  public:
    // Draws the module's gauge number `gauge` (in Linkage order).
    explicit GaugeRenderer(const panel::ModuleHost& module, unsigned gauge = 0)
        : module_(module), gauge_(gauge) {}

    // The gauge's size: from (0, 0) to the far edge of every element drawn, its bitmaps sized by
    // their headers, so that it is known before any picture is made.
    Outcome<render::Size> size();
    // The gauge with `text` as its readout.
    Outcome<render::Canvas> draw(const std::string& text);
    // How `text` fits the gauge's text box as draw() lays it out; nothing for a gauge without
    // a text element.
    Outcome<std::optional<render::TextFit>> fit(const std::string& text);

  private:
    struct TextElement {
        render::Box box;
        render::TextStyle style;
    };
    // The gauge's text element's box and style, where it has one.
    std::optional<TextElement> textElement() const;
    std::string where() const;  // "m.gau: gauge 'name'"
    // The bytes of bitmap resource `id`, and their name for messages.
    Outcome<std::span<const std::uint8_t>> bitmapBytes(std::uint32_t id);
    std::string bitmapName(std::uint32_t id) const;
    // The bitmap resource `id`, decoded once.
    Outcome<const render::Canvas*> bitmap(std::uint32_t id);

    const panel::ModuleHost& module_;
    unsigned gauge_;
    std::optional<std::vector<pe::Resource>> resources_;
    std::map<std::uint32_t, render::Canvas> bitmaps_;
};

}  // namespace gaugehost::cli
