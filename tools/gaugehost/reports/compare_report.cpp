/*
 * Tallies each call run on both the emulated and the native engine, and reports the tally as text,
 * as JSON and as a pass-or-fail verdict. note files each call under its outcome count, groups
 * calls that do not agree into kinds by field or routine, engine and cause, keeps the first
 * failure, and lists calls up to heading_.maxListed. stop records why the run ended early and how
 * many calls were not made. print, toJson and verdict only read this state.
 */
#include "reports/compare_report.h"

#include <algorithm>

#include "common/printable.h"
#include "reports/calls_json.h"
#include "reports/json_format.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;

std::string callCount(std::uint64_t count) {
    // Gives "1 call", but "0 calls" and "3 calls".
    return std::to_string(count) + (count == 1 ? " call" : " calls");
}

const char* outcomeName(CallOutcome outcome) {
    switch (outcome) {
        case CallOutcome::agreed:
            return "agreed";
        case CallOutcome::differing:
            return "differing";
        case CallOutcome::failedOnBoth:
            return "failedOnBoth";
        case CallOutcome::failedOnOne:
            return "failedOnOne";
    }
    // Reached only for a value outside the four named outcomes.
    return "?";
}

const char* causeName(DifferenceCause cause) {
    switch (cause) {
        case DifferenceCause::formatter:
            return "formatter";
        case DifferenceCause::module:
            return "module";
        case DifferenceCause::unnamed:
            break;
    }
    // Unnamed and unknown causes give an empty string. Callers test for unnamed before they show a
    // cause.
    return "";
}

std::string shown(const FieldText& text) {
    // The meaning is added in parentheses only when it is not empty.
    return printable(text.value) + (text.meaning.empty() ? "" : " (" + text.meaning + ")");
}

json fieldJson(const FieldText& text) {
    json out{{"value", text.value}};
    if (!text.meaning.empty()) out["meaning"] = text.meaning;
    if (text.services) {
        json services = json::array();
        for (const contract::ServiceCall& call : *text.services) {
            // Services inside a field are written with no fetched variable and with empty variable
            // names.
            services.push_back(serviceCallJson(call, std::nullopt, {}));
        }
        out["services"] = std::move(services);
    }
    return out;
}

}  // namespace

void CompareReport::countKind(CallOutcome outcome, const std::string& what,
                              const std::string& engine, DifferenceCause cause) {
    // Kinds are matched on all four keys by linear search and kept in first-seen order, which is
    // the order print and toJson follow.
    auto known = std::ranges::find_if(kinds_, [&](const Kind& kind) {
        return kind.outcome == outcome && kind.what == what && kind.engine == engine &&
               kind.cause == cause;
    });
    if (known == kinds_.end()) {
        known = kinds_.insert(kinds_.end(), Kind{outcome, what, engine, cause});
    }
    ++known->calls;
}

std::string CompareReport::failingEngine(const NotedCall& call) const {
    // An emulated fault names the emulated engine. Otherwise the native engine is taken to be the
    // one that failed.
    return call.emulatedFault ? heading_.emulatedEngine : heading_.nativeEngine;
}

void CompareReport::note(NotedCall call) {
    // counts_ is indexed by the outcome's underlying value, and every call, agreed or not, counts
    // here.
    ++counts_[static_cast<int>(call.outcome)];
    switch (call.outcome) {
        case CallOutcome::agreed:
            return;
        case CallOutcome::differing:
            // A differing call adds one to the kind of each field it differs in, so a single call
            // can count under several kinds.
            for (const FieldDifference& difference : call.differences) {
                countKind(call.outcome, difference.field, "", call.cause);
            }
            if (call.cause == DifferenceCause::formatter) ++formatterDiffering_;
            break;
        case CallOutcome::failedOnBoth:
            // Failures are grouped by routine. Only a one-sided failure also keys on the engine
            // that faulted.
            countKind(call.outcome, call.routine.routine, "");
            break;
        case CallOutcome::failedOnOne:
            countKind(call.outcome, call.routine.routine, failingEngine(call));
            break;
    }
    // Agreed calls have already returned, so this keeps the first call that failed on one or both
    // engines.
    if (call.outcome != CallOutcome::differing && !firstFailure_) firstFailure_ = call;
    // Calls past maxListed are only counted. With maxListed 10 and 13 calls that do not agree,
    // three show as not listed.
    if (listed_.size() < heading_.maxListed) {
        listed_.push_back(std::move(call));
    } else {
        ++notListed_;
    }
}

void CompareReport::stop(std::string reason, std::uint64_t notMade) {
    // A later stop replaces the earlier reason and count.
    stopReason_ = std::move(reason);
    notMade_ = notMade;
}

std::uint64_t CompareReport::made() const {
    std::uint64_t total = 0;
    // The four outcome counts together make up every call noted.
    for (const std::uint64_t count : counts_) total += count;
    return total;
}

Outcome<void> CompareReport::verdict() const {
    const std::string module = printable(heading_.module);
    // What the formatter alone makes differ is not the module's doing.
    const std::uint64_t differing = count(CallOutcome::differing) - formatterDiffering_;
    // Failures come first. They raise routine-fault, plus engines-disagree when the module also
    // differs, in one failure. The message quotes the first failure's emulated fault, else its
    // native fault, else nothing.
    if (firstFailure_) {
        const std::uint64_t both = count(CallOutcome::failedOnBoth);
        const std::uint64_t one = count(CallOutcome::failedOnOne);
        const NotedCall& first = *firstFailure_;
        Failure failure{kExitCheckFailed,
                        module + ": " + callCount(both + one) + " failed (" + std::to_string(both) +
                            " on both engines, " + std::to_string(one) + " on one) and " +
                            std::to_string(differing) + " differ; the first, " + first.call + ": " +
                            printable(first.emulatedFault.value_or(first.nativeFault.value_or(""))),
                        {"routine-fault"}};
        if (differing > 0) failure.codes.push_back("engines-disagree");
        return std::unexpected(std::move(failure));
    }
    // After failures come disagreement, then a stop, then loader differences, each reported alone.
    // Only the first loader difference is quoted.
    if (differing > 0) {
        return checkFailure("engines-disagree",
                            module + ": the engines disagree on " + callCount(differing));
    }
    if (stopReason_) return checkFailure("routine-fault", module + ": " + *stopReason_);
    if (!heading_.loaderDifferences.empty()) {
        return checkFailure("loader-differs",
                            module + ": " + printable(heading_.loaderDifferences.front()));
    }
    // An empty outcome means the comparison passed.
    return {};
}

std::string CompareReport::kindText(const Kind& kind) const {
    switch (kind.outcome) {
        case CallOutcome::differing:
            // A field "text" with the formatter cause reads "text differs (the formatter's)".
            return kind.what + " differs" +
                   (kind.cause == DifferenceCause::unnamed
                        ? ""
                        : std::string(" (the ") + causeName(kind.cause) + "'s)");
        case CallOutcome::failedOnBoth:
            return routineName(kind.what) + " fails on both engines";
        case CallOutcome::failedOnOne:
            return routineName(kind.what) + " fails on " + kind.engine + " only";
        case CallOutcome::agreed:
            break;
    }
    // note returns on agreed calls before counting any kind, so this fallback applies only to an
    // outcome outside the switch.
    return kind.what;
}

void CompareReport::print(std::ostream& out) const {
    const std::string& first = heading_.emulatedEngine;
    const std::string& second = heading_.nativeEngine;
    for (const NotedCall& call : listed_) {
        switch (call.outcome) {
            case CallOutcome::differing:
                out << "disagreement"
                    << (call.cause == DifferenceCause::unnamed
                            ? std::string()
                            : std::string(" (the ") + causeName(call.cause) + "'s)")
                    << ": " << call.call << "\n";
                for (const FieldDifference& difference : call.differences) {
                    out << "  " << difference.field << "\n    " << first << ": "
                        << shown(difference.emulated) << "\n    " << second << ": "
                        << shown(difference.native) << "\n";
                }
                break;
            case CallOutcome::failedOnBoth:
            case CallOutcome::failedOnOne:
                out << "failure on "
                    << (call.outcome == CallOutcome::failedOnBoth ? "both engines"
                                                                  : failingEngine(call))
                    << ": " << call.call << "\n";
                // An engine with no fault shows "returns", which on a one-sided failure marks the
                // engine that did not fault.
                out << "  " << first << ": " << printable(call.emulatedFault.value_or("returns"))
                    << "\n";
                out << "  " << second << ": " << printable(call.nativeFault.value_or("returns"))
                    << "\n";
                break;
            case CallOutcome::agreed:
                break;
        }
    }
    if (notListed_ > 0) {
        out << "not listed: " << notListed_ << (notListed_ == 1 ? " more call" : " more calls")
            << " (--max-listed N lists more)\n";
    }
    for (const Kind& kind : kinds_) {
        out << "kind: " << kindText(kind) << ": " << callCount(kind.calls) << "\n";
    }
    for (const std::string& difference : heading_.loaderDifferences) {
        out << "loader: " << second << ": " << printable(difference) << "\n";
    }
    if (!heading_.nativeEnginePath.empty()) {
        out << "path: " << second << ": " << heading_.nativeEnginePath << "\n";
    }
    // Confinement is always printed, whereas the path is printed only when it is known.
    out << "confined: " << second << ": " << heading_.nativeConfinement << "\n";
    // The summary line ends without a newline, so the stop note can join it before the line is
    // closed.
    out << printable(heading_.module) << ": " << callCount(made()) << " on " << first << " and "
        << second << ": " << count(CallOutcome::agreed) << " agreed, "
        << count(CallOutcome::differing) << " differing"
        << (formatterDiffering_ > 0
                ? " (" + std::to_string(formatterDiffering_) + " by the formatter alone)"
                : std::string())
        << ", " << count(CallOutcome::failedOnBoth) << " failed on both, "
        << count(CallOutcome::failedOnOne) << " failed on one";
    if (stopReason_) {
        out << "; stopped with " << callCount(notMade_) << " not made: " << *stopReason_;
    }
    out << "\n";
}

json CompareReport::toJson(const Outcome<void>& verdict) const {
    json kinds = json::array();
    for (const Kind& kind : kinds_) {
        json item{{"outcome", outcomeName(kind.outcome)}};
        // A differing kind puts what it names under "field", and a failing kind under "routine".
        item[kind.outcome == CallOutcome::differing ? "field" : "routine"] = kind.what;
        if (kind.outcome == CallOutcome::failedOnOne) item["engine"] = kind.engine;
        if (kind.cause != DifferenceCause::unnamed) item["cause"] = causeName(kind.cause);
        item["calls"] = kind.calls;
        item["text"] = kindText(kind);
        kinds.push_back(item);
    }
    json listed = json::array();
    for (const NotedCall& call : listed_) {
        json item{{"outcome", outcomeName(call.outcome)}, {"call", routineCallJson(call.routine)}};
        if (call.outcome == CallOutcome::differing) {
            json differences = json::array();
            for (const FieldDifference& difference : call.differences) {
                differences.push_back({{"field", difference.field},
                                       {"emulated", fieldJson(difference.emulated)},
                                       {"native", fieldJson(difference.native)}});
            }
            item["differences"] = differences;
            if (call.cause != DifferenceCause::unnamed) item["cause"] = causeName(call.cause);
        } else {
            // An absent fault becomes JSON null, so both the emulated and native keys are always
            // present.
            const auto fault = [](const std::optional<std::string>& text) {
                return text ? json(*text) : json(nullptr);
            };
            item["faults"] = {{"emulated", fault(call.emulatedFault)},
                              {"native", fault(call.nativeFault)}};
        }
        listed.push_back(item);
    }
    json document = jsonDocument("compare");
    document["module"] = heading_.module;
    document["engines"] = {{"emulated", heading_.emulatedEngine},
                           {"native", heading_.nativeEngine},
                           {"nativeConfinement", heading_.nativeConfinement}};
    if (!heading_.nativeEnginePath.empty()) {
        document["engines"]["nativePath"] = heading_.nativeEnginePath;
    }
    document["loaderDifferences"] = heading_.loaderDifferences;
    document["inputs"] = heading_.inputs;
    document["seed"] = heading_.seed;
    document["calls"] = {{"made", made()},
                         {"agreed", count(CallOutcome::agreed)},
                         {"differing", count(CallOutcome::differing)},
                         {"differingByTheFormatter", formatterDiffering_},
                         {"failedOnBoth", count(CallOutcome::failedOnBoth)},
                         {"failedOnOne", count(CallOutcome::failedOnOne)},
                         {"notMade", notMade_}};
    document["rate"] = {{"seconds", seconds_},
                        {"callsPerSecond", seconds_ > 0 ? made() / seconds_ : 0.0}};
    // stopped is null when the run was not stopped, rather than being left out.
    document["stopped"] = stopReason_ ? json(*stopReason_) : json(nullptr);
    document["kinds"] = kinds;
    document["listed"] = listed;
    document["notListed"] = notListed_;
    document["verdict"] = verdictJson(verdict);
    return document;
}

}  // namespace gaugehost::cli
