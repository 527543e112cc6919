#pragma once
// CSV as spreadsheets write it (RFC 4180): cells separated by commas, a cell quoted ("...")
// when it holds a comma, a quote ("" inside), a line break or spaces at its ends. For files
// people write, an unquoted '#' starts a comment that runs to the end of its line, spaces and
// tabs around a plain cell are dropped, and a line with no cells is skipped.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gaugehost::cli {

struct CsvCell {
    std::string text;
    bool quoted = false;  // written in quotes: an empty quoted cell is an empty text, not no cell
    // Where the cell is written in the text read, quotes included and the spaces around it
    // not; an empty cell is empty where it starts. For rewriting one cell in place.
    std::size_t begin = 0, end = 0;
};

struct CsvRecord {
    std::size_t line = 0;  // where the record starts, counted from 1
    std::vector<CsvCell> cells;
    bool unclosedQuote = false;  // the text ended inside a quoted cell
};

// The records of a text, one at a time; lines that are blank or only a comment are skipped.
class CsvReader {
  public:
    explicit CsvReader(std::string_view text) : text_(text) {}
    // The next record, or nothing at the end of the text.
    std::optional<CsvRecord> next();

  private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// A cell as this reader reads it back to the same bytes: plain where that is safe, else quoted.
// An empty text is written as "".
std::string csvCell(std::string_view text);

}  // namespace gaugehost::cli
