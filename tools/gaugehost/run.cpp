// gaugehost run and render: one frame of a gauge, printed, and drawn into a PNG.
#include <map>
#include <string>

#include "commands.h"
#include "gauge_session.h"
#include "render/png.h"
#include "render_gauge.h"
#include "values.h"

namespace gaugehost::cli {

namespace {

// The session is kept beside the text call's result so that printing and drawing can still read
// its module and gauge after finish has run.
struct OneFrame {
    std::unique_ptr<GaugeSession> session;
    panel::TextCall text;
};

// Later settings of the same variable replace earlier ones, and the map orders by variable number:
// settings 73=1, 2=5, 73=3 give {2: 5, 73: 3}.
std::map<std::uint32_t, double> variableMap(const std::vector<VariableSetting>& settings) {
    std::map<std::uint32_t, double> variables;
    for (const VariableSetting& setting : settings) variables[setting.variable] = setting.value;
    return variables;
}

// Loads the module, runs the host's cycle once and calls the text routine, then releases.
Outcome<OneFrame> runOnce(const RunOptions& options, std::ostream& out) {
    auto session =
        GaugeSession::open(options.module, options.trace ? &out : nullptr, options.engine);
    // Each step stops the sequence on failure and passes its error on unchanged, so finish runs
    // only after start and frame have both succeeded.
    if (!session) return std::unexpected(session.error());
    if (auto started = (*session)->start(); !started) return std::unexpected(started.error());
    auto text = (*session)->frame(variableMap(options.variables), options.fpuControlWord);
    if (!text) return std::unexpected(text.error());
    if (auto finished = (*session)->finish(); !finished) return std::unexpected(finished.error());
    return OneFrame{std::move(*session), std::move(*text)};
}

void printFrame(const OneFrame& frame, const RunOptions& options, std::ostream& out) {
    const panel::ModuleHost& module = frame.session->module();
    const records::GaugeView& gauge = frame.session->gauge();
    out << "module     " << module.fileName() << ", gauge '" << gauge.name << "'\n";
    out << "engine     " << module.engineName() << "\n";
    out << "variables  ";
    const auto variables = variableMap(options.variables);
    // The loop below prints nothing for an empty map, so this note stands alone on the line.
    if (variables.empty()) out << "none set (every variable reads 0)";
    const char* separator = "";
    for (const auto& [variable, value] : variables) {
        out << separator << variable << " = " << formatValue(value);
        separator = ", ";
    }
    out << "\nargument   " << formatValue(frame.text.argument);
    // gauge.text is an optional index into elements; the argument's variable is named only when
    // that element has a source, and only its first source is shown.
    if (gauge.text && !gauge.elements[*gauge.text].sources.empty()) {
        out << " (variable " << gauge.elements[*gauge.text].sources[0].varId << ")";
    }
    out << "\ntext       " << quotedText(frame.text.text) << "\n";
    out << "result     " << formatValue(frame.text.result) << " (" << formatBits(frame.text.result)
        << ")\n";
}

}  // namespace

// The frame is printed before the text call is checked, so a failing check still leaves its values
// on the output; the check's outcome becomes the command's.
Outcome<void> runCommand(const RunOptions& options, std::ostream& out) {
    auto frame = runOnce(options, out);
    if (!frame) return std::unexpected(frame.error());
    printFrame(*frame, options, out);
    return checkTextCall(frame->text, frame->session->module().fileName());
}

Outcome<void> renderCommand(const RenderOptions& options, std::ostream& out) {
    auto frame = runOnce(options.run, out);
    if (!frame) return std::unexpected(frame.error());
    printFrame(*frame, options.run, out);
    // A failed check ends render before drawing, so no picture file is written for it.
    if (auto checked = checkTextCall(frame->text, frame->session->module().fileName()); !checked) {
        return checked;
    }
    GaugeRenderer renderer(frame->session->module());
    auto canvas = renderer.draw(frame->text.text);
    if (!canvas) return std::unexpected(canvas.error());
    // The size printed below is that of the scaled picture, not of the canvas the renderer drew.
    const render::Canvas picture = render::scaled(*canvas, options.scale);
    if (auto written = render::writePng(options.output, picture); !written) {
        return usageFailure(written.error());
    }
    out << "picture    " << options.output.string() << ", " << picture.width() << " x "
        << picture.height() << " pixels\n";
    return {};
}

}  // namespace gaugehost::cli
