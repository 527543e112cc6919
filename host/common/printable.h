#pragma once
// Text taken from a file or a user, made fit for a one-line message: bytes outside printable
// ASCII, and any listed in `alsoEscape`, become \xNN. The one way the host quotes such text.

#include <string>
#include <string_view>

namespace gaugehost {

inline std::string printable(std::string_view text, std::string_view alsoEscape = {}) {
    constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F &&
            alsoEscape.find(static_cast<char>(c)) == std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// Text in double quotes for listings and messages: "00328", with the quote and the backslash
// escaped too, so the quotes always end where the text does.
inline std::string doubleQuoted(std::string_view text) {
    return "\"" + printable(text, "\"\\") + "\"";
}

// Text in single quotes for messages: 'abc'.
inline std::string singleQuoted(std::string_view text) {
    return "'" + printable(text, "'\\") + "'";
}

}  // namespace gaugehost
