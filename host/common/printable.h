#pragma once
// Text taken from a file, made fit for a one-line message: bytes outside printable ASCII, and
// any listed in `alsoEscape`, become \xNN.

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

}  // namespace gaugehost
