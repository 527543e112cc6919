#pragma once
// How a command ends: an exit status, or a one-line message that main prints to stderr.

#include <expected>
#include <string>
#include <utility>

#include "common/result.h"

namespace gaugehost::cli {

enum ExitStatus : int {
    kExitOk = 0,
    kExitCheckFailed = 1,  // the module breaks a convention or misbehaves when run
    kExitUsage = 2,        // bad arguments, or a file that cannot be read or parsed
};

struct Failure {
    int status;
    std::string message;
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> usageFailure(std::string message) {
    return std::unexpected(Failure{kExitUsage, std::move(message)});
}
inline std::unexpected<Failure> usageFailure(const Error& error) {
    return usageFailure(error.message);
}
inline std::unexpected<Failure> checkFailure(std::string message) {
    return std::unexpected(Failure{kExitCheckFailed, std::move(message)});
}
inline std::unexpected<Failure> checkFailure(const Error& error) {
    return checkFailure(error.message);
}

}  // namespace gaugehost::cli
