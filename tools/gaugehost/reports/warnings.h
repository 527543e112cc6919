#pragma once
// A command's warnings: each one line on standard error, "gaugehost: warning: ...", or with
// --strict the command's failure at the first of them (exit 2), for checks that must not pass
// on a mistake the tool has noticed.

#include <ostream>
#include <string>

#include "session/outcome.h"

namespace gaugehost::cli {

// A warning as the failure --strict makes it.
inline std::string strictError(const std::string& warning) {
    return warning + " (an error with --strict)";
}

class Warnings {
  public:
    Warnings(std::ostream& err, bool strict) : err_(err), strict_(strict) {}

    Outcome<void> warn(const std::string& message) const {
        if (strict_) return usageFailure(strictError(message));
        err_ << "gaugehost: warning: " << message << "\n";
        return {};
    }

  private:
    std::ostream& err_;
    bool strict_;
};

}  // namespace gaugehost::cli
