#pragma once
// How a command ends: an exit status, or a one-line message that main prints to stderr.

#include <expected>
#include <string>
#include <utility>
#include <vector>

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
    // The stable codes of what failed, for JSON verdicts (gaugehost.schema.json lists them):
    // inspect's finding codes and a few of the commands' own ("text-mismatch"). An error that
    // stops the command (exit status 2) may have none.
    std::vector<std::string> codes = {};
};

template <class T>
using Outcome = std::expected<T, Failure>;

inline std::unexpected<Failure> usageFailure(std::string message) {
    return std::unexpected(Failure{kExitUsage, std::move(message)});
}
inline std::unexpected<Failure> usageFailure(const Error& error) {
    return usageFailure(error.message);
}
// A usage failure with the code of the finding inspect makes of the same ("not-loadable").
inline std::unexpected<Failure> usageFailure(std::string code, const Error& error) {
    return std::unexpected(Failure{kExitUsage, error.message, {std::move(code)}});
}
inline std::unexpected<Failure> checkFailure(std::string code, std::string message) {
    return std::unexpected(Failure{kExitCheckFailed, std::move(message), {std::move(code)}});
}
inline std::unexpected<Failure> checkFailure(std::string code, const Error& error) {
    return checkFailure(std::move(code), error.message);
}

}  // namespace gaugehost::cli
