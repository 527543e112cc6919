#pragma once
// Checks shared by the harnesses: what every error message and every bound must satisfy.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/little_endian.h"
#include "common/result.h"
#include "harnesses.h"

namespace gaugehost::fuzz {

// An error is one non-empty line; when `mustName` is given, the message contains it.
inline void checkError(Violations& violations, std::string_view stage, const Error& error,
                       std::string_view mustName = {}) {
    const std::string& message = error.message;
    const std::string where = std::string(stage) + ": ";
    if (message.empty()) violations.push_back(where + "empty error message");
    if (message.find_first_of("\r\n") != std::string::npos) {
        violations.push_back(where + "error message of several lines: " + message);
    }
    if (!mustName.empty() && message.find(mustName) == std::string::npos) {
        violations.push_back(where + "error message does not name " + std::string(mustName) + ": " +
                             message);
    }
}

// Checks a result's error, if it has one; returns whether it holds a value.
template <class T>
bool checked(Violations& violations, std::string_view stage, const Result<T>& result,
             std::string_view mustName = {}) {
    if (result) return true;
    checkError(violations, stage, result.error(), mustName);
    return false;
}

}  // namespace gaugehost::fuzz
