#pragma once
// What gaugehost compare found: every call counted by how the two engines answered it, the calls
// that did not simply agree grouped by kind and listed up to a cap, and why it stopped early if
// it did; printed for people, one fact a line, or as one JSON document.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "contract/panel_services.h"
#include "session/outcome.h"
#include "session/routine_call.h"

namespace gaugehost::cli {

// One field of a call's answer as the listing shows it: its value, and what that means where
// it needs naming (the x87 words).
struct FieldText {
    std::string value;
    std::string meaning;  // empty: nothing to add
    // The services field's calls, which JSON lists one by one.
    std::optional<std::vector<contract::ServiceCall>> services = std::nullopt;
};

struct FieldDifference {
    std::string field;  // "x87 status"
    FieldText emulated;
    FieldText native;
};

enum class CallOutcome { agreed, differing, failedOnBoth, failedOnOne };

// A call that did not simply agree.
struct NotedCall {
    RoutineCall routine;  // its routine is what failures are grouped by
    std::string call;     // the call with its inputs, as the text lists it
    CallOutcome outcome = CallOutcome::differing;
    std::vector<FieldDifference> differences;  // when differing
    std::optional<std::string> emulatedFault;  // when failed there
    std::optional<std::string> nativeFault;
};

struct CompareReportHeading {
    std::string module;  // the file's name
    std::string emulatedEngine;
    std::string nativeEngine;
    std::string nativeConfinement;  // what confines the native engine's runner
    std::uint32_t inputs = 0;
    std::uint64_t seed = 0;
    std::uint32_t maxListed = 0;
};

class CompareReport {
  public:
    explicit CompareReport(CompareReportHeading heading) : heading_(std::move(heading)) {}

    void countAgreed() { ++counts_[static_cast<int>(CallOutcome::agreed)]; }
    void note(NotedCall call);
    // The comparison ended before `notMade` more calls, for `reason`.
    void stop(std::string reason, std::uint64_t notMade);
    // How long the calls took, on both engines together.
    void timed(double seconds) { seconds_ = seconds; }

    std::uint64_t made() const;
    std::uint64_t count(CallOutcome outcome) const { return counts_[static_cast<int>(outcome)]; }
    // Success only when every call was made and agreed; else a check failure naming the first
    // failed call and its fault, or how many calls the engines disagree on.
    Outcome<void> verdict() const;

    // The listing, the kinds, the calls not listed, and the summary as the last line.
    void print(std::ostream& out) const;
    nlohmann::ordered_json toJson(const Outcome<void>& verdict) const;

  private:
    // Calls grouped by what went wrong: the field that differs, or the routine that failed
    // (on both engines, or on the one named).
    struct Kind {
        CallOutcome outcome;
        std::string what;    // the field, or the routine ("textRoutine")
        std::string engine;  // failedOnOne: the engine it failed on
        std::uint64_t calls = 0;
    };
    void countKind(CallOutcome outcome, const std::string& what, const std::string& engine);
    std::string kindText(const Kind& kind) const;
    std::string failingEngine(const NotedCall& call) const;

    CompareReportHeading heading_;
    std::uint64_t counts_[4] = {};
    std::vector<Kind> kinds_;  // in the order first seen
    std::vector<NotedCall> listed_;
    std::uint64_t notListed_ = 0;
    std::optional<NotedCall> firstFailure_;
    std::optional<std::string> stopReason_;
    std::uint64_t notMade_ = 0;
    double seconds_ = 0;
};

}  // namespace gaugehost::cli
