/*
 * Runs a PE module in a separate runner process instead of the emulator. load reads the image,
 * start picks candidate bases, starts the runner, has it reserve one base, places the image there
 * and sends the load request. execute and executeTexts encode a whole batch into outgoing_ and
 * limits_, and exchange sends it and turns each reply frame into one result per call. Once the
 * runner fails or the exchange breaks, ended_ is set, the process is released and every later call
 * fails with that error.
 */
#include "native/native_module.h"

#include <algorithm>

#include "common/hex.h"
#include "contract/host_memory.h"

namespace gaugehost::native {

using namespace contract;

// Copies the placed writes and page runs into the wire form, narrowing each page's access to one
// byte.
LoadRequest loadRequest(const panel::PlacedImage& placed) {
    LoadRequest load{.writes = {},
                     .pages = {},
                     .hostSlots = placed.hostSlots,
                     .threadBlock = placed.threadBlock};
    for (const panel::PlacedWrite& write : placed.writes()) {
        load.writes.push_back({write.address, {write.bytes.begin(), write.bytes.end()}});
    }
    for (const panel::PageRun& run : placed.pages) {
        load.pages.push_back({run.address, run.size, static_cast<std::uint8_t>(run.access)});
    }
    return load;
}

Result<std::unique_ptr<NativeModule>> NativeModule::load(const std::filesystem::path& path,
                                                         const panel::LoadOptions& options) {
    auto image = pe::Image::load(path);
    if (!image) return passOn(image);
    return load(std::move(*image), options);
}

// Any failed step discards the module. The entry routine runs only when callEntry is set, after
// start and startLibraries.
Result<std::unique_ptr<NativeModule>> NativeModule::load(pe::Image image,
                                                         const panel::LoadOptions& options) {
    std::unique_ptr<NativeModule> module(new NativeModule(std::move(image)));
    if (auto started = module->start(options); !started) return passOn(started);
    if (auto started = module->startLibraries(); !started) return passOn(started);
    if (options.callEntry) {
        if (auto attached = module->attachProcess(); !attached) return passOn(attached);
    }
    return module;
}

Result<void> NativeModule::start(const panel::LoadOptions& options) {
    // Where to try the image: the base asked for, placed here first so that a base the host
    // cannot use is refused as on the emulated engine; or the placement rule's bases in order.
    std::vector<std::uint32_t> bases;
    if (options.base) {
        if (auto placed = place(*options.base); !placed) return placed;
        bases.push_back(*options.base);
    } else {
        auto extent = panel::footprint(image());
        if (!extent) return passOn(extent);
        auto candidates = panel::candidateBases(image(), *extent);
        if (!candidates) return passOn(candidates);
        bases = std::move(*candidates);
    }
    auto launch = runnerLaunch(options.runner, options.engine);
    if (!launch) return fail(message(launch.error().message), launch.error().cause);
    if (auto started = startRunner(*launch, options.runner.budget); !started) return started;

    // A base the runner could reserve for the image and its libraries, then all placed there.
    auto size = panel::footprint(image());
    if (!size) return passOn(size);
    auto base =
        process_->ask<std::uint32_t>(frame(MessageKind::place, encode(PlaceRequest{*size, bases})),
                                     MessageKind::placed, decodePlaced);
    if (!base) return fail(message(base.error().message), base.error().cause);
    // With an explicit base, that base was the only candidate and was placed before the runner
    // started. Only a runner-chosen base still needs placing.
    if (!options.base) {
        if (auto placed = place(*base); !placed) return placed;
    }

    auto loaded = process_->ask<bool>(frame(MessageKind::load, encode(loadRequest(placed()))),
                                      MessageKind::loaded, decodeLoaded);
    if (!loaded) return fail(message(loaded.error().message), loaded.error().cause);
    sandboxed_ = *loaded;
    if (!placed().libraries.empty()) {
        // With libraries present, the per-call limit rises to at least runtimePerCall. For
        // example, perCall 100 ms with runtimePerCall 500 ms gives 500 ms.
        TimeBudget budget = options.runner.budget;
        budget.perCall = std::max(budget.perCall, budget.runtimePerCall);
        process_->setBudget(budget);
    }
    confinement_ = describe(process_->confinement(), sandboxed_);
    return {};
}

Result<void> NativeModule::startRunner(const Launch& launch, TimeBudget budget) {
    auto process = RunnerProcess::start(launch, budget);
    if (!process) return fail(message(process.error().message), process.error().cause);
    process_ = std::move(*process);
    engineName_ = process_->engineName();
    enginePath_ = process_->enginePath();
    label_ = launch.label;
    return {};
}

Result<std::uint32_t> NativeModule::firstServicesTable() {
    return kFirstServicesTable;
}

// A failed frame becomes its failure text, and any kind other than callDone is an error. Registers
// are turned into a result only for calls that make one. A service is named from its slot, or
// "slot N" when the slot is unknown.
Result<ModuleCallReply> NativeModule::reply(const ModuleCall& call, const FrameView& frame) {
    if (frame.kind == MessageKind::failed) {
        return fail(message(call.name + ": " + failureText(frame.fields)));
    }
    const std::string engine = call.name + ": " + label_ + ": ";
    if (frame.kind != MessageKind::callDone) {
        return fail(message(engine + "unexpected message " +
                            std::to_string(static_cast<unsigned>(frame.kind))));
    }
    auto outcome = decodeOutcome(frame.fields);
    if (!outcome) return fail(message(engine + outcome.error().message));
    ModuleCallReply reply;
    if (makesCall(call)) {
        reply.result = callResult(outcome->registers, espAtEntry(call.arguments.size()));
    }
    if (outcome->services.size() > kMaxServiceCallsPerCall) {
        return fail(message(engine + "the reply lists " + std::to_string(outcome->services.size()) +
                            " service calls, more than the " +
                            std::to_string(kMaxServiceCallsPerCall) + " a call may make"));
    }
    for (CallOutcome::Service& service : outcome->services) {
        const auto slot = serviceAt(service.slot);
        reply.services.push_back(
            {.table = service.table,
             .slot = service.slot,
             .name = slot ? slot->name : "slot " + std::to_string(service.slot),
             .arguments = std::move(service.arguments),
             .returned = service.returned,
             .during = call.name});
    }
    // The runner shares its memory with the module's code: what it says is checked.
    if (outcome->reads.size() != call.reads.size()) {
        return fail(message(engine + std::to_string(outcome->reads.size()) +
                            " memory reads answered, not " + std::to_string(call.reads.size())));
    }
    for (std::size_t i = 0; i < call.reads.size(); ++i) {
        if (outcome->reads[i].size() != call.reads[i].size) {
            return fail(message(engine + std::to_string(outcome->reads[i].size()) +
                                " bytes read at " + hex(call.reads[i].address) + ", not " +
                                std::to_string(call.reads[i].size)));
        }
    }
    reply.reads = std::move(outcome->reads);
    reply.debugOutput = std::move(outcome->debugOutput);
    return reply;
}

Result<panel::TextCall> NativeModule::textReply(const CallValues& values, const FrameView& frame) {
    const std::string name = kTextCallName;
    if (frame.kind == MessageKind::failed) {
        return fail(message(name + ": " + failureText(frame.fields)));
    }
    if (frame.kind != MessageKind::textDone) {
        return fail(message(name + ": " + label_ + ": unexpected message " +
                            std::to_string(static_cast<unsigned>(frame.kind))));
    }
    // Decodes into the member textDone_, which is reused for every text reply.
    if (auto decoded = decodeTextDone(frame.fields, textDone_); !decoded) {
        return fail(message(name + ": " + label_ + ": " + decoded.error().message));
    }
    panel::TextCall text;
    text.call = callResult(textDone_.registers, espAtEntry(2));
    std::ranges::copy(textDone_.region, text.bufferRegion.begin());
    text.services.reserve(textDone_.services.size());
    for (const RecordedService& service : textDone_.services) {
        // Trims each recorded service's arguments to its slot's argumentCount. The returned value
        // comes from the batch's own service results, not from the runner.
        const ServiceSlot slot = *serviceAt(service.slot);
        text.services.push_back({.table = kFirstServicesTable,
                                 .slot = service.slot,
                                 .name = slot.name,
                                 .arguments = {service.arguments.begin(),
                                               service.arguments.begin() + slot.argumentCount},
                                 .returned = serviceResult(values, service.slot),
                                 .during = name});
    }
    text.debugOutput = std::move(textDone_.debugOutput);
    return text;
}

template <class Reply, class MakeReply, class Name>
void NativeModule::exchange(std::size_t calls, const MakeReply& reply, const Name& name,
                            std::vector<Result<Reply>>& replies) {
    // Appends to replies, which may already hold results; made() counts only this batch's. An
    // ended runner answers every call with its stored error without being contacted, and zero
    // calls do nothing.
    const std::size_t first = replies.size();
    const auto made = [&] { return replies.size() - first; };
    replies.reserve(first + calls);
    if (ended_) {
        for (std::size_t i = 0; i < calls; ++i) replies.push_back(std::unexpected(*ended_));
        return;
    }
    if (calls == 0) return;
    bool runnerFailed = false;
    auto exchanged = process_->exchange(outgoing_, limits_, [&](const FrameView& frame) {
        replies.push_back(reply(made(), frame));
        runnerFailed = frame.kind == MessageKind::failed;  // the runner then exits
        // Returning false stops reading after a failed frame, since the runner exits then.
        return !runnerFailed;
    });
    // A broken exchange adds one more reply, for the call in progress.
    if (!exchanged) {
        replies.push_back(
            fail(message(name(made()) + ": " + label_ + ": " + exchanged.error().message),
                 exchanged.error().cause));
    }
    if (!exchanged || runnerFailed) {
        // Names the call at made() - 1, which is the call whose frame failed or whose exchange
        // broke. For example, with 5 calls and the third failing, calls 0 and 1 keep their
        // results, 2 carries its failure, and 3 and 4 get the ended error.
        ended_ = Error{message("the runner ended when " + name(made() - 1) +
                               " failed; load the module again")};
    }
    if (ended_) {
        process_.reset();
        while (made() < calls) replies.push_back(std::unexpected(*ended_));
    }
}

std::vector<Result<ModuleCallReply>> NativeModule::execute(std::span<const ModuleCall> calls) {
    // Rebuilds the outgoing buffer with one call frame per call and that call's reply size limit.
    outgoing_.clear();
    limits_.clear();
    for (const ModuleCall& call : calls) {
        appendFrame(outgoing_, MessageKind::call, encode(call));
        limits_.push_back(replyLimit(call));
    }
    std::vector<Result<ModuleCallReply>> replies;
    exchange<ModuleCallReply>(
        calls.size(), [&](std::size_t i, const FrameView& frame) { return reply(calls[i], frame); },
        [&](std::size_t i) { return calls[i].name; }, replies);
    return replies;
}

void NativeModule::executeTexts(const TextBatch& batch,
                                std::vector<Result<panel::TextCall>>& texts) {
    outgoing_.clear();
    // The setup frame goes first, followed by one text call frame per call. limits_ holds one
    // reply limit per call, and room for every frame is reserved up front.
    limits_.assign(batch.calls.size(), replyLimit(MessageKind::textDone));
    appendFrame(outgoing_, MessageKind::textSetup,
                encode(TextSetup{batch.variableIds, batch.serviceResults}));
    outgoing_.reserve(outgoing_.size() +
                      batch.calls.size() * (4 + textCallFrameLength(batch.variableIds.size())));
    for (std::size_t i = 0; i < batch.calls.size(); ++i) {
        appendTextCall(outgoing_, batch.calls[i], batch.values(i).variables);
    }
    exchange<panel::TextCall>(
        batch.calls.size(),
        [&](std::size_t i, const FrameView& frame) { return textReply(batch.values(i), frame); },
        [](std::size_t) { return std::string(kTextCallName); }, texts);
}

}  // namespace gaugehost::native
