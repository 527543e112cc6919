#pragma once
// The tool's tables for people: rows of cells in columns.

#include <algorithm>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/printable.h"

namespace gaugehost::cli {

// Text as a table cell: as it is when it is one printable word, else quoted and escaped.
inline std::string cellText(const std::string& text) {
    const bool plain = !text.empty() && text.front() != '"' &&
                       text.find(' ') == std::string::npos && printable(text) == text;
    return plain ? text : doubleQuoted(text);
}

// The columns a cell takes on a terminal: one per character of its UTF-8 (cells hold printable
// text only), two for the wide characters of East Asian scripts.
inline std::size_t displayWidth(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (c >= 0x80) {
            length = printable_detail::sequenceAt(text.substr(i), c);
            if (length == 0) length = 1;
        }
        const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                          (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                          (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                          (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                          (c >= 0x20000 && c <= 0x3FFFD);
        const bool combining = (c >= 0x0300 && c <= 0x036F) || (c >= 0x20D0 && c <= 0x20FF) ||
                               (c >= 0xFE20 && c <= 0xFE2F);
        width += combining ? 0 : wide ? 2 : 1;
        i += length;
    }
    return width;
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
                widths[i] = std::max(widths[i], displayWidth(row[i]));
            }
        }
        for (const auto& row : rows_) {
            std::string line = indent_;
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                if (i + 1 < row.size()) {
                    line += std::string(widths[i] - displayWidth(row[i]) + 2, ' ');
                }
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
