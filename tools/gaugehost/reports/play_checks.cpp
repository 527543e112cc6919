/*
 * Turns the rows of a played scenario into what `play` reports: tables of the frames whose text
 * differs or that failed, a one-line pass message, counts for JSON, warnings for clipped text, and
 * the command's verdict. Each report picks its rows through rowsWhere with a predicate over
 * PlayedRow, so differs() and failure decide alike everywhere. A failed row never counts as
 * differing, because differs() requires no failure. playedVerdict merges the failed frames'
 * statuses and codes with a text-mismatch check failure into one Failure.
 */
#include "reports/play_checks.h"

#include <algorithm>

#include "common/printable.h"
#include "reports/table.h"
#include "session/gauge_session.h"
#include "session/values.h"

namespace gaugehost::cli {

namespace {

// Labels listed in a one-line message, at most this many.
constexpr std::size_t kMaxLabelsNamed = 10;

// "2 of 26 frames show", "1 of 26 frames shows".
std::string counted(std::size_t count, std::size_t of, const std::string& plural,
                    const std::string& singular) {
    // The word "frames" is always plural: "1 of 26 frames shows".
    return std::to_string(count) + " of " + std::to_string(of) + " frames " +
           (count == 1 ? singular : plural);
}

// "(a, b and 3 more)"
std::string labelsNamed(const std::vector<const PlayedRow*>& rows) {
    std::string text;
    // Names at most kMaxLabelsNamed labels. With 13 rows this gives the first 10 labels and then "
    // and 3 more".
    for (std::size_t i = 0; i < rows.size() && i < kMaxLabelsNamed; ++i) {
        text += (i == 0 ? "" : ", ") + printable(rows[i]->frame->label);
    }
    if (rows.size() > kMaxLabelsNamed) {
        text += " and " + std::to_string(rows.size() - kMaxLabelsNamed) + " more";
    }
    return "(" + text + ")";
}

// The results point into `played`, so they are valid only while that vector is unchanged.
std::vector<const PlayedRow*> rowsWhere(const std::vector<PlayedRow>& played, auto predicate) {
    std::vector<const PlayedRow*> rows;
    for (const PlayedRow& row : played) {
        if (predicate(row)) rows.push_back(&row);
    }
    return rows;
}

bool failed(const PlayedRow& row) {
    return row.failure.has_value();
}

}  // namespace

void printChecks(const Scenario& scenario, const std::vector<PlayedRow>& played, bool listFailures,
                 bool textsChecked, const std::string& fileName, std::ostream& out) {
    // When textsChecked is false, the predicate is false for every row, so no table is printed.
    const auto differing =
        rowsWhere(played, [&](const PlayedRow& row) { return textsChecked && row.differs(); });
    if (!differing.empty()) {
        out << "\n"
            << counted(differing.size(), played.size(), "show", "shows")
            << " other text than expected\n";
        Table table("");
        std::vector<std::string> header{"frame"};
        // There is one column for each scenario variable, in scenario order, and it is matched to
        // each row's values by position.
        for (const std::uint32_t variable : scenario.variables) {
            header.push_back("var" + std::to_string(variable));
        }
        header.insert(header.end(), {"expected", "shown"});
        table.add(std::move(header));
        for (const PlayedRow* row : differing) {
            std::vector<std::string> cells{cellText(row->frame->label)};
            for (const double value : row->frame->values) cells.push_back(formatValue(value));
            // differs() has already required both an expected text and a shown text, so both
            // dereferences hold.
            cells.push_back(cellText(*row->frame->expected));
            cells.push_back(cellText(*row->text));
            table.add(std::move(cells));
        }
        table.print(out);
    }
    const auto failures = rowsWhere(played, failed);
    if (listFailures && !failures.empty()) {
        // The same word serves both counts: "1 of 26 frames failed".
        out << "\n" << counted(failures.size(), played.size(), "failed", "failed") << "\n";
        Table table("");
        table.add({"frame", "failure"});
        for (const PlayedRow* row : failures) {
            table.add({cellText(row->frame->label), faultDetail(row->failure->message, fileName)});
        }
        table.print(out);
    }
}

std::optional<std::string> textChecksPassed(const std::vector<PlayedRow>& played) {
    const auto checked = rowsWhere(played, [](const PlayedRow& row) {
        // A row counts as checked only when it played without failure, gave a text and expects
        // one.
        return !row.failure && row.text && row.frame->expected;
    });
    // When no rows are checked, or any of them differs, no line is returned.
    if (checked.empty() || std::ranges::any_of(checked, [](auto row) { return row->differs(); })) {
        return std::nullopt;
    }
    std::string line =
        counted(checked.size(), played.size(), "show", "shows") + " the expected text";
    // These are frames that played but expect no text, whether or not they gave one.
    const auto unchecked = rowsWhere(
        played, [](const PlayedRow& row) { return !row.failure && !row.frame->expected; });
    const auto failures = rowsWhere(played, failed);
    std::vector<std::string> others;
    if (!unchecked.empty()) {
        others.push_back(std::to_string(unchecked.size()) +
                         (unchecked.size() == 1 ? " expects none" : " expect none"));
    }
    if (!failures.empty()) others.push_back(std::to_string(failures.size()) + " failed");
    // There are at most two asides; for example, with 8 frames played: "6 of 8 frames show the
    // expected text (1 expects none, 1 failed)".
    if (!others.empty())
        line += " (" + others[0] + (others.size() > 1 ? ", " + others[1] : "") + ")";
    return line;
}

nlohmann::ordered_json textChecksJson(const std::vector<PlayedRow>& played) {
    std::size_t expecting = 0, showing = 0, differing = 0;
    for (const PlayedRow& row : played) {
        // Rows that expect no text are not counted at all.
        if (!row.frame->expected) continue;
        ++expecting;
        if (row.differs()) ++differing;
        // Only clean rows with a text count as showing or differing. A failed row that expects a
        // text adds to expecting alone, so showing plus differing can be less than expecting.
        if (!row.failure && row.text && *row.text == *row.frame->expected) ++showing;
    }
    return {{"frames", played.size()},
            {"expecting", expecting},
            {"showingExpected", showing},
            {"showingOther", differing}};
}

std::string clippedTextWarning(const std::string& fileName, const std::string& subject,
                               const std::string& text, const ClippedText& clipped) {
    return fileName + ": " + subject + " shows " + doubleQuoted(text) + ", " +
           std::to_string(clipped.characters) + " characters, wider than its box, which shows " +
           std::to_string(clipped.shown) + " of them whole: drawn clipped";
}

std::string clippedTextWarning(const PlayedRow& row, const std::string& fileName) {
    // Dereferences the row's text and clipped, so the row must have both.
    return clippedTextWarning(fileName, "frame " + singleQuoted(row.frame->label), *row.text,
                              *row.clipped);
}

Outcome<void> frameVerdict(const PlayedRow& row, const std::string& fileName, bool textsChecked) {
    // A failure is checked first, so the text of a failed row is never checked.
    if (row.failure) return std::unexpected(*row.failure);
    if (textsChecked && row.differs()) {
        return checkFailure("text-mismatch", fileName + ": frame " +
                                                 singleQuoted(row.frame->label) + " shows " +
                                                 doubleQuoted(*row.text) + ", not the expected " +
                                                 doubleQuoted(*row.frame->expected));
    }
    return {};
}

Outcome<void> playedVerdict(const std::vector<PlayedRow>& played, const std::string& fileName,
                            bool textsChecked) {
    const auto failures = rowsWhere(played, failed);
    const auto differing =
        rowsWhere(played, [&](const PlayedRow& row) { return textsChecked && row.differs(); });
    std::vector<std::string> parts;
    // Starts at kExitOk with no message, and is returned only when some part was added.
    Failure failure{kExitOk, ""};
    if (!failures.empty()) {
        parts.push_back(counted(failures.size(), played.size(), "failed", "failed") + " " +
                        labelsNamed(failures));
        for (const PlayedRow* row : failures) {
            // The highest status of any failed frame wins. The codes of all failed frames are kept
            // in frame order, duplicates included.
            failure.status = std::max(failure.status, row->failure->status);
            failure.codes.insert(failure.codes.end(), row->failure->codes.begin(),
                                 row->failure->codes.end());
        }
    }
    if (!differing.empty()) {
        parts.push_back(counted(differing.size(), played.size(), "show", "shows") +
                        " other text than expected " + labelsNamed(differing));
        // This raises the status to at least kExitCheckFailed; a frame failure with a higher
        // status keeps its own.
        failure.status = std::max<int>(failure.status, kExitCheckFailed);
        failure.codes.push_back("text-mismatch");
    }
    if (parts.empty()) return {};
    // For example: "corvan.gau: 1 of 26 frames failed (below); 2 of 26 frames show other text than
    // expected (1500ft, 0ft)".
    failure.message = fileName + ": " + parts[0];
    if (parts.size() > 1) failure.message += "; " + parts[1];
    return std::unexpected(std::move(failure));
}

}  // namespace gaugehost::cli
