/*
 * Turns scenario text from a file, standard input or a built-in embedded file into a Scenario: a
 * header of variable numbers, optionally led by a frame column, then one row of values per frame.
 * cells() splits each line into cells. ScenarioParser takes the first line that has cells as the
 * header and each later one as a frame. It counts every line so that errors name the right one.
 * Parsing stops at the first problem, and a text with no header or no frame fails as a whole.
 */
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "common/printable.h"
#include "embedded_file.h"
#include "values.h"

namespace gaugehost::cli {

namespace {

// Only spaces, tabs and carriage returns are dropped, so CR LF line ends trim cleanly.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The cells of a line as spreadsheets write them: separated by commas, each plain or quoted
// ("..." with "" for a quote, commas and '#' inside kept); an unquoted '#' starts a comment.
// Spaces around a cell are dropped; nullopt when a quote is left open.
std::optional<std::vector<std::string>> cells(std::string_view line) {
    std::vector<std::string> out;
    std::string cell;
    bool quoted = false;     // inside quotes
    bool wasQuoted = false;  // this cell had quotes
    std::size_t i = 0;
    const auto endCell = [&] {
        out.push_back(wasQuoted ? cell : std::string(trimmed(cell)));
        cell.clear();
        wasQuoted = false;
    };
    for (; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"' && trimmed(cell).empty()) {
            quoted = wasQuoted = true;
            cell.clear();
        } else if (c == ',') {
            endCell();
        } else if (c == '#') {
            break;
        } else if (!wasQuoted) {
            cell += c;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            cell += c;  // text after the closing quote is kept as typed
        }
    }
    if (quoted) return std::nullopt;
    endCell();
    // A line that is only a comment or blank has no cells.
    if (out.size() == 1 && out[0].empty() && !wasQuoted) out.clear();
    return out;
}

bool isFrameColumn(std::string_view name) {
    // The length is checked first so std::equal cannot read past "frame"; each character is
    // lowered before comparing, so Frame and FRAME match too.
    return name.size() == 5 && std::equal(name.begin(), name.end(), "frame", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Reports problems as "source:line: detail".
class ScenarioParser {
  public:
    explicit ScenarioParser(const std::string& source) : source_(source) {}

    Result<Scenario> parse(std::string_view text) {
        // A leading UTF-8 byte order mark is skipped so it does not become part of the first cell.
        constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
        if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
        std::size_t lineNumber = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            const auto newline = text.find('\n', start);
            // With no newline left, npos minus start still takes the rest of the text, and start
            // moves to the end so the loop stops after this last line.
            const std::string_view line = text.substr(start, newline - start);
            start = newline == std::string_view::npos ? text.size() : newline + 1;
            ++lineNumber;
            auto row = cells(line);
            if (!row) return failAt(lineNumber, "a quoted cell is not closed on its line");
            if (row->empty()) continue;
            auto read = haveHeader_ ? readRow(*row, lineNumber) : readHeader(*row, lineNumber);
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

    Result<void> readHeader(const std::vector<std::string>& names, std::size_t lineNumber) {
        for (std::size_t column = 0; column < names.size(); ++column) {
            const std::string_view name = names[column];
            // A frame column is allowed only first: the header frame,73,2 gives variables 73 and
            // 2, and each row's first cell becomes its label.
            if (isFrameColumn(name)) {
                if (column != 0) return failAt(lineNumber, "'frame' must be the first column");
                hasFrameColumn_ = true;
                continue;
            }
            auto variable = parseVariableNumber(name);
            if (!variable) {
                return failAt(lineNumber, "header: " + variable.error().message);
            }
            if (std::ranges::find(scenario_.variables, *variable) != scenario_.variables.end()) {
                return failAt(lineNumber,
                              "header: variable " + std::to_string(*variable) + " named twice");
            }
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

    Result<void> readRow(const std::vector<std::string>& row, std::size_t lineNumber) {
        // The frame column counts as a cell, so the header frame,73,2 expects three cells on every
        // row.
        const std::size_t expected = scenario_.variables.size() + (hasFrameColumn_ ? 1 : 0);
        if (row.size() != expected) {
            return failAt(lineNumber, std::to_string(row.size()) + " cells, the header names " +
                                          std::to_string(expected));
        }
        if (scenario_.rows.size() == kMaxScenarioRows) {
            return failAt(lineNumber, "more than " + std::to_string(kMaxScenarioRows) + " frames");
        }
        ScenarioRow frame;
        std::size_t column = 0;
        if (hasFrameColumn_) {
            const std::string& label = row[column++];
            if (label.empty()) return failAt(lineNumber, "empty frame label");
            if (label.size() > kMaxFrameLabel) {
                return failAt(lineNumber, "frame label longer than " +
                                              std::to_string(kMaxFrameLabel) + " characters");
            }
            frame.label = label;
        } else {
            // Without a frame column the label is the 1-based frame count: the third frame is
            // labelled 3, whatever line it stands on.
            frame.label = std::to_string(scenario_.rows.size() + 1);
        }
        // Values are pushed in header order, so values[i] belongs to variables[i]; an empty cell
        // is refused before parseValue sees it.
        for (const std::uint32_t variable : scenario_.variables) {
            const std::string& cell = row[column++];
            const std::string forVariable = " for variable " + std::to_string(variable);
            if (cell.empty()) return failAt(lineNumber, "no value" + forVariable);
            auto value = parseValue(cell);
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
};

}  // namespace

Result<Scenario> parseScenario(std::string_view text, const std::string& source) {
    return ScenarioParser(source).parse(text);
}

Result<Scenario> readScenario(const std::filesystem::path& path) {
    // A path of - reads standard input instead of a file, and its messages name it as standard
    // input.
    const bool standardInput = path.string() == "-";
    const std::string name = standardInput ? "standard input" : printable(path.string());
    std::error_code error;
    // An error from is_directory is not reported here: it then returns false and the file is
    // opened as usual.
    if (!standardInput && std::filesystem::is_directory(path, error)) {
        return fail(name + ": is a directory");
    }
    std::ifstream file;
    if (!standardInput) {
        file.open(path, std::ios::binary);
        if (!file) return fail(name + ": cannot open file: " + std::strerror(errno));
    }
    std::istream& in = standardInput ? std::cin : file;
    std::string text;
    // One byte past the limit is read so that an oversized input is caught without reading it
    // whole: with a limit of 100, a 150-byte file gives gcount 101 and fails.
    text.resize(kMaxScenarioBytes + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() fails here: a short read sets eof and fail, which is the normal end of a smaller
    // input.
    if (in.bad()) return fail(name + ": cannot read: " + std::strerror(errno));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScenarioBytes) {
        return fail(name + ": larger than " + std::to_string(kMaxScenarioBytes) + " bytes");
    }
    return parseScenario(text, name);
}

Result<std::optional<Scenario>> builtinScenario(std::string_view gaugeName) {
    // The first embedded file with exactly this name is used; an empty optional means there is
    // none, while a built-in scenario that fails to parse is an error.
    for (const EmbeddedFile& file : embeddedScenarios()) {
        if (file.name != gaugeName) continue;
        auto scenario =
            parseScenario(file.bytes, "the built-in scenario of '" + printable(gaugeName) + "'");
        if (!scenario) return passOn(scenario);
        return std::optional<Scenario>(std::move(*scenario));
    }
    return std::optional<Scenario>();
}

}  // namespace gaugehost::cli
