// gaugehost play: a gauge through a scenario, one frame per row, as a table (text, CSV or JSON)
// and a picture strip, which may be checked against the strip expected.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "common/printable.h"
#include "expected_picture.h"
#include "gauge_session.h"
#include "json_format.h"
#include "output_file.h"
#include "render/png.h"
#include "render_gauge.h"
#include "scenario.h"
#include "table.h"
#include "values.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t kStripGap = 2;
constexpr render::Rgba kStripGapColour{128, 128, 128, 255};

// One played frame.
struct PlayedRow {
    const ScenarioRow* frame;
    std::string text;
    double result;
};

// Text as a table cell: as it is when it is plain, else quoted and escaped.
std::string cellText(const std::string& text) {
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return c > ' ' && c < 0x7F && c != '"' && c != '\\';
    });
    return plain ? text : doubleQuoted(text);
}

// A CSV cell: quoted when it holds a comma, a quote or anything but printable ASCII (escaped).
std::string csvCell(const std::string& text) {
    const bool plain = std::ranges::all_of(
        text, [](char c) { return c >= ' ' && c < 0x7F && c != '"' && c != ','; });
    if (plain) return text;
    std::string out = "\"";
    for (const char c : printable(text)) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void printTableAs(const Scenario& scenario, const std::vector<PlayedRow>& played,
                  TableFormat format, std::ostream& out) {
    if (format == TableFormat::text || format == TableFormat::csv) {
        std::vector<std::vector<std::string>> rows(1);
        rows[0].push_back("frame");
        for (const std::uint32_t variable : scenario.variables) {
            rows[0].push_back("var" + std::to_string(variable));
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
            Table table("");
            for (auto& row : rows) table.add(std::move(row));
            table.print(out);
            return;
        }
        for (const auto& row : rows) {
            std::string line;
            for (const std::string& cell : row) line += (line.empty() ? "" : ",") + cell;
            out << line << "\n";
        }
    }
}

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

Outcome<Scenario> scenarioFor(const PlayOptions& options, const records::GaugeView& gauge,
                              const std::string& fileName) {
    if (options.scenario) {
        auto scenario = readScenario(*options.scenario);
        if (!scenario) return usageFailure(scenario.error());
        return *scenario;
    }
    auto builtin = builtinScenario(gauge.name);
    if (!builtin) return usageFailure(builtin.error());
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
    if (options.output) {
        if (auto writable = checkOutputPath(*options.output); !writable) return writable;
    }
    std::optional<render::Canvas> expected;
    if (options.expect) {
        if (options.expect->diff) {
            if (auto writable = checkOutputPath(*options.expect->diff); !writable) return writable;
        }
        auto read = readExpectedPicture(*options.expect);
        if (!read) return passOn(read);
        expected = std::move(*read);
    }
    const bool drawsStrip = options.output || options.expect;
    const bool traceAsText = options.run.trace && options.format == TableFormat::text;
    auto session = GaugeSession::open(options.run.module, traceAsText ? &streams.out : nullptr,
                                      options.run.engine, options.run.gauge);
    if (!session) return passOn(session);
    if ((*session)->warning()) {
        streams.err << "gaugehost: warning: " << *(*session)->warning() << "\n";
    }
    const std::string fileName = (*session)->module().fileName();
    auto scenario = scenarioFor(options, (*session)->gauge(), fileName);
    if (!scenario) return passOn(scenario);

    std::map<std::uint32_t, double> variables = variableMap(options.run.variables);
    for (const VariableSetting& setting : options.run.variables) {
        if (std::ranges::find(scenario->variables, setting.variable) != scenario->variables.end()) {
            streams.err << "gaugehost: warning: --var " << setting.variable
                        << " does nothing: the scenario's column " << setting.variable
                        << " sets it in every frame\n";
        }
    }
    GaugeRenderer renderer((*session)->module(), (*session)->gaugeIndex());
    if (drawsStrip) {
        auto fits = checkStripSize(renderer, *scenario, options);
        if (!fits) return fits;
    }
    std::vector<render::Canvas> pictures;
    std::vector<PlayedRow> played;
    // Frames played so far are reported whatever stops the run.
    auto outcome = [&]() -> Outcome<void> {
        if (auto started = (*session)->start(); !started) return started;
        for (const ScenarioRow& frame : scenario->rows) {
            for (std::size_t i = 0; i < scenario->variables.size(); ++i) {
                variables[scenario->variables[i]] = frame.values[i];
            }
            const std::string inFrame = " in frame " + printable(frame.label);
            auto text = (*session)->cycle(variables, options.run.fpuControlWord);
            if (!text) {
                return std::unexpected(
                    Failure{text.error().status, text.error().message + inFrame});
            }
            played.push_back({&frame, text->text, text->result});
            if (auto checked = checkTextCall(*text, fileName); !checked) {
                return std::unexpected(
                    Failure{checked.error().status, checked.error().message + inFrame});
            }
            if (drawsStrip) {
                auto picture = renderer.draw(text->text);
                if (!picture) return passOn(picture);
                pictures.push_back(std::move(*picture));
            }
        }
        return (*session)->finish();
    }();

    std::optional<render::Canvas> strip;
    std::optional<PictureCheck> check;
    Outcome<void> stripVerdict;  // the strip against the one expected
    if (outcome && drawsStrip) {
        strip = render::scaled(render::inRows(pictures, stripColumns(options, pictures.size()),
                                              kStripGap, kStripGapColour),
                               options.scale);
    }
    if (outcome && expected) {
        auto frameSize = renderer.size();
        if (!frameSize) return passOn(frameSize);
        auto checked = checkPicture(*strip, *expected, *options.expect,
                                    framesOfStrip(*frameSize, options, played));
        if (!checked) return passOn(checked);
        check = std::move(*checked);
        if (!check->passed) stripVerdict = checkFailure(check->summary);
    }

    if (options.format == TableFormat::json) {
        json document = jsonDocument("play");
        document["module"] = fileName;
        document["gauge"] = (*session)->gauge().name;
        addEngineJson(document, (*session)->module().engineName(),
                      (*session)->module().confinement());
        document["frames"] = playedJson(*scenario, played);
        if (check) document["expectedPicture"] = pictureCheckJson(*check, *options.expect);
        document["verdict"] = verdictJson(outcome ? stripVerdict : outcome);
        printJson(document, streams.out);
    } else {
        printTableAs(*scenario, played, options.format, streams.out);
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
    return stripVerdict;
}

}  // namespace gaugehost::cli
