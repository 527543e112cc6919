#pragma once
// ASCII text in lower case: names the system matches whatever their case (DLL and file names,
// HTTP header names).

#include <algorithm>
#include <cctype>
#include <string>

namespace gaugehost {

inline std::string lowerCase(std::string text) {
    std::ranges::transform(text, text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace gaugehost
