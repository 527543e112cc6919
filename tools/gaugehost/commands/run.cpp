// gaugehost run and render: one frame of a gauge, printed, drawn into a PNG and checked against
// the picture expected.
#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "commands/commands.h"
#include "common/hex.h"
#include "common/printable.h"
#include "render/png.h"
#include "reports/calls_json.h"
#include "reports/expected_picture.h"
#include "reports/json_format.h"
#include "reports/output_file.h"
#include "reports/play_checks.h"
#include "reports/warnings.h"
#include "session/gauge_session.h"
#include "session/render_gauge.h"
#include "session/values.h"
#include "session/variables_read.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;

struct OneFrame {
    std::unique_ptr<GaugeSession> session;
    std::map<std::uint32_t, double> variables;  // as --var set them
    std::optional<panel::TextCall> text;
    Outcome<void> verdict;  // the first thing that went wrong once the module ran
    // The variables the gauge read, once its text routine has run.
    std::optional<std::vector<std::uint32_t>> read;
};

// Loads the module, runs the host's cycle once and calls the text routine, then releases. A
// text that overruns the host's buffer is the verdict at once: what it broke would fail later.
Outcome<OneFrame> runOnce(const RunOptions& options, Streams streams, const Warnings& warnings) {
    // With --json a trace goes into the document's "calls" array instead, so it is printed as text
    // only when the output is not JSON, which keeps text lines out of the JSON stream.
    const bool traceAsText = options.trace && !options.json;
    auto session = GaugeSession::open(options.module, traceAsText ? &streams.out : nullptr,
                                      options.engine, options.gauge);
    // Failing to open is a failure of the command, not a verdict: without a session there is
    // nothing to report.
    if (!session) return passOn(session);
    if ((*session)->warning()) {
        // A warning from opening stops the run only when Warnings is strict; otherwise it is
        // printed to the error stream and the run goes on.
        if (auto ok = warnings.warn(*(*session)->warning()); !ok) return passOn(ok);
    }
    // The frame starts with no text, no read set and a default verdict; each stays that way if a
    // later step fails before filling it.
    OneFrame frame{std::move(*session), variableMap(options.variables), std::nullopt, {}, {}};
    frame.verdict = frame.session->start();
    // A failed start still returns the frame, with the failure as its verdict, so the report can
    // show what was set before it fails the command.
    if (!frame.verdict) return frame;
    auto text = frame.session->cycle(frame.variables, options.fpuControlWord);
    if (!text) {
        frame.verdict = passOn(text);
        return frame;
    }
    frame.text = *text;
    // This is taken before the text is checked, so the unread-variable warning is still given when
    // the check fails.
    frame.read = frame.session->variablesRead();
    frame.verdict = checkTextCall(*text, frame.session->module().fileName());
    if (!frame.verdict) return frame;
    // Finish runs only when the text passed its check, so a verdict reports the earliest failure.
    frame.verdict = frame.session->finish();
    return frame;
}

// Warns of each --var the gauge did not read, once it is known what it reads.
Outcome<void> warnOfUnread(const OneFrame& frame, const Warnings& warnings) {
    // With no read set, as when start or cycle failed, nothing is known of what the gauge reads,
    // so no warning is given.
    if (!frame.read) return {};
    std::vector<VariableGiven> given;
    for (const auto& [variable, value] : frame.variables) {
        // Each variable is named by the option that set it, so the warning points back at the
        // command line.
        given.push_back({variable, "--var " + std::to_string(variable)});
    }
    const auto warning = unreadVariablesWarning(frame.session->gaugeDescription(), *frame.read,
                                                given, frame.session->names());
    return warning ? warnings.warn(*warning) : Outcome<void>();
}

// Runs once and warns; with --strict a warning fails the command before any report.
Outcome<OneFrame> runAndWarn(const RunOptions& options, Streams streams) {
    const Warnings warnings(streams.err, options.strict);
    auto frame = runOnce(options, streams, warnings);
    if (!frame) return frame;
    if (auto ok = warnOfUnread(*frame, warnings); !ok) return passOn(ok);
    return frame;
}

// Whether the gauge read a variable, once that is known.
std::optional<bool> readByGauge(const OneFrame& frame, std::uint32_t variable) {
    // Three states: nullopt when reads are unknown, otherwise whether the variable is among those
    // read.
    if (!frame.read) return std::nullopt;
    return std::ranges::find(*frame.read, variable) != frame.read->end();
}

void printFrame(const OneFrame& frame, std::ostream& out) {
    panel::ModuleHost& module = frame.session->module();
    const records::GaugeView& gauge = frame.session->gauge();
    out << "module     " << module.fileName() << ", gauge '" << printable(gauge.name) << "'\n";
    out << "engine     " << module.engineName();
    if (const std::string why = module.enginePath(); !why.empty()) out << " (" << why << ")";
    out << "\n";
    if (const std::string confinement = module.confinement(); !confinement.empty()) {
        out << "confined   " << confinement << "\n";
    }
    for (const std::string& difference : module.loaderDifferences()) {
        out << "loader     " << difference << "\n";
    }
    const variables::VariableNames& names = frame.session->names();
    // One variable a line, each named where its name is known.
    out << "variables  ";
    // With no variables the loop below prints nothing, so this line ends the variables entry.
    if (frame.variables.empty()) out << "none set (every variable reads 0)\n";
    const char* indent = "";
    for (const auto& [variable, value] : frame.variables) {
        // The first variable sits on the label's line; later ones are indented eleven spaces to
        // line up under it.
        out << indent << names.label(variable) << " = " << formatValue(value)
            << (readByGauge(frame, variable) == false ? ", not read by the gauge" : "") << "\n";
        indent = "           ";
    }
    // The text lines are left out when start or cycle failed and no text call was made.
    if (!frame.text) return;
    out << "argument   " << formatValue(frame.text->argument);
    // The argument is named only when the gauge has a text element with at least one source.
    if (gauge.text && !gauge.elements[*gauge.text].sources.empty()) {
        out << " (variable " << names.label(gauge.elements[*gauge.text].sources[0].varId) << ")";
    }
    out << "\ntext       " << doubleQuoted(frame.text->text) << "\n";
    out << "result     " << formatValue(frame.text->result) << " ("
        << formatBits(frame.text->result) << ")\n";
}

// The first source's variable: the one whose value the text routine is called with.
std::optional<std::uint32_t> argumentVariable(const records::GaugeView& gauge) {
    if (!gauge.text || gauge.elements[*gauge.text].sources.empty()) return std::nullopt;
    return gauge.elements[*gauge.text].sources[0].varId;
}

void printFrameJson(const OneFrame& frame, const RunOptions& options, std::ostream& out) {
    panel::ModuleHost& module = frame.session->module();
    json document = jsonDocument("run");
    document["module"] = module.fileName();
    document["gauge"] = frame.session->gauge().name;
    addEngineJson(document, module.engineName(), module.enginePath(), module.confinement(),
                  module.loaderDifferences());
    const variables::VariableNames& names = frame.session->names();
    json variables = json::array();
    for (const auto& [variable, value] : frame.variables) {
        json item = variableValueJson(variable, value);
        addVariableNames(item, variable, names);
        // The "read" key is left out, not set to false, when reads are unknown.
        if (const auto read = readByGauge(frame, variable)) item["read"] = *read;
        variables.push_back(item);
    }
    document["variables"] = variables;
    if (frame.text) {
        addTextCallJson(document, *frame.text, argumentVariable(frame.session->gauge()), names);
    }
    if (options.trace) document["calls"] = tracedCallsJson(frame.session->calls(), names);
    // The verdict is in the document so a failed frame is still reported in full; the command
    // returns the same verdict.
    document["verdict"] = verdictJson(frame.verdict);
    printJson(document, out);
}

void report(const OneFrame& frame, const RunOptions& options, std::ostream& out) {
    if (options.json) {
        printFrameJson(frame, options, out);
    } else {
        printFrame(frame, out);
    }
}

}  // namespace

// The report is printed whether or not the frame passed, and its verdict becomes the command's
// result; only failures before the frame exists skip the report.
Outcome<void> runCommand(const RunOptions& options, Streams streams) {
    auto frame = runAndWarn(options, streams);
    if (!frame) return passOn(frame);
    report(*frame, options, streams.out);
    return frame->verdict;
}

Outcome<void> renderCommand(const RenderOptions& options, Streams streams) {
    // The picture files are prepared before the module runs, so a problem with them fails the
    // command before any gauge code runs.
    auto prepared = preparePictureFiles(options.output, options.expect);
    if (!prepared) return passOn(prepared);
    const std::optional<render::Canvas>& expected = *prepared;
    auto frame = runAndWarn(options.run, streams);
    if (!frame) return passOn(frame);
    GaugeRenderer renderer(frame->session->module(), frame->session->gaugeIndex());
    // A text wider than its box is drawn cut at both edges, as the host draws it.
    if (frame->verdict) {
        // A verdict that passed means the text call was made, so the text is present. A failed fit
        // or an empty result gives no warning.
        if (auto fit = renderer.fit(frame->text->text); fit && *fit && (*fit)->clipped) {
            const Warnings warnings(streams.err, options.run.strict);
            if (auto ok = warnings.warn(clippedTextWarning(
                    frame->session->module().fileName(),
                    "gauge " + singleQuoted(frame->session->gauge().name), frame->text->text,
                    ClippedText{(*fit)->characters, (*fit)->charactersShown}));
                !ok) {
                // A strict warning fails the command before the report is printed.
                return ok;
            }
        }
    }
    report(*frame, options.run, streams.out);
    // No picture is drawn for a failed frame; its report has already been printed.
    if (!frame->verdict) return frame->verdict;
    auto size = renderer.size();
    if (!size) return passOn(size);
    const std::string gauge = "the gauge '" + printable(frame->session->gauge().name) + "' of " +
                              frame->session->module().fileName() + " (" +
                              std::to_string(size->width) + " x " + std::to_string(size->height) +
                              ")";
    // The message names the output file or, when none is given, the expected picture, which this
    // line then assumes was given.
    if (auto fits =
            checkPictureSize(options.output.value_or(options.expect->expected), gauge, size->width,
                             size->height, options.scale, "use a smaller --scale");
        !fits) {
        return fits;
    }
    auto canvas = renderer.draw(frame->text->text);
    if (!canvas) return passOn(canvas);
    // Scaling comes after the size check, which is given the scale, so the scaled picture is the
    // one whose size was checked.
    const render::Canvas picture = render::scaled(*canvas, options.scale);
    if (options.output) {
        auto png = render::encodePng(picture);
        if (!png) {
            // A picture that cannot be encoded is reported as a usage failure, prefixed by the
            // output path.
            return usageFailure(printable(options.output->string()) + ": " + png.error().message);
        }
        if (auto written = writeOutput(*options.output, *png); !written) return written;
        streams.out << "picture    " << printable(options.output->string()) << ", "
                    << picture.width() << " x " << picture.height() << " pixels\n";
    }
    if (expected) {
        // The scaled picture is what is compared, so the expected picture must match it at that
        // scale.
        auto check = checkPicture(picture, *expected, *options.expect, nullptr);
        if (!check) return passOn(check);
        // A mismatch is a check failure, kept apart from failures to read or compare the files.
        if (!check->passed) return checkFailure("picture-mismatch", check->summary);
        streams.out << "expected   " << check->summary << "\n";
    }
    return {};
}

}  // namespace gaugehost::cli
