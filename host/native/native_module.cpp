#include "native/native_module.h"

#include "common/hex.h"
#include "machine/layout.h"

namespace gaugehost::native {

Result<std::unique_ptr<NativeModule>> NativeModule::load(const std::filesystem::path& path,
                                                         const NativeLoadOptions& options) {
    auto image = pe::Image::load(path);
    if (!image) return passOn(image);
    return load(std::move(*image), options);
}

Result<std::unique_ptr<NativeModule>> NativeModule::load(pe::Image image,
                                                         const NativeLoadOptions& options) {
    std::unique_ptr<NativeModule> module(new NativeModule(std::move(image)));
    if (auto started = module->start(options); !started) return passOn(started);
    if (options.callEntry) {
        if (auto attached = module->attachProcess(); !attached) return passOn(attached);
    }
    return module;
}

Result<void> NativeModule::start(const NativeLoadOptions& options) {
    // Where to try the image: the base asked for, placed here first so that a base the host
    // cannot use is refused as on the emulated engine; or the placement rule's bases in order.
    std::vector<std::uint32_t> bases;
    if (options.base) {
        if (auto placed = place(*options.base); !placed) return placed;
        bases.push_back(*options.base);
    } else {
        auto candidates = panel::candidateBases(image());
        if (!candidates) return passOn(candidates);
        bases = std::move(*candidates);
    }
    auto process = RunnerProcess::start(options.runner);
    if (!process) return fail(message(process.error().message));
    process_ = std::move(*process);
    engineName_ = process_->engineName();

    // A base the runner could reserve, then the image placed there.
    const std::uint32_t size = image().optionalHeader().sizeOfImage;
    auto base =
        process_->ask<std::uint32_t>(frame(MessageKind::place, encode(PlaceRequest{size, bases})),
                                     MessageKind::placed, decodePlaced);
    if (!base) return fail(message(base.error().message));
    if (!options.base) {
        if (auto placed = place(*base); !placed) return placed;
    }

    LoadRequest load{.base = *base,
                     .image = placed().bytes,
                     .pages = {},
                     .wsprintfSlots = placed().wsprintfSlots};
    for (const panel::PageRun& run : placed().pages) {
        load.pages.push_back({run.address, run.size, static_cast<std::uint8_t>(run.access)});
    }
    auto loaded = process_->ask<bool>(frame(MessageKind::load, encode(load)), MessageKind::loaded,
                                      decodeLoaded);
    if (!loaded) return fail(message(loaded.error().message));
    sandboxed_ = *loaded;
    return {};
}

Result<std::uint32_t> NativeModule::firstServicesTable() {
    return panel::kFirstServicesTable;
}

Result<panel::ModuleCallReply> NativeModule::reply(const panel::ModuleCall& call,
                                                   const Frame& frame) {
    if (frame.kind == MessageKind::failed) {
        return fail(message(call.name + ": " + failureText(frame.fields)));
    }
    if (frame.kind != MessageKind::callDone) {
        return fail(message("native engine: unexpected message " +
                            std::to_string(static_cast<unsigned>(frame.kind))));
    }
    auto outcome = decodeOutcome(frame.fields);
    if (!outcome) return fail(message("native engine: " + outcome.error().message));
    panel::ModuleCallReply reply;
    machine::CallResult& result = reply.result;
    if (panel::makesCall(call)) {
        result.eax = outcome->eax;
        result.edx = outcome->edx;
        result.ebx = outcome->ebx;
        result.esi = outcome->esi;
        result.edi = outcome->edi;
        result.ebp = outcome->ebp;
        result.st0 = machine::Float80::fromBytes(outcome->st0);
        result.fpuControl = outcome->fpuControl;
        result.fpuStatus = outcome->fpuStatus;
        result.fpuTag = outcome->fpuTag;
        result.espAfter = outcome->espAfter;
        machine::deriveFromRegisters(result, machine::espAtEntry(call.arguments.size()));
    }
    for (CallOutcome::Service& service : outcome->services) {
        const auto slot = panel::serviceAt(service.slot);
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
        return fail(message("native engine: " + std::to_string(outcome->reads.size()) +
                            " memory reads answered, not " + std::to_string(call.reads.size())));
    }
    for (std::size_t i = 0; i < call.reads.size(); ++i) {
        if (outcome->reads[i].size() != call.reads[i].size) {
            return fail(message("native engine: " + std::to_string(outcome->reads[i].size()) +
                                " bytes read at " + hex(call.reads[i].address) + ", not " +
                                std::to_string(call.reads[i].size)));
        }
    }
    reply.reads = std::move(outcome->reads);
    return reply;
}

std::vector<Result<panel::ModuleCallReply>> NativeModule::execute(
    std::span<const panel::ModuleCall> calls) {
    std::vector<Result<panel::ModuleCallReply>> replies;
    replies.reserve(calls.size());
    if (ended_) {
        for (std::size_t i = 0; i < calls.size(); ++i) replies.push_back(std::unexpected(*ended_));
        return replies;
    }
    if (calls.empty()) return replies;
    std::vector<std::uint8_t> outgoing;
    for (const panel::ModuleCall& call : calls) {
        const auto bytes = frame(MessageKind::call, encode(call));
        outgoing.insert(outgoing.end(), bytes.begin(), bytes.end());
    }
    bool runnerFailed = false;
    auto exchanged = process_->exchange(outgoing, [&](Frame& frame) {
        replies.push_back(reply(calls[replies.size()], frame));
        runnerFailed = frame.kind == MessageKind::failed;  // the runner then exits
        return !runnerFailed && replies.size() < calls.size();
    });
    if (!exchanged) {
        replies.push_back(std::unexpected(
            Error{message(calls[replies.size()].name + ": " + exchanged.error().message),
                  exchanged.error().cause}));
    }
    if (!exchanged || runnerFailed) {
        ended_ = Error{message("the runner ended when " + calls[replies.size() - 1].name +
                               " failed; load the module again")};
    }
    if (ended_) {
        process_.reset();
        while (replies.size() < calls.size()) replies.push_back(std::unexpected(*ended_));
    }
    return replies;
}

}  // namespace gaugehost::native
