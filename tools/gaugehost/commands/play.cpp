// gaugehost play: a gauge through a scenario, one frame per row, as a table (text, CSV or JSON)
// and a picture strip, which may be checked against the strip expected.
#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "common/printable.h"
#include "render/png.h"
#include "reports/calls_json.h"
#include "reports/expected_picture.h"
#include "reports/json_format.h"
#include "reports/output_file.h"
#include "reports/play_checks.h"
#include "reports/table.h"
#include "reports/warnings.h"
#include "session/gauge_session.h"
#include "session/render_gauge.h"
#include "session/scenario.h"
#include "session/sweep.h"
#include "session/values.h"
#include "session/variables_read.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t kStripGap = 2;
constexpr render::Rgba kStripGapColour{128, 128, 128, 255};

void printTable(const Scenario& scenario, const std::vector<PlayedRow>& played,
                const variables::VariableNames& names, std::ostream& out) {
    Table table("");
    std::vector<std::string> header{"frame"};
    for (const std::uint32_t variable : scenario.variables) {
        header.push_back("var" + names.heading(variable));
    }
    header.insert(header.end(), {"text", "result"});
    table.add(std::move(header));
    for (const PlayedRow& frame : played) {
        std::vector<std::string> row;
        row.push_back(cellText(frame.frame->label));
        for (const double value : frame.frame->values) row.push_back(formatValue(value));
        row.push_back(frame.text ? cellText(*frame.text) : "");
        row.push_back(frame.text ? formatValue(frame.result) : "");
        table.add(std::move(row));
    }
    table.print(out);
}

// A comment line naming the scenario's variables that have names, for the CSV form, whose
// headings stay as the scenario reader takes them: "# var73: height (m); var2: ...".
std::string csvNamesComment(const Scenario& scenario, const variables::VariableNames& names) {
    std::string named;
    for (const std::uint32_t variable : scenario.variables) {
        const std::string description = names.description(variable);
        if (description.empty()) continue;
        named +=
            (named.empty() ? "" : "; ") + ("var" + std::to_string(variable)) + ": " + description;
    }
    return named.empty() ? named : "# " + named + "\n";
}

// The scenario's columns, each with what is known of its variable.
json columnsJson(const Scenario& scenario, const variables::VariableNames& names) {
    json columns = json::array();
    for (const std::uint32_t variable : scenario.variables) {
        columns.push_back(variableJson(variable, names));
    }
    return columns;
}

// Warns of each --var and scenario column that the gauge did not read in any frame.
Outcome<void> warnOfUnread(const GaugeSession& session, const Scenario& scenario,
                           const PlayOptions& options, const Warnings& warnings) {
    std::vector<VariableGiven> given;
    for (const auto& [variable, value] : variableMap(options.run.variables)) {
        if (std::ranges::find(scenario.variables, variable) != scenario.variables.end()) continue;
        given.push_back({variable, "--var " + std::to_string(variable)});
    }
    for (const std::uint32_t variable : scenario.variables) {
        given.push_back({variable, "scenario column " + std::to_string(variable)});
    }
    const auto warning = unreadVariablesWarning(session.gaugeDescription(), session.variablesRead(),
                                                given, session.names());
    return warning ? warnings.warn(*warning) : Outcome<void>();
}

// Text escaped line by line as printable() escapes it, for a terminal: a file's bytes are for
// files, and a module's text reaches no terminal raw.
std::string printableLines(std::string_view text) {
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out += printable(text.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out;
}

// The frames played as a scenario whose expect column holds what each showed (nothing for a
// frame that failed), with a column for each --var setting that no column names, so that the
// file plays the same on its own.
Scenario playedScenario(const Scenario& scenario, const std::vector<PlayedRow>& played,
                        const std::vector<VariableSetting>& settings) {
    Scenario written{.variables = scenario.variables, .rows = {}};
    std::vector<double> setValues;
    for (const auto& [variable, value] : variableMap(settings)) {
        if (std::ranges::find(scenario.variables, variable) != scenario.variables.end()) continue;
        written.variables.push_back(variable);
        setValues.push_back(value);
    }
    for (const PlayedRow& frame : played) {
        ScenarioRow row{
            .label = frame.frame->label, .values = frame.frame->values, .expected = std::nullopt};
        row.values.insert(row.values.end(), setValues.begin(), setValues.end());
        if (!frame.failure) row.expected = frame.text;
        written.rows.push_back(std::move(row));
    }
    return written;
}

json playedJson(const Scenario& scenario, const std::vector<PlayedRow>& played,
                const std::string& fileName) {
    json frames = json::array();
    for (const PlayedRow& frame : played) {
        json variables = json::array();
        for (std::size_t i = 0; i < scenario.variables.size(); ++i) {
            variables.push_back(variableValueJson(scenario.variables[i], frame.frame->values[i]));
        }
        json item{{"label", frame.frame->label}, {"variables", variables}};
        if (frame.frame->expected) item["expected"] = *frame.frame->expected;
        if (frame.text) {
            item["text"] = *frame.text;
            item["result"] = valueJson(frame.result);
        }
        item["verdict"] = verdictJson(frameVerdict(frame, fileName));
        frames.push_back(std::move(item));
    }
    return frames;
}

// The variables the gauge reads, found on a session of its own with the --var settings, so
// that the session played starts as the host starts a gauge.
Outcome<std::vector<std::uint32_t>> variablesToSweep(const PlayOptions& options) {
    auto session =
        GaugeSession::open(options.run.module, nullptr, options.run.engine, options.run.gauge);
    if (!session) return passOn(session);
    const auto started = (*session)->start();
    panel::ModuleHost& module = (*session)->module();
    module.variables() = variableMap(options.run.variables);
    const VariablesRead read = variablesRead(module, (*session)->gaugeIndex());
    if (!read.ids.empty()) return read.ids;
    // A module that faults before it names a variable: that fault is what to report.
    if (!started) return passOn(started);
    if ((*session)->gauge().text && !read.call)
        return checkFailure("routine-fault", read.call.error());
    return usageFailure(module.fileName() + ": gauge '" + printable((*session)->gauge().name) +
                        "' reads no host variable: there is nothing to sweep; give a "
                        "SCENARIO.csv");
}

// The values a sweep holds the variables not swept at: --var's, else those of the first frame of
// the gauge's built-in scenario (a frame that shows something ordinary), else 0.
std::map<std::uint32_t, double> restValues(const PlayOptions& options,
                                           const records::GaugeView& gauge) {
    std::map<std::uint32_t, double> rest;
    if (auto builtin = builtinScenario(gauge.name); builtin && *builtin) {
        const Scenario& scenario = **builtin;
        for (std::size_t i = 0; i < scenario.variables.size(); ++i) {
            rest[scenario.variables[i]] = scenario.rows.front().values[i];
        }
    }
    for (const auto& [variable, value] : variableMap(options.run.variables)) rest[variable] = value;
    return rest;
}

Outcome<Scenario> sweepFor(const PlayOptions& options, const records::GaugeView& gauge,
                           const std::string& fileName) {
    auto variables = variablesToSweep(options);
    if (!variables) return passOn(variables);
    auto sweep = sweepScenario(*variables, restValues(options, gauge));
    if (!sweep) {
        return usageFailure(fileName + ": gauge '" + printable(gauge.name) +
                            "': " + sweep.error().message + "; give a SCENARIO.csv");
    }
    return std::move(*sweep);
}

struct ChosenScenario {
    Scenario scenario;
    bool sweep = false;  // made by sweepScenario, --var giving values at rest
};

// The scenario to play: the file given, the sweep, or the gauge's built-in one, with the sweep
// standing in for a gauge that has none.
Outcome<ChosenScenario> scenarioFor(const PlayOptions& options, const records::GaugeView& gauge,
                                    const std::string& fileName, std::ostream& err) {
    if (options.scenario) {
        auto scenario = readScenario(*options.scenario);
        if (!scenario) return usageFailure(scenario.error());
        return ChosenScenario{std::move(*scenario)};
    }
    if (!options.sweep) {
        auto builtin = builtinScenario(gauge.name);
        if (!builtin) return usageFailure(builtin.error());
        if (*builtin) return ChosenScenario{std::move(**builtin)};
        err << "gaugehost: note: " << fileName << ": no built-in scenario for gauge '"
            << printable(gauge.name) << "': a sweep of the variables it reads stands in for it\n";
    }
    auto sweep = sweepFor(options, gauge, fileName);
    if (!sweep) return passOn(sweep);
    return ChosenScenario{std::move(*sweep), true};
}

// The host's cycle with the frame's variables set, and what the text routine showed.
PlayedRow playFrame(GaugeSession& session, const ScenarioRow& frame,
                    const std::map<std::uint32_t, double>& variables,
                    std::uint16_t fpuControlWord) {
    PlayedRow row{.frame = &frame, .text = std::nullopt, .result = 0, .failure = {}};
    auto text = session.cycle(variables, fpuControlWord);
    if (!text) {
        row.failure = text.error();
        return row;
    }
    row.text = text->text;
    row.result = text->result;
    if (auto checked = checkTextCall(*text, session.module().fileName()); !checked) {
        row.failure = checked.error();
    }
    return row;
}

// A frame that failed, in the strip: the gauge's size in the gaps' grey.
Outcome<render::Canvas> failedFrame(GaugeRenderer& renderer) {
    auto size = renderer.size();
    if (!size) return passOn(size);
    return render::Canvas(size->width, size->height, kStripGapColour);
}

// Refuses a strip too large to hold, before anything is played: every frame has the gauge's size.
Outcome<void> checkStripSize(GaugeRenderer& renderer, const Scenario& scenario,
                             const PlayOptions& options) {
    auto frame = renderer.size();
    if (!frame) return passOn(frame);
    const std::uint64_t frames = scenario.rows.size();
    const std::uint64_t columns = std::min<std::uint64_t>(options.columns.value_or(frames), frames);
    const std::uint64_t rows = (frames + columns - 1) / columns;
    const std::uint64_t width = columns * frame->width + (columns - 1) * kStripGap;
    const std::uint64_t height = rows * frame->height + (rows - 1) * kStripGap;
    return checkPictureSize(options.output.value_or(options.expect->expected),
                            "a strip of " + std::to_string(frames) + " frames", width, height,
                            options.scale, "play fewer frames or a smaller --scale");
}

std::uint32_t stripColumns(const PlayOptions& options, std::size_t frames) {
    return options.columns.value_or(static_cast<std::uint32_t>(std::max<std::size_t>(frames, 1)));
}

// The frame that a pixel of the strip shows: frames of one size in rows of stripColumns, kStripGap
// apart, the whole enlarged `scale` times.
FrameAt framesOfStrip(render::Size frame, const PlayOptions& options,
                      const std::vector<PlayedRow>& played) {
    const std::uint32_t columns = stripColumns(options, played.size());
    return [=, &played](render::Pixel pixel) -> std::optional<Frame> {
        const std::uint64_t x = pixel.x / options.scale, y = pixel.y / options.scale;
        const std::uint64_t column = x / (frame.width + kStripGap);
        const std::uint64_t row = y / (frame.height + kStripGap);
        if (x % (frame.width + kStripGap) >= frame.width ||
            y % (frame.height + kStripGap) >= frame.height || column >= columns) {
            return std::nullopt;
        }
        const std::uint64_t index = row * columns + column;
        if (index >= played.size()) return std::nullopt;
        return Frame{static_cast<std::size_t>(index) + 1, played[index].frame->label};
    };
}

}  // namespace

Outcome<void> playCommand(const PlayOptions& options, Streams streams) {
    auto prepared = preparePictureFiles(options.output, options.expect);
    if (!prepared) return passOn(prepared);
    const std::optional<render::Canvas>& expected = *prepared;
    const bool drawsStrip = options.output || options.expect;
    const bool traceAsText = options.run.trace && options.format == TableFormat::text;
    std::ostream* trace = traceAsText ? &streams.out : nullptr;
    auto opened =
        GaugeSession::open(options.run.module, trace, options.run.engine, options.run.gauge);
    if (!opened) return passOn(opened);
    std::unique_ptr<GaugeSession> session = std::move(*opened);
    const Warnings warnings(streams.err, options.run.strict);
    if (session->warning()) {
        if (auto ok = warnings.warn(*session->warning()); !ok) return ok;
    }
    const std::string fileName = session->module().fileName();
    auto chosen = scenarioFor(options, session->gauge(), fileName, streams.err);
    if (!chosen) return passOn(chosen);
    const Scenario* scenario = &chosen->scenario;

    std::map<std::uint32_t, double> variables = variableMap(options.run.variables);
    // In a sweep, --var gives a variable's value at rest.
    for (const VariableSetting& setting :
         chosen->sweep ? std::span<const VariableSetting>() : std::span(options.run.variables)) {
        if (std::ranges::find(scenario->variables, setting.variable) != scenario->variables.end()) {
            const std::string variable = std::to_string(setting.variable);
            if (auto ok =
                    warnings.warn("--var " + variable + " does nothing: the scenario's column " +
                                  variable + " sets it in every frame");
                !ok) {
                return ok;
            }
        }
    }
    auto renderer = std::make_unique<GaugeRenderer>(session->module(), session->gaugeIndex());
    if (drawsStrip) {
        auto fits = checkStripSize(*renderer, *scenario, options);
        if (!fits) return fits;
    }
    std::vector<render::Canvas> pictures;
    std::vector<PlayedRow> played;
    // With --json --trace, every call made, in order; those of a frame name it (from 1).
    json calls = json::array();
    const bool traceAsJson = options.run.trace && options.format == TableFormat::json;
    const auto takeTrace = [&](const ScenarioRow* frame) {
        if (!traceAsJson) return;
        for (const TracedCall& call : session->takeCalls()) {
            json item = tracedCallJson(call, session->names());
            if (frame) item["frame"] = static_cast<std::size_t>(frame - scenario->rows.data()) + 1;
            calls.push_back(std::move(item));
        }
    };
    // Frames played so far are reported whatever stops the run.
    auto outcome = [&]() -> Outcome<void> {
        auto started = session->start();
        takeTrace(nullptr);
        if (!started) return started;
        for (const ScenarioRow& frame : scenario->rows) {
            for (std::size_t i = 0; i < scenario->variables.size(); ++i) {
                variables[scenario->variables[i]] = frame.values[i];
            }
            const PlayedRow row = playFrame(*session, frame, variables, options.run.fpuControlWord);
            played.push_back(row);
            takeTrace(&frame);
            if (row.failure && !options.keepGoing) {
                Failure failure = *row.failure;
                failure.message += " in frame " + printable(frame.label);
                return std::unexpected(std::move(failure));
            }
            if (drawsStrip) {
                auto picture = row.failure ? failedFrame(*renderer) : renderer->draw(*row.text);
                if (!picture) return passOn(picture);
                pictures.push_back(std::move(*picture));
            }
            if (row.failure) {
                // What the failure left of the module is not to be trusted: the next frame
                // plays on the module loaded afresh.
                auto reopened = GaugeSession::open(options.run.module, trace, options.run.engine,
                                                   options.run.gauge);
                if (!reopened) return passOn(reopened);
                renderer.reset();
                session = std::move(*reopened);
                renderer =
                    std::make_unique<GaugeRenderer>(session->module(), session->gaugeIndex());
                auto restarted = session->start();
                takeTrace(nullptr);
                if (!restarted) return restarted;
            }
        }
        auto finished = session->finish();
        takeTrace(nullptr);
        return finished;
    }();
    const Outcome<void> verdict = outcome ? playedVerdict(played, fileName) : outcome;
    // What the gauge read is known once every frame has played on one session, none failing.
    if (outcome && std::ranges::none_of(
                       played, [](const PlayedRow& row) { return row.failure.has_value(); })) {
        if (auto ok = warnOfUnread(*session, *scenario, options, warnings); !ok) return ok;
    }

    std::optional<render::Canvas> strip;
    std::optional<PictureCheck> check;
    Outcome<void> stripVerdict;  // the strip against the one expected
    if (outcome && drawsStrip) {
        strip = render::scaled(render::inRows(pictures, stripColumns(options, pictures.size()),
                                              kStripGap, kStripGapColour),
                               options.scale);
    }
    if (outcome && expected) {
        auto frameSize = renderer->size();
        if (!frameSize) return passOn(frameSize);
        auto checked = checkPicture(*strip, *expected, *options.expect,
                                    framesOfStrip(*frameSize, options, played));
        if (!checked) return passOn(checked);
        check = std::move(*checked);
        if (!check->passed) stripVerdict = checkFailure("picture-mismatch", check->summary);
    }
    // The texts' verdict and the picture's: both named when both fail.
    Outcome<void> checked = verdict ? stripVerdict : verdict;
    if (!verdict && !stripVerdict && outcome) {
        checked.error().message += "; " + stripVerdict.error().message;
        checked.error().status = std::max(checked.error().status, stripVerdict.error().status);
        checked.error().codes.insert(checked.error().codes.end(),
                                     stripVerdict.error().codes.begin(),
                                     stripVerdict.error().codes.end());
    }

    if (options.format == TableFormat::json) {
        json document = jsonDocument("play");
        document["module"] = fileName;
        document["gauge"] = session->gauge().name;
        addEngineJson(document, session->module().engineName(), session->module().enginePath(),
                      session->module().confinement(), session->module().loaderDifferences());
        document["variables"] = columnsJson(*scenario, session->names());
        document["frames"] = playedJson(*scenario, played, fileName);
        if (traceAsJson) document["calls"] = std::move(calls);
        if (check) document["expectedPicture"] = pictureCheckJson(*check, *options.expect);
        document["verdict"] = verdictJson(checked);
        printJson(document, streams.out);
    } else if (options.format == TableFormat::csv) {
        const Scenario golden = playedScenario(*scenario, played, options.run.variables);
        const std::string csv = formatScenario(golden);
        const std::string names = csvNamesComment(golden, session->names());
        streams.out << (streams.outIsTerminal ? printableLines(names + csv) : names + csv);
    } else {
        printTable(*scenario, played, session->names(), streams.out);
        printChecks(*scenario, played, options.keepGoing, fileName, streams.out);
    }
    if (!outcome) return outcome;

    if (options.output) {
        auto png = render::encodePng(*strip);
        if (!png) {
            return usageFailure(printable(options.output->string()) + ": " + png.error().message);
        }
        if (auto written = writeOutput(*options.output, *png); !written) return written;
        if (options.format == TableFormat::text) {
            streams.out << "picture  " << printable(options.output->string()) << ", "
                        << pictures.size() << " frames, " << strip->width() << " x "
                        << strip->height() << " pixels\n";
        }
    }
    if (check && check->passed && options.format == TableFormat::text) {
        streams.out << "expected " << check->summary << "\n";
    }
    return checked;
}

}  // namespace gaugehost::cli
