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
#include "reports/golden_update.h"
#include "reports/json_format.h"
#include "reports/junit_report.h"
#include "reports/output_file.h"
#include "reports/play_checks.h"
#include "reports/strip_layout.h"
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
                const std::string& fileName, bool textsChecked) {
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
        if (frame.clipped) {
            item["clipped"] = {{"characters", frame.clipped->characters},
                               {"shown", frame.clipped->shown}};
        }
        item["verdict"] = verdictJson(frameVerdict(frame, fileName, textsChecked));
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

// Warns of each frame whose text is wider than its box, the first few by name.
Outcome<void> warnOfClipped(const std::vector<PlayedRow>& played, const std::string& fileName,
                            const Warnings& warnings) {
    constexpr std::size_t kMaxNamed = 10;
    std::size_t named = 0, more = 0;
    for (const PlayedRow& row : played) {
        if (!row.clipped) continue;
        if (named == kMaxNamed) {
            ++more;
            continue;
        }
        ++named;
        if (auto ok = warnings.warn(clippedTextWarning(row, fileName)); !ok) return ok;
    }
    if (more == 0) return {};
    return warnings.warn(fileName + ": " + std::to_string(more) + " more " +
                         (more == 1 ? "frame shows a text" : "frames show texts") +
                         " wider than the box, drawn clipped (--json lists each)");
}

// The host's cycle with the frame's variables set, and what the text routine showed, with how
// it fits the gauge's text box.
PlayedRow playFrame(GaugeSession& session, GaugeRenderer& renderer, const ScenarioRow& frame,
                    const std::map<std::uint32_t, double>& variables,
                    std::uint16_t fpuControlWord) {
    PlayedRow row{.frame = &frame, .text = std::nullopt, .result = 0, .failure = {}, .clipped = {}};
    auto text = session.cycle(variables, fpuControlWord);
    if (!text) {
        row.failure = text.error();
        return row;
    }
    row.text = text->text;
    row.result = text->result;
    if (auto checked = checkTextCall(*text, session.module().fileName()); !checked) {
        row.failure = checked.error();
        return row;
    }
    // A gauge that cannot be drawn fails where it is drawn; here its fit is only not known.
    if (auto fit = renderer.fit(*row.text); fit && *fit && (*fit)->clipped) {
        row.clipped = ClippedText{(*fit)->characters, (*fit)->charactersShown};
    }
    return row;
}

// A frame that failed, in the strip: the gauge's size in the gaps' grey.
Outcome<render::Canvas> failedFrame(GaugeRenderer& renderer) {
    auto size = renderer.size();
    if (!size) return passOn(size);
    return render::Canvas(size->width, size->height, kStripGapColour);
}

// Where the strip's frames go, from the gauge's size and the scenario's labels; a strip too large
// to hold is refused before anything is played.
Outcome<StripLayout> stripFor(GaugeRenderer& renderer, const Scenario& scenario,
                              const PlayOptions& options) {
    auto frame = renderer.size();
    if (!frame) return passOn(frame);
    std::vector<std::string> labels;
    for (const ScenarioRow& row : scenario.rows) labels.push_back(row.label);
    const auto frames = static_cast<std::uint32_t>(labels.size());
    auto layout = StripLayout::make(*frame, std::move(labels), options.columns.value_or(frames),
                                    options.scale, options.labels);
    if (!layout) return passOn(layout);
    const std::filesystem::path& output = options.output.value_or(options.expect->expected);
    const std::string what = "a strip of " + std::to_string(frames) + " frames";
    const std::string advice = "play fewer frames or a smaller --scale";
    if (!options.labels) {
        // Without labels, the strip is a picture at scale 1 enlarged.
        if (auto fits = checkPictureSize(output, what, layout->width() / options.scale,
                                         layout->height() / options.scale, options.scale, advice);
            !fits) {
            return passOn(fits);
        }
    } else if (layout->width() * layout->height() > render::kMaxPixels) {
        return usageFailure(printable(output.string()) + ": " + what + " with labels at scale " +
                            std::to_string(options.scale) + " would have " +
                            std::to_string(layout->width() * layout->height()) +
                            " pixels, over the limit of " + std::to_string(render::kMaxPixels) +
                            "; " + advice);
    }
    return std::move(*layout);
}

}  // namespace

Outcome<void> playCommand(const PlayOptions& options, Streams streams) {
    if (options.junit) {
        if (auto writable = checkOutputPath(*options.junit); !writable) return writable;
    }
    // --update writes the scenario and the expected picture (rather than reading it).
    if (options.update && options.scenario) {
        if (auto writable = checkOutputPath(*options.scenario); !writable) return writable;
    }
    if (options.update && options.expect) {
        if (auto writable = checkOutputPath(options.expect->expected); !writable) return writable;
    }
    auto prepared =
        preparePictureFiles(options.output, options.update ? std::nullopt : options.expect);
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
    std::optional<StripLayout> layout;
    if (drawsStrip) {
        auto fits = stripFor(*renderer, *scenario, options);
        if (!fits) return passOn(fits);
        layout = std::move(*fits);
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
            const PlayedRow row =
                playFrame(*session, *renderer, frame, variables, options.run.fpuControlWord);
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
    Outcome<void> verdict = outcome ? playedVerdict(played, fileName, !options.update) : outcome;
    if (!verdict && options.update) verdict.error().message += "; nothing updated";
    // What the gauge read is known once every frame has played on one session, none failing.
    if (outcome && std::ranges::none_of(
                       played, [](const PlayedRow& row) { return row.failure.has_value(); })) {
        if (auto ok = warnOfUnread(*session, *scenario, options, warnings); !ok) return ok;
    }
    if (auto ok = warnOfClipped(played, fileName, warnings); !ok) return ok;

    std::optional<render::Canvas> strip;
    std::optional<PictureCheck> check;
    Outcome<void> stripVerdict;  // the strip against the one expected
    if (outcome && drawsStrip) {
        auto drawn = layout->draw(pictures);
        if (!drawn) return passOn(drawn);
        strip = std::move(*drawn);
    }
    if (outcome && expected) {
        auto checked = checkPicture(*strip, *expected, *options.expect, &*layout);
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

    // --update, once every frame has played cleanly: what the checks compare with becomes what
    // was shown.
    std::optional<ScenarioUpdate> scenarioUpdate;
    std::optional<PictureUpdate> pictureUpdate;
    if (options.update && verdict) {
        if (options.scenario) {
            auto updated = updateScenarioFile(*options.scenario, played);
            if (!updated) return passOn(updated);
            scenarioUpdate = std::move(*updated);
        }
        if (options.expect) {
            auto updated = updatePictureFile(options.expect->expected, *strip);
            if (!updated) return passOn(updated);
            pictureUpdate = std::move(*updated);
        }
    }

    if (options.format == TableFormat::json) {
        json document = jsonDocument("play");
        document["module"] = fileName;
        document["gauge"] = session->gauge().name;
        addEngineJson(document, session->module().engineName(), session->module().enginePath(),
                      session->module().confinement(), session->module().loaderDifferences());
        document["variables"] = columnsJson(*scenario, session->names());
        document["frames"] = playedJson(*scenario, played, fileName, !options.update);
        if (traceAsJson) document["calls"] = std::move(calls);
        document["expectedTexts"] = textChecksJson(played);
        if (check) document["expectedPicture"] = pictureCheckJson(*check, *options.expect);
        if (options.update) document["updated"] = updateJson(scenarioUpdate, pictureUpdate);
        document["verdict"] = verdictJson(checked);
        printJson(document, streams.out);
    } else if (options.format == TableFormat::csv) {
        const Scenario golden = playedScenario(*scenario, played, options.run.variables);
        const std::string csv = formatScenario(golden);
        const std::string names = csvNamesComment(golden, session->names());
        streams.out << (streams.outIsTerminal ? printableLines(names + csv) : names + csv);
    } else {
        printTable(*scenario, played, session->names(), streams.out);
        printChecks(*scenario, played, options.keepGoing, !options.update, fileName, streams.out);
    }
    if (options.junit) {
        const bool frameFailed = std::ranges::any_of(
            played, [](const PlayedRow& row) { return row.failure.has_value(); });
        const PlayReport report{
            .module = fileName,
            .gauge = session->gauge().name,
            .scenario = options.scenario ? options.scenario->string()
                        : chosen->sweep  ? "sweep"
                                         : "built-in scenario",
            .frames = scenario,
            .played = &played,
            .picture = check ? &*check : nullptr,
            .stopped = !outcome && !frameFailed ? std::optional(outcome.error()) : std::nullopt};
        auto xml = junitXml(report);
        if (!xml) return passOn(xml);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(xml->data());
        if (auto written = writeOutput(*options.junit, {bytes, xml->size()}); !written) {
            return written;
        }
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
    if (options.format == TableFormat::text && !options.update) {
        if (const auto texts = textChecksPassed(played))
            streams.out << "texts    " << *texts << "\n";
    }
    if (options.format == TableFormat::text)
        streams.out << updateLines(scenarioUpdate, pictureUpdate);
    if (check && check->passed && options.format == TableFormat::text) {
        streams.out << "expected " << check->summary << "\n";
    }
    return checked;
}

}  // namespace gaugehost::cli
