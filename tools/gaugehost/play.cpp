// gaugehost play: a gauge through a scenario, one frame per row, as a table and a picture strip.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "gauge_session.h"
#include "render/png.h"
#include "render_gauge.h"
#include "scenario.h"
#include "values.h"

namespace gaugehost::cli {

namespace {

constexpr std::uint32_t kStripGap = 2;
constexpr render::Rgba kStripGapColour{128, 128, 128, 255};
constexpr std::uint64_t kMaxStripPixels = 64u << 20;

struct Row {
    std::vector<std::string> cells;
};

// Text as a table cell: as it is when it is plain, else quoted and escaped.
std::string cellText(const std::string& text) {
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return c > ' ' && c < 0x7F && c != '"' && c != '\\';
    });
    return plain ? text : quotedText(text);
}

void printTable(const std::vector<Row>& rows, std::ostream& out) {
    std::vector<std::size_t> widths;
    for (const Row& row : rows) {
        widths.resize(std::max(widths.size(), row.cells.size()));
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            widths[i] = std::max(widths[i], row.cells[i].size());
        }
    }
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.cells.size(); ++i) {
            line += row.cells[i];
            if (i + 1 < row.cells.size())
                line += std::string(widths[i] - row.cells[i].size() + 2, ' ');
        }
        out << line << "\n";
    }
}

Outcome<Scenario> scenarioFor(const PlayOptions& options, const records::GaugeView& gauge,
                              const std::string& fileName) {
    if (options.scenario) {
        auto scenario = readScenario(*options.scenario);
        if (!scenario) return usageFailure(scenario.error());
        return *scenario;
    }
    if (auto scenario = builtinScenario(gauge.name)) return *scenario;
    return usageFailure(fileName + ": no built-in scenario for gauge '" + gauge.name +
                        "'; give a SCENARIO.csv");
}

// Refuses a strip too large to hold, before anything is played: every frame has the size
// of the gauge drawn without text.
Outcome<void> checkStripSize(GaugeRenderer& renderer, const Scenario& scenario,
                             const PlayOptions& options) {
    auto blank = renderer.draw("");
    if (!blank) return std::unexpected(blank.error());
    const std::uint64_t frames = scenario.frames.size();
    const std::uint64_t width = frames * blank->width() + (frames - 1) * kStripGap;
    const std::uint64_t pixels = width * blank->height() * options.scale * options.scale;
    if (pixels > kMaxStripPixels) {
        return usageFailure(options.output->string() + ": a strip of " + std::to_string(frames) +
                            " frames at scale " + std::to_string(options.scale) + " would have " +
                            std::to_string(pixels) + " pixels, over the limit of " +
                            std::to_string(kMaxStripPixels) +
                            "; play fewer frames or a smaller --scale");
    }
    return {};
}

}  // namespace

Outcome<void> playCommand(const PlayOptions& options, std::ostream& out) {
    auto session = GaugeSession::open(options.run.module, options.run.trace ? &out : nullptr,
                                      options.run.engine);
    if (!session) return std::unexpected(session.error());
    const std::string fileName = (*session)->module().fileName();
    auto scenario = scenarioFor(options, (*session)->gauge(), fileName);
    if (!scenario) return std::unexpected(scenario.error());

    std::vector<Row> rows(1);
    rows[0].cells.push_back("frame");
    for (const std::uint32_t variable : scenario->variables) {
        rows[0].cells.push_back("var" + std::to_string(variable));
    }
    rows[0].cells.insert(rows[0].cells.end(), {"text", "result"});

    std::map<std::uint32_t, double> variables;
    for (const VariableSetting& setting : options.run.variables) {
        variables[setting.variable] = setting.value;
    }
    GaugeRenderer renderer((*session)->module());
    if (options.output) {
        auto fits = checkStripSize(renderer, *scenario, options);
        if (!fits) return fits;
    }
    std::vector<render::Canvas> pictures;
    // Rows played so far are printed whatever stops the run.
    auto played = [&]() -> Outcome<void> {
        if (auto started = (*session)->start(); !started) return started;
        for (const Frame& frame : scenario->frames) {
            Row row;
            row.cells.push_back(frame.label);
            for (std::size_t i = 0; i < scenario->variables.size(); ++i) {
                variables[scenario->variables[i]] = frame.values[i];
                row.cells.push_back(formatValue(frame.values[i]));
            }
            auto text = (*session)->frame(variables, options.run.fpuControlWord);
            if (!text) return std::unexpected(text.error());
            row.cells.push_back(cellText(text->text));
            row.cells.push_back(formatValue(text->result));
            rows.push_back(std::move(row));
            if (auto checked = checkTextCall(*text, fileName); !checked) {
                return std::unexpected(Failure{
                    checked.error().status, checked.error().message + " in frame " + frame.label});
            }
            if (options.output) {
                auto picture = renderer.draw(text->text);
                if (!picture) return std::unexpected(picture.error());
                pictures.push_back(std::move(*picture));
            }
        }
        return (*session)->finish();
    }();
    printTable(rows, out);
    if (!played) return played;

    if (options.output) {
        const render::Canvas strip =
            render::scaled(render::sideBySide(pictures, kStripGap, kStripGapColour), options.scale);
        if (auto written = render::writePng(*options.output, strip); !written) {
            return usageFailure(written.error());
        }
        out << "picture  " << options.output->string() << ", " << pictures.size() << " frames, "
            << strip.width() << " x " << strip.height() << " pixels\n";
    }
    return {};
}

}  // namespace gaugehost::cli
