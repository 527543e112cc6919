#pragma once
// A gauge drawn the way the panel host draws it: each bitmap element's bitmap resource at the
// element's position, then the readout text in its element's box, colour, font and format.

#include <cstdint>
#include <map>

#include "outcome.h"
#include "panel/module_host.h"
#include "render/canvas.h"

namespace gaugehost::cli {

// The largest gauge drawn, in pixels each way.
inline constexpr std::uint32_t kMaxGaugeSide = 4096;

class GaugeRenderer {
  public:
    // Draws the module's gauge number `gauge` (in Linkage order).
    explicit GaugeRenderer(const panel::ModuleHost& module, unsigned gauge = 0)
        : module_(module), gauge_(gauge) {}

    // The gauge with `text` as its readout.
    Outcome<render::Canvas> draw(const std::string& text);

  private:
    // The bitmap resource `id`, decoded once.
    Outcome<const render::Canvas*> bitmap(std::uint32_t id);

    const panel::ModuleHost& module_;
    unsigned gauge_;
    std::map<std::uint32_t, render::Canvas> bitmaps_;
};

}  // namespace gaugehost::cli
