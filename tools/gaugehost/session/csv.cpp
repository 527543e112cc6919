/*
 * Implements the CsvReader and csvCell declared in csv.h. The reader scans character by character
 * and keeps its position at_ and line count line_ across calls to next(), which returns one record
 * per call. Each cell keeps its text, whether it was quoted, and the offsets of what was written,
 * so one cell can be rewritten in place. csvCell writes text that next() reads back as the same
 * bytes.
 */
#include "session/csv.h"

#include <algorithm>

namespace gaugehost::cli {

namespace {

bool isSpace(char c) {
    // '\r' counts as a space, so the CR of a CRLF line ending is trimmed from the last plain cell.
    return c == ' ' || c == '\t' || c == '\r';
}

std::string trimmed(std::string_view text) {
    const auto first = std::ranges::find_if_not(text, isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    // For all-space text the first non-space is the end and the last is the beginning, so first is
    // not below last and the result is empty.
    return first < last ? std::string(first, last) : std::string();
}

}  // namespace

std::optional<CsvRecord> CsvReader::next() {
    // The outer loop restarts after a blank or comment-only line, so one call can skip several
    // lines.
    while (at_ < text_.size()) {
        CsvRecord record;
        record.line = line_;
        std::string cell;
        bool inQuotes = false;
        bool wasQuoted = false;  // this cell had quotes
        std::size_t cellStart = at_;
        std::optional<std::size_t> spanBegin;  // the cell's first written character
        std::size_t spanEnd = at_;
        const auto endCell = [&] {
            // Quoted text is kept exactly, spaces included; plain text is trimmed. A cell with
            // nothing written gets begin and end both at cellStart.
            record.cells.push_back({wasQuoted ? cell : trimmed(cell), wasQuoted,
                                    spanBegin.value_or(cellStart),
                                    spanBegin ? spanEnd : cellStart});
            cell.clear();
            wasQuoted = false;
            spanBegin.reset();
        };
        // Marks the character just read as part of the cell as written.
        const auto written = [&] {
            // at_ has already moved past the character, so the character sits at at_ - 1.
            if (!spanBegin) spanBegin = at_ - 1;
            spanEnd = at_;
        };
        bool endOfRecord = false;
        while (at_ < text_.size() && !endOfRecord) {
            const char c = text_[at_++];
            // Newlines inside quotes are counted too, so line_ stays right for the following
            // record while record.line keeps the start line.
            if (c == '\n') ++line_;
            if (inQuotes) {
                written();
                // A doubled quote inside quotes becomes one quote, and both characters count as
                // written.
                if (c == '"' && at_ < text_.size() && text_[at_] == '"') {
                    cell += '"';
                    ++at_;
                    written();
                } else if (c == '"') {
                    inQuotes = false;
                } else {
                    cell += c;
                }
            } else if (c == '\n') {
                endOfRecord = true;
            } else if (c == '"' && trimmed(cell).empty()) {
                inQuotes = wasQuoted = true;
                cell.clear();
                spanBegin.reset();
                written();
            } else if (c == ',') {
                endCell();
                cellStart = at_;
            } else if (c == '#') {
                // Stopping at the newline, not after it, lets the next pass end the record there;
                // inside quotes '#' is plain text.
                const auto newline = text_.find('\n', at_);
                at_ = newline == std::string_view::npos ? text_.size() : newline;
            } else if (!wasQuoted || !isSpace(c)) {
                cell += c;  // text after a closing quote is kept as typed, spaces aside
                // Spaces do not extend the span, so trailing spaces stay outside it.
                if (!isSpace(c)) written();
            }
        }
        record.unclosedQuote = inQuotes;
        endCell();
        // A line that is only a comment or blank has no cells.
        if (record.cells.size() == 1 && record.cells[0].text.empty() && !record.cells[0].quoted) {
            continue;
        }
        return record;
    }
    return std::nullopt;
}

std::string csvCell(std::string_view text) {
    // An empty text, a text with a separator, quote, '#' or line break, and a text with spaces at
    // its ends must all be quoted. Otherwise the reader would trim the spaces, split the cell,
    // start a comment, or skip an empty line.
    const bool plain = !text.empty() && text.find_first_of(",\"#\r\n") == std::string_view::npos &&
                       !isSpace(text.front()) && !isSpace(text.back());
    if (plain) return std::string(text);
    std::string out = "\"";
    // Each quote is doubled, which the reader turns back into one.
    for (const char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace gaugehost::cli
