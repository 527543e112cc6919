// gaugehost inspect: each module's report printed, with the verdict of them all.
#include <algorithm>
#include <sstream>

#include "commands/commands.h"
#include "common/printable.h"
#include "pe/image.h"
#include "reports/inspect_report.h"
#include "reports/inspect_summary.h"
#include "reports/json_format.h"

namespace gaugehost::cli {

namespace {

// Loads the module, gathers its report, narrows it to the --gauge named (refusing an unknown name
// first), and decodes routines if asked. It then either appends one JSON document or prints one
// text form, and returns the report's verdict. Load, gauge and decoding failures return before any
// document is added.
Outcome<void> inspectOne(const std::filesystem::path& path, const InspectOptions& options,
                         Streams streams, nlohmann::ordered_json* documents) {
    auto image = pe::Image::load(path);
    if (!image) return usageFailure(image.error());
    InspectReport report = gather(*image);
    if (options.gauge) {
        const bool known = std::ranges::any_of(
            report.view.gauges, [&](const auto& gauge) { return gauge.name == *options.gauge; });
        if (!known) {
            return usageFailure(image->fileName() + ": no gauge named '" +
                                printable(*options.gauge) + "'");
        }
        keepOnlyGauge(report, *options.gauge);
    }
    std::optional<Disassembly> code;
    if (options.disassemble) {
        auto decoded = disassemble(report, options.syntax);
        if (!decoded) return usageFailure(image->fileName() + ": " + decoded.error().message);
        code = std::move(*decoded);
    }
    const InspectSummary summary = summarize(report);
    if (documents) {
        nlohmann::ordered_json document = inspectJson(report);
        if (options.summary) {
            // The summary alone: what it says, the findings and the verdict.
            nlohmann::ordered_json brief = jsonDocument("inspect");
            brief["module"] = document["module"];
            brief["summary"] = summaryJson(summary);
            if (code) brief["disassembly"] = disassemblyJson(*code);
            brief["findings"] = document["findings"];
            brief["verdict"] = document["verdict"];
            document = std::move(brief);
        } else {
            // The verdict is taken out and put back so that it stays the last key of the ordered
            // document, after the summary and disassembly added here.
            const nlohmann::ordered_json verdict = document["verdict"];
            document.erase("verdict");
            document["summary"] = summaryJson(summary);
            if (code) document["disassembly"] = disassemblyJson(*code);
            document["verdict"] = verdict;
        }
        documents->push_back(std::move(document));
    } else if (options.findingsOnly) {
        printInspectFindings(report, streams.out);
    } else if (options.summary || code) {
        if (options.summary) {
            printInspectSummary(report, summary, streams.out);
        } else {
            // Without the summary, the disassembly is headed by the file name alone.
            streams.out << report.image->fileName() << "\n";
        }
        if (code) {
            printDisassembly(*code, streams.out);
            if (!options.summary) printFindingLines(report, streams.out);
        }
    } else {
        printInspectText(report, streams.out);
    }
    return inspectVerdict(report);
}

}  // namespace

Outcome<void> inspectCommand(const InspectOptions& options, Streams streams) {
    nlohmann::ordered_json documents = nlohmann::ordered_json::array();
    Outcome<void> verdict;
    std::size_t withProblems = 0;
    bool listed = false;  // a listing printed already, to leave a line after
    for (std::size_t i = 0; i < options.modules.size(); ++i) {
        // The count before the call shows later whether a failing module added its own document:
        // only inspectOne's early returns add none.
        const std::size_t documented = documents.size();
        // Each module's text goes to a buffer first, so a blank line separates two listings only
        // when both printed something. For example, with A printed, B failing silently and C
        // printed, one blank line falls between A and C.
        std::ostringstream listing;
        auto one =
            inspectOne(options.modules[i], options, {listing, streams.err, streams.outIsTerminal},
                       options.json ? &documents : nullptr);
        if (!listing.view().empty()) {
            streams.out << (listed ? "\n" : "") << listing.view();
            listed = true;
        }
        if (one) continue;
        ++withProblems;
        // A module that could not be read has a document too, saying why, so that the documents
        // match the modules one for one.
        if (options.json && documents.size() == documented) {
            nlohmann::ordered_json document = jsonDocument("inspect");
            document["file"] = {{"name", printable(options.modules[i].string())}};
            document["verdict"] = verdictJson(one);
            documents.push_back(std::move(document));
        }
        // Several modules: each problem said as it comes, the worst status kept.
        if (options.modules.size() > 1) streams.err << "gaugehost: " << one.error().message << "\n";
        // The verdict starts as success, so the first failure is always taken. After that, only a
        // strictly higher status replaces it: statuses 1, 2, 2 keep the first failure with status
        // 2.
        if (verdict || one.error().status > verdict.error().status) verdict = one;
    }
    // One module, one document; several, an array of them.
    if (options.json) {
        // Because each module adds exactly one document, documents[0] exists when there is one
        // module.
        printJson(options.modules.size() == 1 ? documents[0] : documents, streams.out);
    }
    // With several modules, the worst status is kept but its message is replaced by a count, since
    // each message was already written to err.
    if (!verdict && options.modules.size() > 1) {
        return std::unexpected(
            Failure{verdict.error().status, "problems in " + std::to_string(withProblems) + " of " +
                                                std::to_string(options.modules.size()) +
                                                " modules, said above"});
    }
    return verdict;
}

}  // namespace gaugehost::cli
