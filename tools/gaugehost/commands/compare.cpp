// gaugehost compare: a module's routines and its text routine on the emulated host and on the
// native or Windows engine, with the same inputs, compared call by call; against the Windows
// engine each difference named as the formatter's or the module's, and the loader's mapping
// compared with the host's placement.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "commands/commands.h"
#include "common/hex.h"
#include "common/printable.h"
#include "common/random_values.h"
#include "emulated/emulated_module.h"
#include "reports/compare_report.h"
#include "reports/json_format.h"
#include "reports/x87_words.h"
#include "session/gauge_session.h"
#include "session/scenario.h"
#include "session/sweep.h"
#include "session/values.h"
#include "session/variables_read.h"
#include "windows/windows_module.h"

namespace gaugehost::cli {

namespace {

using panel::ModuleHost;
using panel::TextCall;
using panel::TextCallInput;

constexpr std::size_t kBatch = 10000;
// Every failed call loads both engines afresh, so that neither keeps state the other lost; past
// this many, the module has shown what it does and the rest would only cost reloads.
constexpr std::uint64_t kMaxFailedCalls = 100;
constexpr std::uint32_t kRoutineValues[] = {0u, 0xFFFFFFFFu, 0x12345678u};

// Caller x87 states: the soak's control words, some exceptions unmasked, and masked flags the
// caller already raised.
constexpr contract::CallerX87 kCallerStates[] = {{contract::kDefaultFpuControlWord, 0},
                                                 {0x007F, 0},
                                                 {0x037F, 0},
                                                 {0x0E7F, 0},
                                                 {0x0A7F, 0},
                                                 {0x0240, 0},
                                                 {0x0272, 0},
                                                 {0x027F, 0x0021},
                                                 {0x037F, 0x003F}};

using Fields = std::vector<std::pair<std::string, FieldText>>;

// Everything a call leaves that both engines can report, as named fields. The callee-saved
// registers are not among them: the host fails a call that changes one.
Fields fieldsOf(const contract::CallResult& result,
                const std::vector<contract::ServiceCall>& services) {
    Fields fields{{"eax", {hex(result.eax), ""}},
                  {"edx", {hex(result.edx), ""}},
                  {"argument bytes removed", {std::to_string(result.argumentBytesRemoved), ""}},
                  {"x87 control", {hex16(result.fpuControl), x87ControlNames(result.fpuControl)}},
                  {"x87 status", {hex16(result.fpuStatus), x87StatusNames(result.fpuStatus)}},
                  {"x87 tags", {hex16(result.fpuTag), ""}}};
    if (result.fpuDepth > 0) {
        fields.push_back({"st(0)", {formatBits(result.st0.signExponent, result.st0.mantissa), ""}});
    }
    std::string calls;
    for (const contract::ServiceCall& call : services) {
        calls += (calls.empty() ? "" : "; ") + contract::describe(call);
    }
    fields.push_back({"services", {calls.empty() ? "none" : calls, "", services}});
    return fields;
}

// Whether two answers agree in everything fieldsOf shows: checked first, as most do.
bool same(const contract::CallResult& a, const std::vector<contract::ServiceCall>& aServices,
          const contract::CallResult& b, const std::vector<contract::ServiceCall>& bServices) {
    const auto registers = [](const contract::CallResult& r) {
        return std::tuple{r.eax,       r.edx,    r.argumentBytesRemoved, r.fpuControl,
                          r.fpuStatus, r.fpuTag, r.fpuDepth > 0};
    };
    if (registers(a) != registers(b)) return false;
    if (a.fpuDepth > 0 && !(a.st0 == b.st0)) return false;
    return std::ranges::equal(aServices, bServices, [](const auto& x, const auto& y) {
        return std::tie(x.table, x.slot, x.arguments, x.returned) ==
               std::tie(y.table, y.slot, y.arguments, y.returned);
    });
}

// A routine's answer: its result and the services it called.
struct RoutineAnswer {
    contract::CallResult result;
    std::vector<contract::ServiceCall> services;
};

Fields fieldsOf(const RoutineAnswer& answer) {
    return fieldsOf(answer.result, answer.services);
}

bool same(const RoutineAnswer& a, const RoutineAnswer& b) {
    return same(a.result, a.services, b.result, b.services);
}

bool same(const TextCall& a, const TextCall& b) {
    return a.bufferRegion == b.bufferRegion && same(a.call, a.services, b.call, b.services);
}

Fields fieldsOf(const TextCall& call) {
    Fields fields{{"text", {doubleQuoted(call.text), ""}},
                  {"buffer and guards", {hexBytes(call.bufferRegion), ""}}};
    for (auto& field : fieldsOf(call.call, call.services)) fields.push_back(std::move(field));
    return fields;
}

template <class Answer>
std::vector<FieldDifference> differences(const Answer& emulated, const Answer& native) {
    const Fields a = fieldsOf(emulated);
    const Fields b = fieldsOf(native);
    std::vector<FieldDifference> differing;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const FieldText none{"(none)", ""};
        const auto& name = i < a.size() ? a[i].first : b[i].first;
        const FieldText& left = i < a.size() ? a[i].second : none;
        const FieldText& right = i < b.size() ? b[i].second : none;
        if (left.value != right.value) differing.push_back({name, left, right});
    }
    return differing;
}

// A text call that broke the host's buffer fails, as it would in the host.
void check(Result<TextCall>& call, const std::string& fileName) {
    if (call) {
        if (auto sound = checkTextCall(*call, fileName); !sound) call = fail(sound.error().message);
    }
}

Result<TextCall> checked(Result<TextCall> call, const std::string& fileName) {
    check(call, fileName);
    return call;
}

// Whose a text's difference is against the Windows engine: the formatter's when nothing differs
// but the text and the registers a wsprintfA call may leave as it likes (EAX its count, EDX
// scratch under cdecl), and USER32's wsprintfA, given the one wsprintfA call the module made on
// the emulated engine (which stored the whole text), stores the Windows engine's text; else the
// module's.
DifferenceCause causeOf(const TextCall& emulated, const TextCall& windows,
                        const std::vector<FieldDifference>& differing,
                        windows::WindowsModule& system) {
    const bool formatterFieldsAlone =
        std::ranges::all_of(differing, [](const FieldDifference& difference) {
            return difference.field == "text" || difference.field == "buffer and guards" ||
                   difference.field == "eax" || difference.field == "edx";
        });
    if (!formatterFieldsAlone || emulated.formats.size() != 1 ||
        emulated.formats[0].text != emulated.text) {
        return DifferenceCause::module;
    }
    const contract::FormatCall& call = emulated.formats[0];
    auto user32 = system.systemFormat({call.format, call.arguments, call.strings});
    return user32 && user32->text == windows.text ? DifferenceCause::formatter
                                                  : DifferenceCause::module;
}

// Both engines, the module at the same base, linked, with the same service results.
struct Engines {
    std::unique_ptr<ModuleHost> emulated;
    std::unique_ptr<ModuleHost> native;

    ModuleHost& operator[](int i) { return i == 0 ? *emulated : *native; }
};

Outcome<Engines> loadBoth(const std::filesystem::path& path, const EngineOptions& nativeEngine) {
    auto native = loadModule(path, nativeEngine);
    if (!native) return passOn(native);
    auto emulated = loadModule(path, {}, (*native)->base());
    if (!emulated) return passOn(emulated);
    // Against the Windows engine, the emulated engine's wsprintfA calls tell the formatter's
    // differences from the module's.
    if (nativeEngine.engine == Engine::windows) {
        dynamic_cast<emulated::EmulatedModule&>(**emulated).recordFormatCalls(true);
    }
    Engines engines{std::move(*emulated), std::move(*native)};
    for (int i = 0; i < 2; ++i) {
        if (auto linked = engines[i].link(); !linked) return usageFailure(linked.error());
        for (std::uint32_t slot = 0; slot < contract::kServiceTableSlots; ++slot) {
            engines[i].setServiceResult(slot, 0x5E00'0000 + slot * 0x101);
        }
    }
    return engines;
}

std::string variablesText(const std::map<std::uint32_t, double>& variables) {
    std::string text;
    for (const auto& [id, value] : variables) {
        text += (text.empty() ? "" : ", ") + std::to_string(id) + " = " + formatValue(value) + " " +
                formatBits(value);
    }
    return text.empty() ? "none" : text;
}

// The random inputs of the text routine, made one by one as they are needed (a batch at a time,
// not all first): the same sequence for the same seed.
class RandomInputs {
  public:
    RandomInputs(std::vector<std::uint32_t> variables, std::uint32_t count, std::uint64_t seed,
                 unsigned gauge)
        : variables_(std::move(variables)), random_(seed), count_(count), gauge_(gauge) {}

    bool done() const { return made_ == count_; }

    TextCallInput next() {
        const std::uint32_t i = made_++;
        TextCallInput input;
        input.options = {.argument = std::nullopt,
                         .x87 = kCallerStates[i % std::size(kCallerStates)],
                         .gauge = gauge_};
        for (std::size_t v = 0; v < variables_.size(); ++v) {
            // The first is the argument; the others are fetched values or selectors.
            input.variables[variables_[v]] =
                v == 0 || i % 2 == 0 ? random_.next() : random_.nextSelector();
        }
        if (!variables_.empty()) input.options.argument = input.variables[variables_[0]];
        return input;
    }

  private:
    std::vector<std::uint32_t> variables_;
    RandomValues random_;
    std::uint32_t count_;
    unsigned gauge_;
    std::uint32_t made_ = 0;
};

// A text call under the host's own control word with `values` (every variable the gauge reads
// that they do not name at 0), its argument the first variable's.
TextCallInput inputOf(const std::vector<std::uint32_t>& variables,
                      std::map<std::uint32_t, double> values, unsigned gauge) {
    TextCallInput input;
    input.options = {.argument = std::nullopt, .x87 = {}, .gauge = gauge};
    input.variables = std::move(values);
    for (const std::uint32_t id : variables) input.variables.try_emplace(id, 0.0);
    if (!variables.empty()) input.options.argument = input.variables[variables[0]];
    return input;
}

// A scenario's frames, each as play gives it.
void addScenarioInputs(const Scenario& scenario, const std::vector<std::uint32_t>& variables,
                       unsigned gauge, std::vector<TextCallInput>& inputs) {
    for (const ScenarioRow& row : scenario.rows) {
        std::map<std::uint32_t, double> values;
        for (std::size_t i = 0; i < scenario.variables.size(); ++i) {
            values[scenario.variables[i]] = row.values[i];
        }
        inputs.push_back(inputOf(variables, std::move(values), gauge));
    }
}

// The inputs chosen for the text routine before the random ones: the gauge's built-in scenario,
// each variable swept, and the small whole numbers as the argument. What a module shows only
// for such an input is then compared, not left to chance.
std::vector<TextCallInput> chosenInputs(const std::vector<std::uint32_t>& variables,
                                        const std::optional<Scenario>& builtin, unsigned gauge) {
    constexpr int kWholeNumbers = 1000;
    std::vector<TextCallInput> inputs;
    if (builtin) addScenarioInputs(*builtin, variables, gauge, inputs);
    if (auto swept = sweepScenario(variables, {})) {
        addScenarioInputs(*swept, variables, gauge, inputs);
    }
    if (!variables.empty()) {
        for (int whole = -kWholeNumbers; whole <= kWholeNumbers; ++whole) {
            inputs.push_back(inputOf(variables, {{variables[0], whole}}, gauge));
        }
    }
    return inputs;
}

RoutineCall textInputCall(const TextCallInput& input) {
    RoutineCall call = routineCallOf(panel::HostCall::text(input.options.gauge, input.options.x87,
                                                           input.options.argument.value_or(0.0)));
    call.variables = input.variables;
    return call;
}

std::string textInputText(const TextCallInput& input) {
    const double argument = input.options.argument.value_or(0.0);
    return "text routine(" + formatValue(argument) + " " + formatBits(argument) + ") under cw " +
           hex16(input.options.x87.controlWord) + " sw " + hex16(input.options.x87.statusWord) +
           ", variables " + variablesText(input.variables);
}

// A call that is not the text routine as the listing names it: "entry routine(0x10000000, 1,
// 0x00000000)", "gaugeQuery(0x00000000) of gauge 0", "moduleStart()".
std::string listed(const panel::HostCall& call) {
    if (call.kind == panel::HostCall::Kind::entry) {
        return "entry routine(" + hex(call.instance) + ", " + std::to_string(call.reason) + ", " +
               hex(call.reserved) + ")";
    }
    if (call.kind == panel::HostCall::Kind::gaugeRoutine) {
        return std::string(records::kGaugeRoutineNames[static_cast<unsigned>(call.routine)]) + "(" +
               hex(call.value) + ") of gauge " + std::to_string(call.gauge);
    }
    return callName(call);
}

// "12000 of 100027 calls" on standard error, rewritten in place, when that is a terminal.
class Progress {
  public:
    Progress(std::ostream& err, std::string module)
        : err_(err), module_(std::move(module)), shown_(isatty(STDERR_FILENO) == 1) {}

    void show(std::uint64_t made, std::uint64_t planned) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        err_ << "\r" << module_ << ": " << made << " of " << planned << " calls\x1b[K"
             << std::flush;
    }
    // The last word on a terminal: how many calls were made, and how fast.
    void finish(std::uint64_t made, double seconds) {
        if (!shown_) return;
        char rate[64];
        std::snprintf(rate, sizeof rate, " calls in %.1f s, %.0f a second", seconds,
                      seconds > 0 ? made / seconds : 0.0);
        err_ << "\r" << module_ << ": " << made << rate << "\x1b[K\n" << std::flush;
    }

  private:
    std::ostream& err_;
    std::string module_;
    bool shown_;
    std::chrono::steady_clock::time_point last_{};
};

// What the comparison does after a call.
enum class Next { goOn, reloaded, stop };

class Comparison {
  public:
    Comparison(const CompareOptions& options, std::optional<Scenario> scenario, Engines engines,
               CompareReport& report, Progress& progress)
        : options_(options),
          scenario_(std::move(scenario)),
          engines_(std::move(engines)),
          report_(report),
          progress_(progress),
          planned_(plannedCalls()) {}

    // Every call on both engines, unless one ends the comparison; an error only when the
    // module no longer loads.
    Outcome<void> run() {
        if (routines() == Next::stop) return loadFailure_;
        for (unsigned gauge = 0; gauge < gaugeCount(); ++gauge) {
            if (!engines_[0].recordsAtLoad().gauges[gauge].text) continue;
            if (texts(gauge) == Next::stop) return loadFailure_;
        }
        return {};
    }

  private:
    unsigned gaugeCount() {
        return static_cast<unsigned>(engines_[0].recordsAtLoad().gauges.size());
    }

    // Every routine but the text routine: the entry routine for process attach, then for thread
    // attach and thread detach with words of no meaning, moduleStart, each gauge's routines with
    // each of kRoutineValues, moduleStop.
    std::vector<panel::HostCall> routineCalls() {
        std::vector<panel::HostCall> calls{
            panel::HostCall::entry(panel::processAttach, engines_[0].base(), 0),
            panel::HostCall::entry(panel::threadAttach, 0, 1),
            panel::HostCall::entry(panel::threadDetach, 0xFFFFFFFF, 0xFFFFFFFF),
            panel::HostCall::moduleStart()};
        for (unsigned gauge = 0; gauge < gaugeCount(); ++gauge) {
            for (const std::uint32_t value : kRoutineValues) {
                for (const panel::HostCall& call : panel::gaugeRoutines(gauge, value)) {
                    calls.push_back(call);
                }
            }
        }
        calls.push_back(panel::HostCall::moduleStop());
        return calls;
    }

    // The routines, and for each text element the call that finds its variables and the inputs.
    std::uint64_t plannedCalls() {
        std::uint64_t calls = routineCalls().size();
        const std::uint64_t inputs = scenario_ ? scenario_->rows.size() : options_.inputs;
        for (const records::GaugeView& gauge : engines_[0].recordsAtLoad().gauges) {
            if (gauge.text) calls += 1 + inputs;
        }
        return calls;
    }

    void stop(std::string reason) { report_.stop(std::move(reason), planned_ - report_.made()); }

    // The Windows engine, when it is the other: it names the cause of each difference.
    windows::WindowsModule* windowsEngine() {
        return dynamic_cast<windows::WindowsModule*>(engines_.native.get());
    }
    DifferenceCause causeOf(const RoutineAnswer&, const RoutineAnswer&,
                            const std::vector<FieldDifference>&) {
        return windowsEngine() ? DifferenceCause::module : DifferenceCause::unnamed;
    }
    DifferenceCause causeOf(const TextCall& emulated, const TextCall& native,
                            const std::vector<FieldDifference>& differing) {
        windows::WindowsModule* system = windowsEngine();
        return system ? cli::causeOf(emulated, native, differing, *system)
                      : DifferenceCause::unnamed;
    }

    // Counts one call by how the engines answered; after a failure, both engines start afresh.
    // `describe` gives the call as the report lists it, asked only for a call that is noted.
    template <class Answer>
    Next judge(const std::function<RoutineCall()>& describe,
               const std::function<std::string()>& call, const Result<Answer>& emulated,
               const Result<Answer>& native) {
        if (emulated && native) {
            if (same(*emulated, *native)) {
                report_.countAgreed();
            } else if (auto differing = differences(*emulated, *native); differing.empty()) {
                report_.countAgreed();
            } else {
                NotedCall noted;
                noted.routine = describe();
                noted.call = call();
                noted.outcome = CallOutcome::differing;
                noted.cause = causeOf(*emulated, *native, differing);
                noted.differences = std::move(differing);
                report_.note(std::move(noted));
            }
            return Next::goOn;
        }
        const RoutineCall routineCall = describe();
        NotedCall failed;
        failed.routine = routineCall;
        failed.call = call();
        failed.outcome = emulated || native ? CallOutcome::failedOnOne : CallOutcome::failedOnBoth;
        // Each fault without the module and routine, which the listing names already.
        const std::string fileName = engines_.emulated->fileName();
        if (!emulated) {
            failed.emulatedFault =
                faultDetail(emulated.error().message, fileName, routineName(routineCall.routine));
        }
        if (!native) {
            failed.nativeFault =
                faultDetail(native.error().message, fileName, routineName(routineCall.routine));
        }
        report_.note(std::move(failed));
        // A loop or a spin would cost every later call its whole time budget again.
        const auto outOfTime = [](const auto& answer) {
            return !answer && answer.error().cause == Cause::outOfTime;
        };
        if (outOfTime(emulated) || outOfTime(native)) {
            stop(routineName(routineCall.routine) + " ran out of time on " +
                 (outOfTime(emulated) && outOfTime(native) ? std::string("both engines")
                  : outOfTime(emulated)                    ? engines_.emulated->engineName()
                                                           : engines_.native->engineName()));
            return Next::stop;
        }
        if (++failedCalls_ >= kMaxFailedCalls) {
            stop(std::to_string(kMaxFailedCalls) + " calls failed, each reloading both engines");
            return Next::stop;
        }
        auto engines = loadBoth(options_.module, options_.native);
        if (!engines) {
            loadFailure_ = passOn(engines);
            stop("the module no longer loads: " + engines.error().message);
            return Next::stop;
        }
        engines_ = std::move(*engines);
        return Next::reloaded;
    }

    // A call that is not the text routine, made on both engines and judged.
    Next routine(const panel::HostCall& call) {
        Result<RoutineAnswer> answers[2];
        for (int i = 0; i < 2; ++i) {
            auto result = panel::makeHostCall(engines_[i], call).result;
            auto services = engines_[i].takeServiceCalls();
            if (result) {
                answers[i] = RoutineAnswer{*result, std::move(services)};
            } else {
                answers[i] = passOn(result);
            }
        }
        return judge([&] { return routineCallOf(call); }, [&] { return listed(call); }, answers[0],
                     answers[1]);
    }

    Next routines() {
        for (const panel::HostCall& call : routineCalls()) {
            if (routine(call) == Next::stop) return Next::stop;
        }
        progress_.show(report_.made(), planned_);
        return Next::goOn;
    }

    // The call that finds the variables the gauge reads, on both engines and compared like
    // any other; then the inputs, in batches on the native engine.
    Next texts(unsigned gauge) {
        VariablesRead found[2];
        for (int i = 0; i < 2; ++i) {
            engines_[i].variables().clear();
            found[i] = variablesRead(engines_[i], gauge);
            engines_[i].takeServiceCalls();
        }
        const std::string fileName = engines_[0].fileName();  // a copy: a reload replaces it
        TextCallInput first;
        first.options.gauge = gauge;
        if (judge([&] { return textInputCall(first); },
                  [&] {
                      return textInputText(first) +
                             ", the first call, which finds the variables the gauge reads";
                  },
                  checked(found[0].call, fileName),
                  checked(found[1].call, fileName)) == Next::stop) {
            return Next::stop;
        }
        const auto& variables = found[0].call || !found[1].call ? found[0].ids : found[1].ids;
        std::vector<TextCallInput> chosen;
        std::optional<RandomInputs> random;
        if (scenario_) {
            addScenarioInputs(*scenario_, variables, gauge, chosen);
        } else {
            auto builtin = builtinScenario(engines_[0].recordsAtLoad().gauges[gauge].name)
                               .value_or(std::nullopt);
            chosen = chosenInputs(variables, builtin, gauge);
            planned_ += chosen.size();
            random.emplace(variables, options_.inputs, options_.seed + gauge, gauge);
        }
        // The chosen inputs, then the random ones, in batches of kBatch on the native engine.
        std::size_t nextChosen = 0;
        std::vector<TextCallInput> batch;
        batch.reserve(kBatch);
        while (true) {
            while (batch.size() < kBatch && nextChosen < chosen.size()) {
                batch.push_back(std::move(chosen[nextChosen++]));
            }
            while (batch.size() < kBatch && random && !random->done()) {
                batch.push_back(random->next());
            }
            if (batch.empty()) return Next::goOn;
            auto native = engines_.native->callTexts(batch);
            engines_.native->takeServiceCalls();
            std::size_t i = 0;
            while (i < batch.size()) {
                // One at a time here: after a failure the rest of the batch is not wanted.
                auto emulated = engines_.emulated->callTexts(std::span(batch).subspan(i, 1));
                engines_.emulated->takeServiceCalls();
                check(emulated.front(), fileName);
                check(native[i], fileName);
                const TextCallInput& input = batch[i];
                const Next step =
                    judge([&] { return textInputCall(input); },
                          [&] { return textInputText(input); }, emulated.front(), native[i]);
                ++i;
                if (step == Next::stop) return Next::stop;
                if (step == Next::reloaded) break;
            }
            // What a reload left unmade goes again, topped up to a whole batch.
            batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(i));
            progress_.show(report_.made(), planned_);
        }
    }

    const CompareOptions& options_;
    std::optional<Scenario> scenario_;
    Engines engines_;
    CompareReport& report_;
    Progress& progress_;
    std::uint64_t planned_;
    std::uint64_t failedCalls_ = 0;
    Outcome<void> loadFailure_;
};

}  // namespace

Outcome<void> compareCommand(const CompareOptions& options, Streams streams) {
    std::optional<Scenario> scenario;
    if (options.scenario) {
        auto read = readScenario(*options.scenario);
        if (!read) return usageFailure(read.error());
        scenario = std::move(*read);
    }
    auto engines = loadBoth(options.module, options.native);
    if (!engines) return passOn(engines);
    const std::string fileName = options.module.string();
    CompareReport report({.module = fileName,
                          .emulatedEngine = engines->emulated->engineName(),
                          .nativeEngine = engines->native->engineName(),
                          .nativeEnginePath = engines->native->enginePath(),
                          .nativeConfinement = engines->native->confinement(),
                          .loaderDifferences = engines->native->loaderDifferences(),
                          .inputs = options.inputs,
                          .seed = options.seed,
                          .maxListed = options.maxListed});
    Progress progress(streams.err, printable(fileName));
    const auto started = std::chrono::steady_clock::now();
    const Outcome<void> ran =
        Comparison(options, std::move(scenario), std::move(*engines), report, progress).run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    report.timed(seconds);
    progress.finish(report.made(), seconds);
    const Outcome<void> verdict = ran ? report.verdict() : ran;
    if (options.json) {
        printJson(report.toJson(verdict), streams.out);
    } else {
        report.print(streams.out);
    }
    return verdict;
}

}  // namespace gaugehost::cli
