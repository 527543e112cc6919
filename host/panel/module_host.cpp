/*
 * Implements the engine-independent half of ModuleHost: each operation becomes a ModuleCall, or a
 * TextBatch for text routines, that the engine's execute or executeTexts makes, and the reply is
 * then checked and recorded. place must run first, since link, the entry and gauge calls and the
 * text calls all read placed_ and recordsAtLoad_. Routine calls go through callChecked, which
 * appends the reply's service calls and debug output to the host's lists and fails when the
 * routine broke stdcall. Text calls reuse batch_ and made_ across calls, and finishTextCall reads
 * the guard bytes, the x87 result and the text from the buffer region each call left.
 */
#include "panel/module_host.h"

#include <algorithm>
#include <bit>
#include <ranges>

#include "common/hex.h"
#include "common/little_endian.h"
#include "common/printable.h"

namespace gaugehost::panel {

using namespace contract;

namespace {

// Little-endian order: 0x12345678 gives the bytes 78 56 34 12.
std::vector<std::uint8_t> wordBytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

}  // namespace

// Every error this class raises starts with the module's file name.
std::string ModuleHost::message(const std::string& detail) const {
    return image_.fileName() + ": " + detail;
}

// The records are read from the image as placed, before the engine maps it or any module code
// runs, which is why they serve as recordsAtLoad.
Result<void> ModuleHost::place(std::uint32_t base, ImportLinking linking) {
    auto placed = placeImage(image_, base, linking);
    if (!placed) return passOn(placed);
    placed_ = std::move(*placed);
    auto records = records::readModuleRecords(placed_.reader(), placed_.linkage, placed_.bounds);
    if (!records) return fail(message(records.error().message));
    recordsAtLoad_ = std::move(*records);
    return {};
}

double ModuleHost::variable(std::uint32_t id) const {
    const auto found = variables_.find(id);
    return found != variables_.end() ? found->second : 0.0;
}

// A batch of one; execute gives one reply per call, so front() is this call's.
Result<ModuleCallReply> ModuleHost::executeOne(const ModuleCall& call) {
    auto replies = execute(std::span(&call, 1));
    return std::move(replies.front());
}

// A call without a routine only writes and reads; the reply's reads hold one byte vector per
// requested range, here the one.
Result<std::vector<std::uint8_t>> ModuleHost::readMemory(std::uint32_t address,
                                                         std::uint32_t size) {
    ModuleCall call;
    call.name = "read";
    call.reads.push_back({address, size});
    auto reply = executeOne(call);
    if (!reply) return passOn(reply);
    return std::move(reply->reads.front());
}

Result<std::uint32_t> ModuleHost::readU32(std::uint32_t address) {
    auto bytes = readMemory(address, 4);
    if (!bytes) return passOn(bytes);
    return le32(*bytes, 0);
}

Result<void> ModuleHost::writeMemory(std::uint32_t address, std::vector<std::uint8_t> bytes) {
    ModuleCall call;
    call.name = "write";
    call.writes.push_back({address, std::move(bytes)});
    auto reply = executeOne(call);
    if (!reply) return passOn(reply);
    return {};
}

// With no table named, the engine picks one; the address goes into the services entry as four
// little-endian bytes.
Result<void> ModuleHost::link(std::optional<std::uint32_t> table) {
    if (!table) {
        auto first = firstServicesTable();
        if (!first) return passOn(first);
        table = *first;
    }
    return writeMemory(placed_.servicesEntry, wordBytes(*table));
}

// Four bytes per argument, so three arguments expect the routine to remove 12. Every host variable
// and every service result set so far goes into each call, the variables as bit patterns through
// bit_cast.
ModuleCall ModuleHost::routineCall(std::uint32_t routine, std::string name,
                                   std::vector<std::uint32_t> arguments, CallerX87 x87) const {
    ModuleCall call;
    call.name = std::move(name);
    call.routine = routine;
    call.argumentBytes = static_cast<std::uint32_t>(4 * arguments.size());
    call.arguments = std::move(arguments);
    call.x87 = x87;
    for (const auto& [id, value] : variables_) {
        call.variables.push_back({id, std::bit_cast<std::uint64_t>(value)});
    }
    for (const auto& [slot, value] : results_) call.serviceResults.push_back({slot, value});
    return call;
}

namespace {

// What a call broke of the calling convention: the arguments it did not remove, each
// callee-saved register it changed; empty when it kept it.
std::vector<std::string> conventionFaults(std::uint32_t argumentBytes, const CallResult& result) {
    // For example, a routine given two arguments that returns with a plain ret gives "removed 0
    // bytes of arguments from the stack, not 8".
    std::vector<std::string> faults;
    const std::int64_t removed = result.argumentBytesRemoved;
    if (removed != argumentBytes) {
        faults.push_back("removed " + std::to_string(removed) +
                         " bytes of arguments from the stack, not " +
                         std::to_string(argumentBytes));
    }
    // Each entry names a member of CallResult through a member pointer, compared with the value
    // the register held on entry.
    for (const CalleeSavedRegister& kept : kCalleeSavedRegisters) {
        const std::uint32_t returned = result.*kept.returned;
        if (returned != kept.entryValue) {
            faults.push_back("changed " + std::string(kept.name) + " to " + hex(returned) +
                             ", not keeping the caller's " + hex(kept.entryValue));
        }
    }
    return faults;
}

// "NAME fault; fault; ...": every fault of one call, in one line.
std::string faultLine(const std::string& name, const std::vector<std::string>& faults) {
    std::string line = name;
    // The first fault follows the name after a space, the rest after "; ": "entry routine removed
    // 0 ...; changed ...".
    for (std::size_t i = 0; i < faults.size(); ++i) line += (i == 0 ? " " : "; ") + faults[i];
    return line;
}

}  // namespace

// The service calls are recorded before the check, so they stay in serviceCalls_ even when the
// call is then refused.
Result<void> ModuleHost::accept(const std::string& name, std::uint32_t argumentBytes,
                                const CallResult& result, std::span<const ServiceCall> services) {
    serviceCalls_.insert(serviceCalls_.end(), services.begin(), services.end());
    const auto faults = conventionFaults(argumentBytes, result);
    if (!faults.empty()) return fail(message(faultLine(name, faults)));
    return {};
}

Result<CallResult> ModuleHost::callChecked(const ModuleCall& call) {
    auto reply = executeOne(call);
    if (!reply) return passOn(reply);
    if (auto accepted = accept(call.name, call.argumentBytes, reply->result, reply->services);
        !accepted) {
        return passOn(accepted);
    }
    // Reached only once the call is accepted, so a call that breaks the convention leaves no debug
    // output behind.
    for (std::string& text : reply->debugOutput)
        debugOutput_.push_back({call.name, std::move(text)});
    return reply->result;
}

Result<CallResult> ModuleHost::callEntry(std::uint32_t reason, std::uint32_t instance,
                                         std::uint32_t reserved) {
    const std::uint32_t entry = image_.optionalHeader().addressOfEntryPoint;
    // Without an entry point nothing runs, and the made-up eax of 1 is what attachProcess takes
    // for acceptance.
    if (entry == 0) return CallResult{{.eax = 1}};  // a library without one accepts all
    // In the order of the standard DllMain parameters: instance, reason, reserved.
    return callChecked(routineCall(base() + entry, "entry routine", {instance, reason, reserved}));
}

Result<void> ModuleHost::startLibraries() {
    // Runs in the order placed_.startCalls lists and stops at the first failure. Only entry
    // routines are judged by eax, and only 0 counts as refusal; a TLS callback's return value is
    // ignored.
    for (const StartCall& start : placed_.startCalls) {
        auto called =
            callChecked(routineCall(start.routine, start.name, {start.instance, processAttach, 0}));
        if (!called) return passOn(called);
        if (start.entryRoutine && called->eax == 0) {
            return fail(message("the " + start.name + " refused process attach"));
        }
    }
    return {};
}

Result<void> ModuleHost::attachProcess() {
    auto attached = callEntry(processAttach, base(), 0);
    if (!attached) return passOn(attached);
    // Stricter than startLibraries: anything but exactly 1 is a refusal here.
    if (attached->eax != 1) {
        return fail(message("the entry routine refused process attach (returned " +
                            hex(attached->eax) + ")"));
    }
    return {};
}

Result<CallResult> ModuleHost::callModuleStart() {
    return callChecked(routineCall(recordsAtLoad_.moduleStart, "moduleStart", {}));
}

Result<CallResult> ModuleHost::callModuleStop() {
    return callChecked(routineCall(recordsAtLoad_.moduleStop, "moduleStop", {}));
}

Result<const records::GaugeView*> ModuleHost::gaugeAt(unsigned gauge) const {
    // The index counts the gauges listed in the Linkage records read at load.
    if (gauge >= recordsAtLoad_.gauges.size()) {
        return fail(message("has no gauge " + std::to_string(gauge) + " in Linkage (it lists " +
                            std::to_string(recordsAtLoad_.gauges.size()) + ")"));
    }
    return &recordsAtLoad_.gauges[gauge];
}

Result<CallResult> ModuleHost::callGaugeRoutine(GaugeRoutine routine, std::uint32_t value,
                                                unsigned gauge, CallerX87 x87) {
    auto view = gaugeAt(gauge);
    if (!view) return passOn(view);
    // The enum's value indexes both the gauge's routine addresses and kGaugeRoutineNames; only
    // install and generate get `value`.
    const auto index = static_cast<unsigned>(routine);
    return callChecked(routineCall(
        (*view)->routines[index], records::kGaugeRoutineNames[index],
        takesValue(routine) ? std::vector<std::uint32_t>{value} : std::vector<std::uint32_t>{},
        x87));
}

Result<void> ModuleHost::addTextCall(const TextCallOptions& options,
                                     const std::map<std::uint32_t, double>& variables,
                                     TextBatch& batch, double& argument) const {
    auto view = gaugeAt(options.gauge);
    if (!view) return passOn(view);
    // The text element is held as an optional index into the gauge's elements.
    if (!(*view)->text) {
        return fail(message("gauge '" + printable((*view)->name) + "' has no text element"));
    }
    const records::ElementView& element = (*view)->elements[*(*view)->text];
    const auto valueOf = [&](std::uint32_t id) {
        const auto found = variables.find(id);
        return found != variables.end() ? found->second : 0.0;
    };
    // An explicit argument wins; otherwise the first source's value in `variables`, with 0.0 for
    // an unknown variable or for an element without sources.
    argument = options.argument.value_or(
        element.sources.empty() ? 0.0 : valueOf(element.sources[0].varId));
    // Each call adds one value per id of the batch, so batch.variables holds calls × ids entries,
    // one block per call in call order.
    for (const std::uint32_t id : batch.variableIds) {
        batch.variables.push_back({id, std::bit_cast<std::uint64_t>(valueOf(id))});
    }
    batch.calls.push_back({.routine = element.textCallback,
                           .element = element.address,
                           .argument = std::bit_cast<std::uint64_t>(argument),
                           .x87 = options.x87});
    return {};
}

// The service calls are recorded whether or not the checks below pass.
Result<TextCall> ModuleHost::finishTextCall(double argument, Result<TextCall> made) {
    if (!made) return passOn(made);
    TextCall& text = *made;
    text.argument = argument;
    serviceCalls_.insert(serviceCalls_.end(), text.services.begin(), text.services.end());
    const auto& bytes = text.bufferRegion;
    const auto isGuard = [](std::uint8_t b) { return b == kGuardByte; };
    // Intact only when every byte of both guard runs, before and after the buffer, still holds
    // kGuardByte.
    text.guardsIntact = std::all_of(bytes.begin(), bytes.begin() + kTextBufferGuard, isGuard) &&
                        std::all_of(bytes.end() - kTextBufferGuard, bytes.end(), isGuard);

    // Every fault of the call in one line; a write outside the buffer, which reaches the host's
    // memory, first. Alone, that write is no failure: the call's checks name it.
    std::vector<std::string> faults = conventionFaults(8, text.call);
    // A text routine returns its double in ST(0), so exactly one value must be left on the x87
    // stack.
    if (text.call.fpuDepth != 1) {
        faults.push_back("left " + std::to_string(text.call.fpuDepth) +
                         " values on the x87 stack, not its one result");
    }
    if (!faults.empty()) {
        if (!text.guardsIntact) {
            faults.insert(faults.begin(),
                          "wrote outside the host's text buffer, over the guard bytes around it");
        }
        return fail(message(faultLine(kTextCallName, faults)));
    }
    // As in callChecked, debug output is kept only for a call that passed the checks.
    for (const std::string& output : text.debugOutput)
        debugOutput_.push_back({kTextCallName, output});
    text.result = text.call.st0Value;
    text.resultRaw = text.call.st0;

    // The text runs up to the first NUL inside the buffer; without one, terminated is false and
    // the whole buffer becomes the text.
    const auto buffer = bytes.begin() + kTextBufferGuard;
    const auto end = std::find(buffer, buffer + kTextBufferCapacity, 0);
    text.terminated = end != buffer + kTextBufferCapacity;
    text.text.assign(buffer, end);
    return made;
}

namespace {

// `batch` emptied for calls that give the variables in `ids`, with the host's service results
// listed again where they have changed since it last listed them; its memory is kept.
template <class Ids>
void startBatch(TextBatch& batch, const Ids& ids,
                const std::map<std::uint32_t, std::uint32_t>& results, bool& resultsStale,
                std::size_t calls) {
    // Ids are sorted and deduplicated, so each variable appears once per call. The service results
    // are copied again only after setServiceResult marked them stale. clear() keeps the vectors'
    // capacity for the next batch.
    batch.variableIds.assign(ids.begin(), ids.end());
    std::ranges::sort(batch.variableIds);
    batch.variableIds.erase(std::ranges::unique(batch.variableIds).begin(),
                            batch.variableIds.end());
    if (resultsStale) {
        batch.serviceResults.clear();
        for (const auto& [slot, value] : results) batch.serviceResults.push_back({slot, value});
        resultsStale = false;
    }
    batch.variables.clear();
    batch.variables.reserve(calls * batch.variableIds.size());
    batch.calls.clear();
    batch.calls.reserve(calls);
}

}  // namespace

Result<TextCall> ModuleHost::callText(const TextCallOptions& options) {
    // A single call giving every variable the host holds.
    startBatch(batch_, std::views::keys(variables_), results_, batchResultsStale_, 1);
    double argument = 0;
    if (auto added = addTextCall(options, variables_, batch_, argument); !added) {
        return passOn(added);
    }
    // executeTexts appends, so made_ must be empty for front() to be this call's.
    made_.clear();
    executeTexts(batch_, made_);
    return finishTextCall(argument, std::move(made_.front()));
}

std::vector<Result<TextCall>> ModuleHost::callTexts(std::span<const TextCallInput> inputs) {
    // Every variable any call gives: each call lists them all. Most give the same ones.
    std::vector<std::uint32_t> ids;
    // A sorted union built by inserting at lower_bound, so no id appears twice.
    for (const TextCallInput& input : inputs) {
        for (const auto& [id, value] : input.variables) {
            const auto at = std::ranges::lower_bound(ids, id);
            if (at == ids.end() || *at != id) ids.insert(at, id);
        }
    }
    startBatch(batch_, ids, results_, batchResultsStale_, inputs.size());
    std::vector<double> arguments;
    std::vector<std::pair<std::size_t, Error>> refused;  // the calls that could not be made
    arguments.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        double argument = 0;
        if (auto added = addTextCall(inputs[i].options, inputs[i].variables, batch_, argument);
            !added) {
            // A refused call adds nothing to the batch, so made_ and arguments count only the
            // calls actually made.
            refused.emplace_back(i, added.error());
            continue;
        }
        arguments.push_back(argument);
    }
    // The last input's variables stay set, even when that call was refused.
    if (!inputs.empty()) variables_ = inputs.back().variables;
    made_.clear();
    // With every call refused, the engine is not asked to run anything.
    if (!arguments.empty()) executeTexts(batch_, made_);
    // In the inputs' order: each refused call's error, each made call's result.
    std::vector<Result<TextCall>> texts;
    texts.reserve(inputs.size());
    auto nextRefused = refused.begin();
    // `refused` is in ascending input order, so one pass merges them. With three inputs and the
    // second refused: input 0 takes made_[0], input 1 its error, input 2 made_[1].
    for (std::size_t i = 0, k = 0; i < inputs.size(); ++i) {
        if (nextRefused != refused.end() && nextRefused->first == i) {
            texts.emplace_back(std::unexpected(std::move(nextRefused++->second)));
        } else {
            texts.push_back(finishTextCall(arguments[k], std::move(made_[k])));
            ++k;
        }
    }
    return texts;
}

}  // namespace gaugehost::panel
