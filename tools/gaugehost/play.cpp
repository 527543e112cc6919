// gaugehost play: a gauge through a scenario, one frame per row, as a table (text, CSV or JSON)
// and a picture strip.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "common/printable.h"
#include "gauge_session.h"
#include "json_format.h"
#include "output_file.h"
#include "render/png.h"
#include "render_gauge.h"
#include "scenario.h"
#include "table.h"
#include "values.h"
#include "variables_read.h"
#include "warnings.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;

// Pixels of gap between frames of the strip, across and down; checkStripSize uses the same value
// so its size check matches what inRows draws.
constexpr std::uint32_t kStripGap = 2;
// Opaque mid grey fills the gaps between frames.
constexpr render::Rgba kStripGapColour{128, 128, 128, 255};

// One played frame.
struct PlayedRow {
    // Points into the scenario's rows, which stay unchanged while played is in use, so the pointer
    // stays valid until playCommand returns.
    const ScenarioRow* frame;
    std::string text;
    // The value the text routine returned for this frame.
    double result;
};

// Text as a table cell: as it is when it is plain, else quoted and escaped.
std::string cellText(const std::string& text) {
    // Plain only when non-empty and every byte is visible ASCII other than a quote or backslash;
    // an empty label, a space or any byte from 0x7F up gets doubleQuoted, whether char is signed
    // or not. For example feet stays feet, while 1500 ft is quoted.
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return c > ' ' && c < 0x7F && c != '"' && c != '\\';
    });
    return plain ? text : doubleQuoted(text);
}

// A CSV cell: quoted when it holds a comma, a quote or anything but printable ASCII (escaped).
std::string csvCell(const std::string& text) {
    // Unlike cellText, a space is plain and an empty text stays empty, since all_of holds on an
    // empty range.
    const bool plain = std::ranges::all_of(
        text, [](char c) { return c >= ' ' && c < 0x7F && c != '"' && c != ','; });
    if (plain) return text;
    std::string out = "\"";
    // A quote inside becomes two quotes, CSV's escape; printable rewrites the text first, so bytes
    // outside printable ASCII appear escaped in the cell.
    for (const char c : printable(text)) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// A comment line naming the scenario's variables that have names, for the CSV form, whose
// headings stay as the scenario reader takes them: "# var73: height (m); var2: ...".
std::string csvNamesComment(const Scenario& scenario, const variables::VariableNames& names) {
    // Variables whose description is empty are left out; with none named, no comment line is
    // written at all.
    std::string named;
    for (const std::uint32_t variable : scenario.variables) {
        const std::string description = names.description(variable);
        if (description.empty()) continue;
        named +=
            (named.empty() ? "" : "; ") + ("var" + std::to_string(variable)) + ": " + description;
    }
    return named.empty() ? named : "# " + named + "\n";
}

void printTableAs(const Scenario& scenario, const std::vector<PlayedRow>& played,
                  TableFormat format, const variables::VariableNames& names, std::ostream& out) {
    // Only the text and CSV forms are printed here; playCommand sends the JSON form through
    // playedJson instead.
    if (format == TableFormat::text || format == TableFormat::csv) {
        // rows[0] is the heading row; every later row follows its column order: label, one value
        // per scenario variable, text, result.
        std::vector<std::vector<std::string>> rows(1);
        rows[0].push_back("frame");
        for (const std::uint32_t variable : scenario.variables) {
            // CSV headings keep the var73 form, which the scenario reader accepts, so a CSV table
            // can be read back; the text form uses the variable's heading from the names.
            rows[0].push_back("var" + (format == TableFormat::csv ? std::to_string(variable)
                                                                  : names.heading(variable)));
        }
        rows[0].insert(rows[0].end(), {"text", "result"});
        for (const PlayedRow& frame : played) {
            std::vector<std::string> row;
            const bool csv = format == TableFormat::csv;
            row.push_back(csv ? csvCell(frame.frame->label) : cellText(frame.frame->label));
            for (const double value : frame.frame->values) row.push_back(formatValue(value));
            row.push_back(csv ? csvCell(frame.text) : cellText(frame.text));
            row.push_back(formatValue(frame.result));
            rows.push_back(std::move(row));
        }
        if (format == TableFormat::text) {
            // The text form leaves column widths and alignment to Table.
            Table table("");
            for (auto& row : rows) table.add(std::move(row));
            table.print(out);
            return;
        }
        // The names comment comes first, as a '#' line that the scenario reader skips.
        out << csvNamesComment(scenario, names);
        for (const auto& row : rows) {
            std::string line;
            for (const std::string& cell : row) line += (line.empty() ? "" : ",") + cell;
            out << line << "\n";
        }
    }
}

// Pairs each frame's values with the scenario's variables by index, so each row must hold one
// value per column; valueJson's value, text and bits are merged into each item next to its
// variable number.
json playedJson(const Scenario& scenario, const std::vector<PlayedRow>& played) {
    json frames = json::array();
    for (const PlayedRow& frame : played) {
        json variables = json::array();
        for (std::size_t i = 0; i < scenario.variables.size(); ++i) {
            json variable{{"variable", scenario.variables[i]}};
            variable.update(valueJson(frame.frame->values[i]));
            variables.push_back(std::move(variable));
        }
        frames.push_back({{"label", frame.frame->label},
                          {"variables", variables},
                          {"text", frame.text},
                          {"result", valueJson(frame.result)}});
    }
    return frames;
}

// The scenario's columns, each with what is known of its variable.
json columnsJson(const Scenario& scenario, const variables::VariableNames& names) {
    // One item per column, in the same order as the values in each frame.
    json columns = json::array();
    for (const std::uint32_t variable : scenario.variables) {
        json item{{"variable", variable}};
        addVariableNames(item, variable, names);
        columns.push_back(std::move(item));
    }
    return columns;
}

// Warns of each --var and scenario column that the gauge did not read in any frame.
Outcome<void> warnOfUnread(const GaugeSession& session, const Scenario& scenario,
                           const PlayOptions& options, const Warnings& warnings) {
    // A --var for a variable the scenario also names is skipped here, since that variable is
    // reported as a scenario column; variableMap gives one entry per variable however often it was
    // set.
    std::vector<VariableGiven> given;
    for (const auto& [variable, value] : variableMap(options.run.variables)) {
        if (std::ranges::find(scenario.variables, variable) != scenario.variables.end()) continue;
        given.push_back({variable, "--var " + std::to_string(variable)});
    }
    for (const std::uint32_t variable : scenario.variables) {
        given.push_back({variable, "scenario column " + std::to_string(variable)});
    }
    // What the gauge read over all frames is compared with what was given; warn's outcome is
    // returned, so a warning can end the command.
    const auto warning = unreadVariablesWarning(session.gaugeDescription(), session.variablesRead(),
                                                given, session.names());
    return warning ? warnings.warn(*warning) : Outcome<void>();
}

// A given SCENARIO.csv is read; otherwise the built-in scenario for the gauge's name is looked up,
// where a lookup error and a name with no scenario both end as usage failures.
Outcome<Scenario> scenarioFor(const PlayOptions& options, const records::GaugeView& gauge,
                              const std::string& fileName) {
    if (options.scenario) {
        auto scenario = readScenario(*options.scenario);
        if (!scenario) return usageFailure(scenario.error());
        return *scenario;
    }
    auto builtin = builtinScenario(gauge.name);
    if (!builtin) return usageFailure(builtin.error());
    // The lookup gives an outcome holding an optional: an empty optional means the gauge has no
    // built-in scenario.
    if (*builtin) return std::move(**builtin);
    return usageFailure(fileName + ": no built-in scenario for gauge '" + printable(gauge.name) +
                        "'; give a SCENARIO.csv");
}

// Refuses a strip too large to hold, before anything is played: every frame has the gauge's size.
Outcome<void> checkStripSize(GaugeRenderer& renderer, const Scenario& scenario,
                             const PlayOptions& options) {
    auto frame = renderer.size();
    if (!frame) return passOn(frame);
    const std::uint64_t frames = scenario.rows.size();
    // Columns default to all frames and are capped at the frame count. Example: 10 frames in 4
    // columns gives rows = (10 + 3) / 4 = 3, width = 4 frame widths + 3 gaps of 2 pixels, height =
    // 3 frame heights + 2 gaps.
    const std::uint64_t columns = std::min<std::uint64_t>(options.columns.value_or(frames), frames);
    const std::uint64_t rows = (frames + columns - 1) / columns;
    const std::uint64_t width = columns * frame->width + (columns - 1) * kStripGap;
    const std::uint64_t height = rows * frame->height + (rows - 1) * kStripGap;
    return checkPictureSize(*options.output, "a strip of " + std::to_string(frames) + " frames",
                            width, height, options.scale, "play fewer frames or a smaller --scale");
}

}  // namespace

// Checks the output path, opens the session, picks the scenario, warns of --var settings a column
// overrides and checks the strip size, all before the gauge runs; then plays each frame, prints
// the table in the chosen form and writes the strip only when every frame passed.
Outcome<void> playCommand(const PlayOptions& options, Streams streams) {
    if (options.output) {
        if (auto writable = checkOutputPath(*options.output); !writable) return writable;
    }
    // The trace goes to standard output only in the text form, so it cannot break a CSV table or a
    // JSON document.
    const bool traceAsText = options.run.trace && options.format == TableFormat::text;
    auto session = GaugeSession::open(options.run.module, traceAsText ? &streams.out : nullptr,
                                      options.run.engine, options.run.gauge);
    if (!session) return passOn(session);
    const Warnings warnings(streams.err, options.run.strict);
    if ((*session)->warning()) {
        if (auto ok = warnings.warn(*(*session)->warning()); !ok) return ok;
    }
    const std::string fileName = (*session)->module().fileName();
    auto scenario = scenarioFor(options, (*session)->gauge(), fileName);
    if (!scenario) return passOn(scenario);

    // Starts from the --var values; each frame then overwrites the variables the scenario's
    // columns name.
    std::map<std::uint32_t, double> variables = variableMap(options.run.variables);
    // Walks the settings rather than the map, so a variable given twice with --var is warned of
    // twice.
    for (const VariableSetting& setting : options.run.variables) {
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
    // Built whether or not a strip is asked for; checkStripSize and draw use it only with -o.
    GaugeRenderer renderer((*session)->module(), (*session)->gaugeIndex());
    if (options.output) {
        auto fits = checkStripSize(renderer, *scenario, options);
        if (!fits) return fits;
    }
    std::vector<render::Canvas> pictures;
    std::vector<PlayedRow> played;
    bool everyFramePlayed = false;
    // Frames played so far are reported whatever stops the run.
    auto outcome = [&]() -> Outcome<void> {
        if (auto started = (*session)->start(); !started) return started;
        for (const ScenarioRow& frame : scenario->rows) {
            for (std::size_t i = 0; i < scenario->variables.size(); ++i) {
                // Values stay in the map after each frame, but every column is set again in every
                // frame.
                variables[scenario->variables[i]] = frame.values[i];
            }
            const std::string inFrame = " in frame " + printable(frame.label);
            auto text = (*session)->cycle(variables, options.run.fpuControlWord);
            if (!text) {
                // The frame's label is appended, so the message says where the run stopped.
                return std::unexpected(
                    Failure{text.error().status, text.error().message + inFrame});
            }
            // Recorded before checkTextCall, so a frame whose text fails the check still shows in
            // the table.
            played.push_back({&frame, text->text, text->result});
            if (auto checked = checkTextCall(*text, fileName); !checked) {
                return std::unexpected(
                    Failure{checked.error().status, checked.error().message + inFrame});
            }
            if (options.output) {
                auto picture = renderer.draw(text->text);
                if (!picture) return passOn(picture);
                pictures.push_back(std::move(*picture));
            }
        }
        // Set before finish, so a failure in finish still counts as every frame played; the unread
        // check below also needs outcome to be success.
        everyFramePlayed = true;
        return (*session)->finish();
    }();
    // What the gauge read is known once every frame has played.
    if (everyFramePlayed && outcome) {
        if (auto ok = warnOfUnread(**session, *scenario, options, warnings); !ok) return ok;
    }

    if (options.format == TableFormat::json) {
        json document = jsonDocument("play");
        document["module"] = fileName;
        document["gauge"] = (*session)->gauge().name;
        addEngineJson(document, (*session)->module().engineName(),
                      (*session)->module().confinement());
        document["variables"] = columnsJson(*scenario, (*session)->names());
        document["frames"] = playedJson(*scenario, played);
        // verdictJson gives ok, or the failure's code and message, so a JSON reader sees why the
        // frames stop.
        document["verdict"] = verdictJson(outcome);
        printJson(document, streams.out);
    } else {
        printTableAs(*scenario, played, options.format, (*session)->names(), streams.out);
    }
    // A failed run has printed its table but returns here, so no strip is written.
    if (!outcome) return outcome;

    if (options.output) {
        // Without a column count, every frame goes on one row; the max with 1 keeps the count
        // nonzero when pictures is empty.
        const render::Canvas strip =
            render::scaled(render::inRows(pictures,
                                          options.columns.value_or(static_cast<std::uint32_t>(
                                              std::max<std::size_t>(pictures.size(), 1))),
                                          kStripGap, kStripGapColour),
                           options.scale);
        auto png = render::encodePng(strip);
        if (!png) {
            // An encoding failure is reported with the output's file name, as a usage failure.
            return usageFailure(printable(options.output->string()) + ": " + png.error().message);
        }
        if (auto written = writeOutput(*options.output, *png); !written) return written;
        // The summary line is printed only in the text form, so CSV and JSON output stay
        // parseable.
        if (options.format == TableFormat::text) {
            streams.out << "picture  " << printable(options.output->string()) << ", "
                        << pictures.size() << " frames, " << strip.width() << " x "
                        << strip.height() << " pixels\n";
        }
    }
    return {};
}

}  // namespace gaugehost::cli
