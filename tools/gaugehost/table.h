#pragma once
// The tool's tables for people: rows of cells in columns.

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "common/printable.h"

namespace gaugehost::cli {

// Text as a table cell: as it is when it is plain, else quoted and escaped.
inline std::string cellText(const std::string& text) {
    const bool plain = !text.empty() && std::ranges::all_of(text, [](char c) {
        return c > ' ' && c < 0x7F && c != '"' && c != '\\';
    });
    return plain ? text : doubleQuoted(text);
}

// Rows of cells printed in columns two spaces apart, under an optional indent.
class Table {
  public:
    explicit Table(std::string indent = "  ") : indent_(std::move(indent)) {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print(std::ostream& out) const {
        std::vector<std::size_t> widths;
        for (const auto& row : rows_) {
            widths.resize(std::max(widths.size(), row.size()));
            for (std::size_t i = 0; i < row.size(); ++i) {
                widths[i] = std::max(widths[i], row[i].size());
            }
        }
        for (const auto& row : rows_) {
            std::string line = indent_;
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
            }
            line.erase(line.find_last_not_of(' ') + 1);
            out << line << "\n";
        }
    }

  private:
    std::string indent_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace gaugehost::cli
