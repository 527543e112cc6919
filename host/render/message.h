#pragma once
// Building one-line error messages from mixed parts (this compiler has no <format>).

#include <cstdint>
#include <ios>
#include <sstream>
#include <string>

namespace gaugehost::render {

template <class... Parts>
std::string concat(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

// A Unicode code point as U+XXXX.
inline std::string codePoint(char32_t character) {
    std::ostringstream out;
    out << "U+" << std::hex << std::uppercase;
    out.width(4);
    out.fill('0');
    out << static_cast<uint32_t>(character);
    return out.str();
}

}  // namespace gaugehost::render
