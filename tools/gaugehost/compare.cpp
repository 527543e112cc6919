// gaugehost compare: a module's routines and its text routine on the emulated host and on the
// native engine, with the same inputs, compared call by call.
#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "commands.h"
#include "common/hex.h"
#include "common/printable.h"
#include "common/random_values.h"
#include "gauge_session.h"
#include "values.h"
#include "variables_read.h"

namespace gaugehost::cli {

namespace {

using panel::GaugeRoutine;
using panel::ModuleHost;
using panel::TextCall;
using panel::TextCallInput;

// Text inputs go to each engine in slices of this many, one callTexts call per engine per slice;
// for example 25000 inputs make slices of 10000, 10000 and 5000.
constexpr std::size_t kBatch = 10000;
// Run::reload increments its count before testing it, so up to 100 reloads happen and the 101st
// call that ends the runner stops the command with a check failure.
constexpr int kMaxFailedCalls = 100;  // calls that end the runner; each costs a reload

// Caller x87 states: the soak's control words, some exceptions unmasked, and masked flags the
// caller already raised.
struct CallerState {
    std::uint16_t control;
    std::uint16_t status;
};
// Text input i runs under entry i modulo the nine entries, so input 10 runs under the second entry
// and input 9 under the first again.
constexpr CallerState kCallerStates[] = {{machine::kDefaultFpuControlWord, 0},
                                         {0x007F, 0},
                                         {0x037F, 0},
                                         {0x0E7F, 0},
                                         {0x0A7F, 0},
                                         {0x0240, 0},
                                         {0x0272, 0},
                                         {0x027F, 0x0021},
                                         {0x037F, 0x003F}};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Everything a call leaves that both engines can report, as named fields.
Fields fieldsOf(const machine::CallResult& result,
                const std::vector<panel::ServiceCall>& services) {
    // The fields come in a fixed order, and Comparison::compare relies on that order when it pairs
    // the two lists by position.
    Fields fields{{"eax", hex(result.eax)},
                  {"edx", hex(result.edx)},
                  {"ebx", hex(result.ebx)},
                  {"esi", hex(result.esi)},
                  {"edi", hex(result.edi)},
                  {"ebp", hex(result.ebp)},
                  {"argument bytes removed", std::to_string(result.argumentBytesRemoved)},
                  {"x87 control", hex16(result.fpuControl)},
                  {"x87 status", hex16(result.fpuStatus)},
                  {"x87 tags", hex16(result.fpuTag)}};
    // ST(0) is listed only when the x87 stack holds something, so the list has one more field when
    // it does.
    if (result.fpuDepth > 0) {
        fields.emplace_back("st(0)", formatBits(result.st0.signExponent, result.st0.mantissa));
    }
    std::string calls;
    for (const panel::ServiceCall& call : services) {
        // All service calls are joined into one field with "; ", so a difference in any one call
        // shows both engines' whole lists.
        calls += (calls.empty() ? "" : "; ") + panel::describe(call);
    }
    fields.emplace_back("services", calls.empty() ? "none" : calls);
    return fields;
}

// Whether two answers agree in everything fieldsOf shows: checked first, as most do.
bool same(const machine::CallResult& a, const std::vector<panel::ServiceCall>& aServices,
          const machine::CallResult& b, const std::vector<panel::ServiceCall>& bServices) {
    // The tuple holds only whether the stack depth is positive, not the depth itself, which
    // matches what fieldsOf prints.
    const auto registers = [](const machine::CallResult& r) {
        return std::tuple{r.eax,
                          r.edx,
                          r.ebx,
                          r.esi,
                          r.edi,
                          r.ebp,
                          r.argumentBytesRemoved,
                          r.fpuControl,
                          r.fpuStatus,
                          r.fpuTag,
                          r.fpuDepth > 0};
    };
    if (registers(a) != registers(b)) return false;
    // The tuple check has already made both depths positive or both zero, so ST(0) is compared
    // only when both engines left a value.
    if (a.fpuDepth > 0 && !(a.st0 == b.st0)) return false;
    // ranges::equal over two ranges also fails when the lengths differ, so an extra or a missing
    // service call counts as a disagreement.
    return std::ranges::equal(aServices, bServices, [](const auto& x, const auto& y) {
        return std::tie(x.table, x.slot, x.arguments, x.returned) ==
               std::tie(y.table, y.slot, y.arguments, y.returned);
    });
}

// A routine's answer: its result and the services it called.
struct RoutineAnswer {
    machine::CallResult result;
    std::vector<panel::ServiceCall> services;
};

Fields fieldsOf(const RoutineAnswer& answer) {
    return fieldsOf(answer.result, answer.services);
}

bool same(const RoutineAnswer& a, const RoutineAnswer& b) {
    return same(a.result, a.services, b.result, b.services);
}

// A text call agrees only when its buffer, with its guard bytes, matches byte for byte as well as
// its registers and services; the decoded text is not compared apart from that region.
bool same(const TextCall& a, const TextCall& b) {
    return a.bufferRegion == b.bufferRegion && same(a.call, a.services, b.call, b.services);
}

Fields fieldsOf(const TextCall& call) {
    Fields fields{{"text", doubleQuoted(call.text)},
                  {"buffer and guards", hexBytes(call.bufferRegion)}};
    for (auto& field : fieldsOf(call.call, call.services)) fields.push_back(std::move(field));
    return fields;
}

// Counts every compared call and every reported disagreement for the closing summary, and prints
// each disagreement as the call's description followed by one entry per differing field, labelled
// with the two engines' names.
class Comparison {
  public:
    Comparison(std::ostream& out, std::string first, std::string second)
        : out_(out), first_(std::move(first)), second_(std::move(second)) {}

    // Compares one call's answers; returns whether the native one ended its runner.
    // `input` describes the call, when there is a disagreement to print.
    template <class Answer>
    bool compare(const std::function<std::string()>& input, const Result<Answer>& emulated,
                 const Result<Answer>& native) {
        ++calls_;
        if (!emulated && !native) return true;  // both refuse the call: they agree
        // When only one engine fails, the outcome is the one field reported, and the result is
        // true only when the native side is the one that failed.
        if (!emulated || !native) {
            report(input, {{"outcome", emulated ? "returns" : "fails: " + emulated.error().message,
                            native ? "returns" : "fails: " + native.error().message}});
            return !native;
        }
        // Agreeing calls return before any field is formatted as text, which keeps the common path
        // cheap over many thousands of calls.
        if (same(*emulated, *native)) return false;
        const Fields a = fieldsOf(*emulated);
        const Fields b = fieldsOf(*native);
        std::vector<std::array<std::string, 3>> differing;
        // Fields are paired by position. When one list is longer, its extra entries are shown
        // against (none) and named from the list that has them; for example, if only the emulated
        // answer has st(0), its list has twelve entries to the native eleven.
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            const auto& name = i < a.size() ? a[i].first : b[i].first;
            const std::string left = i < a.size() ? a[i].second : "(none)";
            const std::string right = i < b.size() ? b[i].second : "(none)";
            if (left != right) differing.push_back({name, left, right});
        }
        // Only fields whose text differs are reported; if every formatted text matches, nothing is
        // printed and no disagreement is counted.
        if (!differing.empty()) report(input, differing);
        return false;
    }

    long calls() const { return calls_; }
    long disagreements() const { return disagreements_; }

  private:
    // The input description is called only here, so it is built just for the calls that disagree.
    void report(const std::function<std::string()>& input,
                const std::vector<std::array<std::string, 3>>& differing) {
        ++disagreements_;
        out_ << "disagreement: " << input() << "\n";
        for (const auto& [name, left, right] : differing) {
            out_ << "  " << name << "\n    " << first_ << ": " << printable(left) << "\n    "
                 << second_ << ": " << printable(right) << "\n";
        }
    }

    std::ostream& out_;
    std::string first_, second_;
    long calls_ = 0;
    long disagreements_ = 0;
};

// Both engines, the module at the same base, linked, with the same service results.
struct Engines {
    std::unique_ptr<ModuleHost> emulated;
    std::unique_ptr<ModuleHost> native;

    // Index 0 is the emulated engine and any other index the native one, so loops over 0 and 1
    // visit both in that order.
    ModuleHost& operator[](int i) { return i == 0 ? *emulated : *native; }
};

// The native module is loaded first and the emulated one is placed at the native module's base, so
// addresses in registers and service arguments can match between the two.
Outcome<Engines> loadBoth(const std::filesystem::path& path, const EngineOptions& nativeEngine) {
    auto native = loadModule(path, nativeEngine);
    if (!native) return passOn(native);
    auto emulated = loadModule(path, {}, (*native)->base());
    if (!emulated) return passOn(emulated);
    Engines engines{std::move(*emulated), std::move(*native)};
    // Both engines are linked and given the same service results, one value per slot; for example
    // slot 2 returns 0x5E000000 + 2 * 0x101 = 0x5E000202.
    for (int i = 0; i < 2; ++i) {
        if (auto linked = engines[i].link(); !linked) return usageFailure(linked.error());
        for (std::uint32_t slot = 0; slot < panel::kServiceTableSlots; ++slot) {
            engines[i].setServiceResult(slot, 0x5E00'0000 + slot * 0x101);
        }
    }
    return engines;
}

// Variables print in ascending id order, as the map keeps them, each shown as its value and its
// bits; an empty map prints as none.
std::string variablesText(const std::map<std::uint32_t, double>& variables) {
    std::string text;
    for (const auto& [id, value] : variables) {
        text += (text.empty() ? "" : ", ") + std::to_string(id) + " = " + formatValue(value) + " " +
                formatBits(value);
    }
    return text.empty() ? "none" : text;
}

// Builds count inputs from one seeded RandomValues, so the same seed and the same variable list
// give the same inputs on every run, and both engines receive identical ones.
std::vector<TextCallInput> textInputs(const std::vector<std::uint32_t>& variables,
                                      std::uint32_t count, std::uint64_t seed, unsigned gauge) {
    RandomValues random(seed);
    std::vector<TextCallInput> inputs(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        TextCallInput& input = inputs[i];
        const CallerState caller = kCallerStates[i % std::size(kCallerStates)];
        input.options = {.argument = std::nullopt,
                         .fpuControlWord = caller.control,
                         .gauge = gauge,
                         .fpuStatusWord = caller.status};
        // With variables {7, 9}, input 0 draws random.next() for both, while input 1 draws
        // random.next() for 7 and random.nextSelector() for 9; the draws follow list order.
        for (std::size_t v = 0; v < variables.size(); ++v) {
            // The first is the argument; the others are fetched values or selectors.
            input.variables[variables[v]] =
                v == 0 || i % 2 == 0 ? random.next() : random.nextSelector();
        }
        // The argument repeats the first variable's value. With no variables it stays unset, and
        // textInputText then shows it as 0.
        if (!variables.empty()) input.options.argument = input.variables[variables[0]];
    }
    return inputs;
}

std::string textInputText(const TextCallInput& input) {
    const double argument = input.options.argument.value_or(0.0);
    return "text routine(" + formatValue(argument) + " " + formatBits(argument) + ") under cw " +
           hex16(input.options.fpuControlWord) + " sw " + hex16(input.options.fpuStatusWord) +
           ", variables " + variablesText(input.variables);
}

// Holds one compare command's state: the two engines, which reload replaces; the running
// comparison; and the count of runner-ending calls across routines and texts.
struct Run {
    const CompareOptions& options;
    std::ostream& out;
    Engines engines;
    Comparison comparison;
    int failedCalls = 0;

    // After a call that ended the runner: both engines afresh, so that neither keeps state the
    // other lost.
    Outcome<void> reload() {
        if (++failedCalls > kMaxFailedCalls) {
            return checkFailure(options.module.filename().string() + ": stopped after " +
                                std::to_string(kMaxFailedCalls) +
                                " calls that ended the native runner");
        }
        // A failing reload ends the command. On success, the move assignment releases the old
        // engines.
        auto engines = loadBoth(options.module, options.native);
        if (!engines) return passOn(engines);
        this->engines = std::move(*engines);
        return {};
    }

    Outcome<void> routine(const std::string& input,
                          const std::function<Result<machine::CallResult>(ModuleHost&)>& call) {
        // Both engines run the same call in turn, and each engine's service calls are taken right
        // after its call, so the next call's list starts empty whether this call succeeded or
        // failed.
        Result<RoutineAnswer> answers[2];
        for (int i = 0; i < 2; ++i) {
            auto result = call(engines[i]);
            auto services = engines[i].takeServiceCalls();
            if (result) {
                answers[i] = RoutineAnswer{*result, std::move(services)};
            } else {
                answers[i] = passOn(result);
            }
        }
        // A call that ended the native runner triggers reload, and a reload failure becomes this
        // routine's result.
        if (comparison.compare([&] { return input; }, answers[0], answers[1])) return reload();
        return {};
    }

    Outcome<void> routines() {
        // Describes an entry routine call with the instance in hex, the reason in decimal and the
        // reserved value in hex, then runs that call on both engines.
        const auto entry = [&](std::uint32_t reason, std::uint32_t instance,
                               std::uint32_t reserved) {
            return routine(
                "entry routine(" + hex(instance) + ", " + std::to_string(reason) + ", " +
                    hex(reserved) + ")",
                [=](ModuleHost& module) { return module.callEntry(reason, instance, reserved); });
        };
        // Process attach passes the emulated engine's base as the instance, which loadBoth made
        // equal to the native module's base.
        if (auto done = entry(panel::processAttach, engines[0].base(), 0); !done) return done;
        if (auto done = entry(panel::threadAttach, 0, 1); !done) return done;
        if (auto done = entry(panel::threadDetach, 0xFFFFFFFF, 0xFFFFFFFF); !done) return done;
        if (auto done = routine("moduleStart()", [](ModuleHost& m) { return m.callModuleStart(); });
            !done) {
            return done;
        }
        // Each gauge gets every one of the seven gauge routines with each of the three values, 21
        // calls per gauge, so a module with two gauges makes 42 between moduleStart and
        // moduleStop.
        for (unsigned gauge = 0; gauge < engines[0].recordsAtLoad().gauges.size(); ++gauge) {
            for (const std::uint32_t value : {0u, 0xFFFFFFFFu, 0x12345678u}) {
                for (unsigned index = 0; index < 7; ++index) {
                    const auto which = static_cast<GaugeRoutine>(index);
                    const std::string name = std::string(records::kGaugeRoutineNames[index]) + "(" +
                                             hex(value) + ") of gauge " + std::to_string(gauge);
                    if (auto done = routine(
                            name,
                            [=](ModuleHost& m) { return m.callGaugeRoutine(which, value, gauge); });
                        !done) {
                        return done;
                    }
                }
            }
        }
        return routine("moduleStop()", [](ModuleHost& m) { return m.callModuleStop(); });
    }

    Outcome<void> texts(unsigned gauge) {
        // variablesRead runs on the emulated engine only, and the service calls it caused are
        // dropped before any compared call.
        const auto variables = variablesRead(engines[0], gauge);
        engines[0].takeServiceCalls();
        // Each gauge's inputs come from the seed plus the gauge's index, so gauges get different
        // inputs that still repeat from run to run.
        const auto inputs = textInputs(variables, options.inputs, options.seed + gauge, gauge);
        for (std::size_t next = 0; next < inputs.size();) {
            const std::span batch(inputs.data() + next, std::min(kBatch, inputs.size() - next));
            auto emulated = engines[0].callTexts(batch);
            auto native = engines[1].callTexts(batch);
            // Each TextCall carries its own service calls, which are what same compares; the
            // engines' lists are emptied after each batch.
            engines[0].takeServiceCalls();
            engines[1].takeServiceCalls();
            std::size_t i = 0;
            bool ended = false;
            // The loop stops at the first call that ended the native runner, leaving i one past
            // that call.
            for (; i < batch.size() && !ended; ++i) {
                ended = comparison.compare([&] { return textInputText(batch[i]); }, emulated[i],
                                           native[i]);
            }
            // next moves past the call that ended the runner, so that call is not retried, and the
            // calls after it go again as a new batch to the reloaded engines; if call 3 of a batch
            // starting at 0 ends the runner, next becomes 4.
            next += i;
            if (ended) {
                if (auto reloaded = reload(); !reloaded) return reloaded;
            }
        }
        return {};
    }
};

}  // namespace

// Entry, module and gauge routines are compared first, then the text routine of each gauge that
// has one; once everything has been compared, the summary is printed and any disagreement makes
// the command a check failure.
Outcome<void> compareCommand(const CompareOptions& options, Streams streams) {
    std::ostream& out = streams.out;
    auto engines = loadBoth(options.module, options.native);
    if (!engines) return passOn(engines);
    const std::string first = engines->emulated->engineName();
    const std::string second = engines->native->engineName();
    // The engine names are read before the engines move into Run, and the Comparison labels every
    // disagreement with them.
    Run run{options, out, std::move(*engines), Comparison(out, first, second)};
    if (auto done = run.routines(); !done) return done;
    // Gauges are counted from the emulated engine's records, taken from whichever engines Run
    // holds at this point.
    for (unsigned gauge = 0; gauge < run.engines[0].recordsAtLoad().gauges.size(); ++gauge) {
        if (run.engines[0].recordsAtLoad().gauges[gauge].text) {
            if (auto done = run.texts(gauge); !done) return done;
        }
    }
    const std::string fileName = printable(options.module.filename().string());
    out << fileName << ": " << run.comparison.calls() << " calls on " << first << " and " << second
        << ": ";
    if (run.comparison.disagreements() == 0) {
        out << "the engines agree\n";
        return {};
    }
    out << run.comparison.disagreements() << " disagreements\n";
    return checkFailure(fileName + ": the engines disagree on " +
                        std::to_string(run.comparison.disagreements()) + " calls");
}

}  // namespace gaugehost::cli
