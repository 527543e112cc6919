// gaugehost render on the command line.
#include <CLI/CLI.hpp>

#include "cli/command_synopsis.h"
#include "cli/help_texts.h"
#include "cli/subcommands.h"

namespace gaugehost::cli {

CLI::App* addRenderSubcommand(CLI::App& app, RawRender& raw) {
    CLI::App* render = app.add_subcommand("render", "Run the gauge once and draw it into a PNG");
    addRunOptions(*render, raw.run, false);
    // The output is kept as typed; renderOptions turns an empty string into no output, and "-"
    // stays a path that means standard output.
    render->add_option("-o,--output", raw.output, "The PNG to write; - for stdout")
        ->type_name("OUT.png");
    addScaleOption(*render, raw.scale);
    addPictureCheckOptions(*render, raw.check);
    // Wrapping kPictureCheck in std::string makes every + in the chain a string concatenation, so
    // the shared help texts can follow the literal.
    render->footer(
        "Runs as `run` does, then draws the gauge as the host does: the bitmap resource of\n"
        "its bitmap element, then the text in the text element's colour, font, format and\n"
        "box. With -o -, the PNG goes to standard output and the report to standard "
        "error.\n\n" +
        std::string(kPictureCheck) + "\n\n" + kValueForms + "\n\n" + kWarnings + "\n\n" +
        exitStatusText());
    return render;
}

// Each step returns its failure at once through passOn, so later steps only ever see parsed run
// and scale values.
Outcome<RenderOptions> renderOptions(const RawRender& raw, const CLI::App& command,
                                     std::vector<std::string>& warnings) {
    auto run = runOptions(raw.run, command);
    if (!run) return passOn(run);
    auto scale = scaleOption(raw.scale);
    if (!scale) return passOn(scale);
    RenderOptions options;
    options.run = std::move(*run);
    options.scale = *scale;
    // An empty --output leaves options.output unset, so the picture is only checked against the
    // expectation.
    if (!raw.output.empty()) options.output = raw.output;
    // This must run after output is set, because pictureExpectation is given it; options it finds
    // to do nothing go into `warnings`.
    auto expect = pictureExpectation(raw.check, options.output, warnings);
    if (!expect) return passOn(expect);
    options.expect = std::move(*expect);
    return options;
}

}  // namespace gaugehost::cli
