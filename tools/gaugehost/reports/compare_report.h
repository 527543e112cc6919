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

// Whose a difference is, where the comparison can tell: USER32's formatter against the host's
// (the module made the same wsprintfA calls on both engines), or the module's own behaviour.
// Against the Windows engine every difference has one; against the native engine none.
enum class DifferenceCause { unnamed, formatter, module };

// A call that did not simply agree.
struct NotedCall {
    RoutineCall routine;  // its routine is what failures are grouped by
    std::string call;     // the call with its inputs, as the text lists it
    CallOutcome outcome = CallOutcome::differing;
    std::vector<FieldDifference> differences;          // when differing
    DifferenceCause cause = DifferenceCause::unnamed;  // when differing
    std::optional<std::string> emulatedFault;          // when failed there
    std::optional<std::string> nativeFault;
};

struct CompareReportHeading {
    std::string module;  // the file's name
    std::string emulatedEngine;
    std::string nativeEngine;
    std::string nativeEnginePath;   // why it runs where it does, where it had a choice
    std::string nativeConfinement;  // what confines the native engine's runner
    // Where the system's loader mapped the image otherwise than the host places it (the
    // Windows engine): differences of the loader's, each a line.
    std::vector<std::string> loaderDifferences;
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
    // Success only when every call was made and agreed, or differed only by the formatter, and
    // the loader mapped the image as the host places it; else a check failure naming the first
    // failed call and its fault, how many calls the engines disagree on, or the loader's
    // difference.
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
        DifferenceCause cause = DifferenceCause::unnamed;
        std::uint64_t calls = 0;
    };
    void countKind(CallOutcome outcome, const std::string& what, const std::string& engine,
                   DifferenceCause cause = DifferenceCause::unnamed);
    std::string kindText(const Kind& kind) const;
    std::string failingEngine(const NotedCall& call) const;

    CompareReportHeading heading_;
    std::uint64_t counts_[4] = {};
    std::uint64_t formatterDiffering_ = 0;  // differing calls whose cause is the formatter
    std::vector<Kind> kinds_;               // in the order first seen
    std::vector<NotedCall> listed_;
    std::uint64_t notListed_ = 0;
    std::optional<NotedCall> firstFailure_;
    std::optional<std::string> stopReason_;
    std::uint64_t notMade_ = 0;
    double seconds_ = 0;
};

}  // namespace gaugehost::cli
