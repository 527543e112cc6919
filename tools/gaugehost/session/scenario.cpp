/*
 * Reads the CSV scenarios that play steps through, and writes them back. ScenarioParser takes
 * CsvReader's records in order: the first becomes the header that fixes the columns, and each
 * later one a frame checked against it. The parser stops at the first problem with "source:line:
 * detail". withExpectedTexts re-reads a file's records to rewrite only its expect cells.
 * formatScenario writes a form the parser reads back.
 */
#include "session/scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "common/printable.h"
#include "session/csv.h"
#include "session/embedded_file.h"
#include "session/values.h"

namespace gaugehost::cli {

namespace {

// Only `name` is lowered, so `column` must be lower case; 'Frame' and 'EXPECT' match, and names of
// another length never do.
bool isColumnNamed(std::string_view name, std::string_view column) {
    return std::ranges::equal(name, column, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// Reports problems as "source:line: detail".
class ScenarioParser {
  public:
    explicit ScenarioParser(const std::string& source) : source_(source) {}

    Result<Scenario> parse(std::string_view text) {
        constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
        // The mark is dropped before CsvReader sees the text, so the first header cell is compared
        // without it.
        if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
        CsvReader reader(text);
        while (auto record = reader.next()) {
            // An unclosed quote fails on the record itself, before its cells are read as a header
            // or a frame.
            if (record->unclosedQuote) {
                return failAt(record->line, "a quoted cell is not closed");
            }
            auto read = haveHeader_ ? readRow(record->cells, record->line)
                                    : readHeader(record->cells, record->line);
            if (!read) return passOn(read);
        }
        if (!haveHeader_) return fail(source_ + ": no header line naming the variables");
        if (scenario_.rows.empty()) return fail(source_ + ": no frames after the header line");
        return std::move(scenario_);
    }

  private:
    std::unexpected<Error> failAt(std::size_t line, const std::string& detail) const {
        return fail(source_ + ":" + std::to_string(line) + ": " + detail);
    }

    Result<void> readHeader(const std::vector<CsvCell>& names, std::size_t lineNumber) {
        for (std::size_t column = 0; column < names.size(); ++column) {
            const std::string_view name = names[column].text;
            // 'frame' is a column name only at index 0; anywhere else it fails rather than being
            // read as a variable.
            if (isColumnNamed(name, "frame")) {
                if (column != 0) return failAt(lineNumber, "'frame' must be the first column");
                hasFrameColumn_ = true;
                continue;
            }
            if (isColumnNamed(name, "expect")) {
                if (expectColumn_) return failAt(lineNumber, "header: 'expect' named twice");
                expectColumn_ = column;
                scenario_.expectColumn = true;
                continue;
            }
            // Any other name must be a variable number ('73' or 'var73'). E.g.
            // 'frame,73,expect,var2' gives variables 73 and 2 with the expect column at index 2,
            // so each row then needs 4 cells.
            auto variable = parseVariableNumber(name);
            if (!variable) {
                return failAt(lineNumber, "header: " + variable.error().message);
            }
            if (std::ranges::find(scenario_.variables, *variable) != scenario_.variables.end()) {
                return failAt(lineNumber,
                              "header: variable " + std::to_string(*variable) + " named twice");
            }
            // Checked before adding, so the 65th variable fails.
            if (scenario_.variables.size() == kMaxScenarioVariables) {
                return failAt(lineNumber, "header: more than " +
                                              std::to_string(kMaxScenarioVariables) + " variables");
            }
            scenario_.variables.push_back(*variable);
        }
        if (scenario_.variables.empty()) {
            return failAt(lineNumber, "header names no variable (e.g. 'frame,73,2,335')");
        }
        haveHeader_ = true;
        return {};
    }

    Result<void> readRow(const std::vector<CsvCell>& row, std::size_t lineNumber) {
        const std::size_t expected =
            scenario_.variables.size() + (hasFrameColumn_ ? 1 : 0) + (expectColumn_ ? 1 : 0);
        if (row.size() != expected) {
            return failAt(lineNumber, std::to_string(row.size()) + " cells, the header names " +
                                          std::to_string(expected));
        }
        // Checked before the row is built, so 1000 frames pass and the 1001st fails.
        if (scenario_.rows.size() == kMaxScenarioRows) {
            return failAt(lineNumber, "more than " + std::to_string(kMaxScenarioRows) + " frames");
        }
        ScenarioRow frame;
        if (hasFrameColumn_) {
            const std::string& label = row[0].text;
            if (label.empty()) return failAt(lineNumber, "empty frame label");
            if (label.size() > kMaxFrameLabel) {
                return failAt(lineNumber, "frame label longer than " +
                                              std::to_string(kMaxFrameLabel) + " characters");
            }
            frame.label = label;
        } else {
            // Without a frame column the label is the frame's number from 1: the third frame is
            // '3'.
            frame.label = std::to_string(scenario_.rows.size() + 1);
        }
        // `variable` advances only on value cells, so values line up with the header's variables
        // whether the expect column comes before, between or after them.
        std::size_t variable = 0;
        for (std::size_t column = hasFrameColumn_ ? 1 : 0; column < row.size(); ++column) {
            const CsvCell& cell = row[column];
            if (column == expectColumn_) {
                // An empty unquoted cell leaves the frame unchecked; a quoted empty cell ("")
                // expects the empty text.
                if (!cell.text.empty() || cell.quoted) frame.expected = cell.text;
                continue;
            }
            const std::string forVariable =
                " for variable " + std::to_string(scenario_.variables[variable++]);
            if (cell.text.empty()) return failAt(lineNumber, "no value" + forVariable);
            auto value = parseValue(cell.text);
            if (!value) return failAt(lineNumber, value.error().message + forVariable);
            frame.values.push_back(*value);
        }
        scenario_.rows.push_back(std::move(frame));
        return {};
    }

    const std::string& source_;
    Scenario scenario_;
    bool haveHeader_ = false;
    bool hasFrameColumn_ = false;
    std::optional<std::size_t> expectColumn_;
};

}  // namespace

Result<Scenario> parseScenario(std::string_view text, const std::string& source) {
    return ScenarioParser(source).parse(text);
}

Result<std::string> readScenarioText(const std::filesystem::path& path) {
    // '-' reads standard input, which is neither checked as a directory nor opened.
    const bool standardInput = path.string() == "-";
    const std::string name = standardInput ? "standard input" : printable(path.string());
    std::error_code error;
    if (!standardInput && std::filesystem::is_directory(path, error)) {
        return fail(name + ": is a directory");
    }
    std::ifstream file;
    if (!standardInput) {
        // Binary mode keeps the bytes as they are, line ends included.
        file.open(path, std::ios::binary);
        if (!file) return fail(name + ": cannot open file: " + std::strerror(errno));
    }
    std::istream& in = standardInput ? std::cin : file;
    std::string text;
    // One byte over the limit is read, so a larger input is caught without reading it all: a
    // 1048576-byte file passes, a longer one fails.
    text.resize(kMaxScenarioBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read sets eof and fail, which is how reading normally ends here; only bad() is an
    // error.
    if (in.bad()) return fail(name + ": cannot read: " + std::strerror(errno));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScenarioBytes) {
        return fail(name + ": larger than " + std::to_string(kMaxScenarioBytes) + " bytes");
    }
    return text;
}

Result<Scenario> readScenario(const std::filesystem::path& path) {
    auto text = readScenarioText(path);
    if (!text) return passOn(text);
    return parseScenario(*text, path.string() == "-" ? "standard input" : printable(path.string()));
}

Result<std::string> withExpectedTexts(std::string_view text,
                                      const std::vector<std::optional<std::string>>& texts,
                                      const std::string& source) {
    // Parsing first checks the whole text, so the records read below exist: the header, then one
    // per frame.
    auto scenario = parseScenario(text, source);
    if (!scenario) return passOn(scenario);
    if (scenario->rows.size() != texts.size()) {
        return fail(source + ": " + std::to_string(texts.size()) + " texts for " +
                    std::to_string(scenario->rows.size()) + " frames");
    }
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // CsvReader reads the text after the mark, so its cell offsets are relative to `base`, and
    // each edit adds it back.
    const std::size_t base = text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    struct Edit {
        std::size_t begin, end;
        std::string with;
    };
    std::vector<Edit> edits;
    CsvReader reader(text.substr(base));
    const auto header = reader.next();  // parsed above: the header and a frame per record
    std::optional<std::size_t> expectColumn;
    for (std::size_t column = 0; column < header->cells.size(); ++column) {
        if (isColumnNamed(header->cells[column].text, "expect")) expectColumn = column;
    }
    // Without an expect column, one is added after the header's last cell, and each frame line
    // gets a cell after its last.
    if (!expectColumn)
        edits.push_back({header->cells.back().end, header->cells.back().end, ",expect"});
    for (const std::optional<std::string>& shown : texts) {
        const auto record = reader.next();
        if (!expectColumn) {
            const std::size_t end = record->cells.back().end;
            edits.push_back({end, end, "," + (shown ? csvCell(*shown) : std::string())});
            continue;
        }
        const CsvCell& cell = record->cells[*expectColumn];
        // A cell already expecting the text stays as it is written.
        if (!shown || (cell.text.empty() && !cell.quoted) || cell.text == *shown) continue;
        // Otherwise the cell's span is replaced by the text written as a CSV cell; other cells and
        // line ends keep their bytes.
        edits.push_back({cell.begin, cell.end, csvCell(*shown)});
    }
    std::string rewritten(text);
    // Edits were collected in increasing offset order, so applying them from the last keeps the
    // offsets of those not yet applied valid.
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        rewritten.replace(base + edit->begin, edit->end - edit->begin, edit->with);
    }
    return rewritten;
}

// Always writes a frame and an expect column, even for scenarios that had none; e.g. variables 73
// and 2 give the header 'frame,var73,var2,expect'.
std::string formatScenario(const Scenario& scenario) {
    std::string text = "frame";
    for (const std::uint32_t variable : scenario.variables) {
        text += ",var" + std::to_string(variable);
    }
    text += ",expect\n";
    for (const ScenarioRow& row : scenario.rows) {
        text += csvCell(row.label);
        for (const double value : row.values) text += "," + formatExactValue(value);
        text += ",";
        if (row.expected) text += csvCell(*row.expected);
        text += "\n";
    }
    return text;
}

Result<std::optional<Scenario>> builtinScenario(std::string_view gaugeName) {
    for (const EmbeddedFile& file : embeddedScenarios()) {
        if (file.name != gaugeName) continue;
        auto scenario =
            parseScenario(file.bytes, "the built-in scenario of '" + printable(gaugeName) + "'");
        // A built-in scenario that fails to parse is an error; no built-in scenario of that name
        // is an empty optional.
        if (!scenario) return passOn(scenario);
        return std::optional<Scenario>(std::move(*scenario));
    }
    return std::optional<Scenario>();
}

}  // namespace gaugehost::cli
