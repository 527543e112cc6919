// gaugehost diff: how two gauge modules differ in their records, their routines and the texts
// they show over the same frames.
#include <algorithm>
#include <set>

#include "commands/commands.h"
#include "common/printable.h"
#include "pe/image.h"
#include "reports/inspect_report.h"
#include "reports/json_format.h"
#include "reports/module_diff.h"
#include "reports/routine_code.h"
#include "session/gauge_session.h"
#include "session/scenario.h"
#include "session/sweep.h"
#include "session/values.h"
#include "session/variables_read.h"

namespace gaugehost::cli {

namespace {

// One module read, its report gathered and its routines decoded.
struct ModuleRead {
    std::unique_ptr<pe::Image> image;  // the report points into it
    InspectReport report;
    Disassembly code;
};

Outcome<ModuleRead> readModule(const std::filesystem::path& path) {
    auto image = pe::Image::load(path);
    if (!image) return usageFailure(image.error());
    ModuleRead read{std::make_unique<pe::Image>(std::move(*image)), {}, {}};
    read.report = gather(*read.image);
    auto code = disassemble(read.report, AsmSyntax::att);
    if (!code) return usageFailure(read.image->fileName() + ": " + code.error().message);
    read.code = std::move(*code);
    return read;
}

// What a module shows in each frame: its text, or why the frame failed. A frame that fails
// leaves the module untrusted; the next plays on the module loaded afresh.
Outcome<std::vector<FrameShown>> playTexts(const std::filesystem::path& path,
                                           const DiffOptions& options, const Scenario& scenario) {
    const auto open = [&]() -> Outcome<std::unique_ptr<GaugeSession>> {
        auto session = GaugeSession::open(path, nullptr, {}, options.gauge);
        if (!session) return passOn(session);
        if (auto started = (*session)->start(); !started) return passOn(started);
        return session;
    };
    std::vector<FrameShown> shown;
    auto session = open();
    std::map<std::uint32_t, double> variables;
    for (const ScenarioRow& row : scenario.rows) {
        if (!session) {
            // A module that does not start shows that in every frame.
            if (session.error().status == kExitUsage) return passOn(session);
            shown.push_back({std::nullopt, session.error().message});
            session = open();
            continue;
        }
        for (std::size_t i = 0; i < scenario.variables.size(); ++i) {
            variables[scenario.variables[i]] = row.values[i];
        }
        auto text = (*session)->cycle(variables, contract::kDefaultFpuControlWord);
        Outcome<void> checked = text ? checkTextCall(*text, (*session)->module().fileName())
                                     : Outcome<void>(passOn(text));
        if (text && checked) {
            shown.push_back({text->text, ""});
            continue;
        }
        shown.push_back({std::nullopt, checked.error().message});
        session = open();
    }
    return shown;
}

// The frames to play: the file given, a sweep of the variables either module reads, or the
// built-in scenario of A's gauge, with the sweep standing in for a gauge that has none.
Outcome<std::pair<Scenario, std::string>> scenarioFor(const DiffOptions& options) {
    if (options.scenario) {
        auto scenario = readScenario(*options.scenario);
        if (!scenario) return usageFailure(scenario.error());
        return std::pair{std::move(*scenario), printable(options.scenario->string())};
    }
    auto session = GaugeSession::open(options.a, nullptr, {}, options.gauge);
    if (!session) return passOn(session);
    const std::string gauge = (*session)->gauge().name;
    if (!options.sweep) {
        auto builtin = builtinScenario(gauge);
        if (!builtin) return usageFailure(builtin.error());
        if (*builtin) {
            return std::pair{std::move(**builtin),
                             "the built-in scenario of gauge '" + printable(gauge) + "'"};
        }
    }
    std::set<std::uint32_t> read;
    for (const auto& path : {options.a, options.b}) {
        auto opened = GaugeSession::open(path, nullptr, {}, options.gauge);
        if (!opened) return passOn(opened);
        (void)(*opened)->start();
        const VariablesRead found = variablesRead((*opened)->module(), (*opened)->gaugeIndex());
        read.insert(found.ids.begin(), found.ids.end());
    }
    // Gauges that read nothing show the same whatever the host holds: one frame tells.
    if (read.empty()) {
        Scenario still{.variables = {}, .rows = {{.label = "1", .values = {}, .expected = {}}}};
        return std::pair{std::move(still),
                         std::string("the host at rest (the gauges read no variable)")};
    }
    const std::vector<std::uint32_t> variables(read.begin(), read.end());
    auto sweep = sweepScenario(variables, {});
    if (!sweep) return usageFailure(printable(options.a.string()) + ": " + sweep.error().message);
    return std::pair{std::move(*sweep), std::string("a sweep of the variables they read")};
}

Outcome<TextsCompared> compareTexts(const DiffOptions& options) {
    auto chosen = scenarioFor(options);
    if (!chosen) return passOn(chosen);
    const Scenario& scenario = chosen->first;
    auto a = playTexts(options.a, options, scenario);
    if (!a) return passOn(a);
    auto b = playTexts(options.b, options, scenario);
    if (!b) return passOn(b);
    TextsCompared texts{chosen->second, scenario.rows.size(), {}};
    for (std::size_t i = 0; i < scenario.rows.size(); ++i) {
        const FrameShown& shownA = (*a)[i];
        const FrameShown& shownB = (*b)[i];
        // Failures compare by having failed: the messages name each file.
        const bool same = shownA.text == shownB.text;
        if (!same) texts.differing.push_back({i + 1, scenario.rows[i].label, shownA, shownB});
    }
    return texts;
}

}  // namespace

Outcome<void> diffCommand(const DiffOptions& options, Streams streams) {
    auto a = readModule(options.a);
    if (!a) return passOn(a);
    auto b = readModule(options.b);
    if (!b) return passOn(b);
    if (options.gauge) {
        for (const ModuleRead* read : {&*a, &*b}) {
            const bool known = std::ranges::any_of(
                read->report.view.gauges, [&](const auto& g) { return g.name == *options.gauge; });
            if (!known) {
                return usageFailure(read->image->fileName() + ": no gauge named '" +
                                    printable(*options.gauge) + "'");
            }
        }
    }
    ModuleDiff diff{a->image->fileName(), b->image->fileName(), std::nullopt, {}, {}, std::nullopt};
    diff.paired = pairGauges(a->report, b->report, b->code);
    diff.records = diffRecords(a->report, b->report);
    diff.routines = diffRoutines(a->code, b->code);
    // Texts are compared where both modules have a gauge to show them.
    if (!a->report.view.gauges.empty() && !b->report.view.gauges.empty()) {
        auto texts = compareTexts(options);
        if (!texts) return passOn(texts);
        diff.texts = std::move(*texts);
    }
    const Outcome<void> verdict =
        diff.same() ? Outcome<void>()
                    : checkFailure("modules-differ",
                                   diff.fileA + " and " + diff.fileB + ": " + diffSummary(diff));
    if (options.json) {
        nlohmann::ordered_json document = jsonDocument("diff");
        document["module"] = diff.fileA;
        document["other"] = diff.fileB;
        document.update(moduleDiffJson(diff));
        document["verdict"] = verdictJson(verdict);
        printJson(document, streams.out);
    } else {
        printModuleDiff(diff, streams.out);
        if (diff.same()) streams.out << "\nno differences\n";
    }
    return verdict;
}

}  // namespace gaugehost::cli
