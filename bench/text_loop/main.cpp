// gauge_text_loop: the native engine's ceiling for the bench. A static i386 program that loads a
// module as the runner does (placed by the host, linked to the host's own wsprintfA, confined
// alike) and then calls its text routine in a loop of its own: a plain stdcall call of the
// routine, services that are plain stdcall functions, no frame, canary or reply per call.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "common/little_endian.h"
#include "contract/host_memory.h"
#include "contract/service_effects.h"
#include "contract/wsprintf.h"
#include "hello.h"
#include "image_mapping.h"
#include "loop_protocol.h"
#include "process_memory.h"
#include "sandbox.h"

namespace {

using namespace gaugehost;
using contract::MessageKind;

// What the last text setup gave.
std::vector<contract::VariableBits> variables;
std::vector<contract::ServiceResult> serviceResults;
contract::ServiceState serviceState;

contract::CallValues values() {
    return {variables, serviceResults};
}

// USER32's wsprintfA, cdecl, formatted by the host's own code.
extern "C" int loopWsprintfA(char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    auto text = contract::formatWsprintfA(
        std::string_view(format, strnlen(format, contract::kWsprintfBufferSize)),
        [&]() -> Result<std::uint32_t> { return va_arg(arguments, std::uint32_t); },
        [](std::uint32_t address, std::size_t maxLength) -> Result<std::string> {
            const auto* text = static_cast<const char*>(at(address));
            return std::string(text, strnlen(text, maxLength));
        });
    va_end(arguments);
    if (!text) failAndExit(text.error().message);
    std::memcpy(buffer, text->c_str(), text->size() + 1);
    return static_cast<int>(text->size());
}

// A service as a plain stdcall function of its arguments.
template <std::uint32_t Slot, class... Words>
__attribute__((stdcall)) std::uint32_t serve(Words... words) {
    constexpr contract::ServiceSlot service = *contract::serviceAt(Slot);
    const std::uint32_t arguments[] = {words..., 0};
    ProcessMemory memory;
    (void)contract::applyServiceEffect(service, std::span(arguments, sizeof...(Words)), memory,
                                       values(), serviceState);
    return contract::serviceResult(values(), Slot);
}

template <std::size_t>
using Word = std::uint32_t;

template <std::uint32_t Slot, std::size_t... I>
std::uint32_t stubWith(std::index_sequence<I...>) {
    return addressOf(reinterpret_cast<const void*>(&serve<Slot, Word<I>...>));
}

template <std::uint32_t Slot>
void refuse() {
    failAndExit("called panel service slot " + std::to_string(Slot) +
                ", a slot that no module may call");
}

template <std::size_t... Slots>
void fillServices(std::index_sequence<Slots...>) {
    const std::uint32_t stubs[] = {[] {
        constexpr auto service = contract::serviceAt(Slots);
        if constexpr (service.has_value()) {
            return stubWith<Slots>(std::make_index_sequence<service->argumentCount>());
        } else {
            return addressOf(reinterpret_cast<const void*>(&refuse<Slots>));
        }
    }()...};
    fillServicesTable(stubs);
}

// The routine called as a stdcall caller calls it, the argument's words pushed as they are; its
// result stored as a double.
std::uint64_t callText(std::uint32_t routine, std::uint64_t argument) {
    std::uint64_t result;
    asm volatile(
        "pushl %[high]\n\t"
        "pushl %[low]\n\t"
        "call *%[routine]\n\t"
        "fstpl %[result]"
        : [result] "=m"(result)
        : [routine] "r"(routine), [low] "r"(static_cast<std::uint32_t>(argument)),
          [high] "r"(static_cast<std::uint32_t>(argument >> 32))
        : "eax", "ecx", "edx", "memory", "cc");
    return result;
}

void loop(const contract::FrameView& frame) {
    if (frame.fields.size() < 8) failAndExit("text loop: loop request cut short");
    const std::uint32_t count = le32(frame.fields, 0);
    const std::uint32_t servicesEntry = le32(frame.fields, 4);
    contract::TextCallSpec call;
    if (auto decoded = contract::decodeTextCall(frame.fields.subspan(8), call, variables);
        !decoded) {
        failAndExit("text loop: " + decoded.error().message);
    }
    ProcessMemory memory;
    memory.writeU32(servicesEntry, contract::kFirstServicesTable);
    (void)contract::prepareTextCall(call.element, memory, values());
    asm volatile("fldcw %0" : : "m"(call.x87.controlWord));
    std::uint64_t bits = 0;
    for (std::uint32_t i = 0; i < count; ++i) bits = callText(call.routine, call.argument);
    const auto* text = static_cast<const char*>(at(contract::kTextBufferAddress));
    writeFrame(bench::kLooped,
               bench::encode(bench::Looped{
                   std::string(text, strnlen(text, contract::kTextBufferCapacity)), bits}));
}

}  // namespace

int main() {
    reserveHeap();
    if (!installFaultHandlers()) failAndExit("text loop: cannot install its fault handlers");
    mapHostRecords();
    fillServices(std::make_index_sequence<contract::kServiceTableSlots>());
    sayHello();
    contract::FrameView frame;
    while (nextFrame(frame)) {
        if (frame.kind == MessageKind::place) {
            placeImage(frame);
        } else if (frame.kind == MessageKind::load) {
            // The bench loads our own modules, which import wsprintfA alone.
            mapImage(frame, {addressOf(reinterpret_cast<const void*>(&loopWsprintfA)), 0, 0, 0});
            writeFrame(MessageKind::loaded, contract::encodeLoaded(enterSandbox()));
        } else if (frame.kind == MessageKind::textSetup) {
            auto setup = contract::decodeTextSetup(frame.fields);
            if (!setup) failAndExit("text loop: " + setup.error().message);
            variables.clear();
            for (const std::uint32_t id : setup->variableIds) variables.push_back({id, 0});
            serviceResults = std::move(setup->serviceResults);
        } else if (frame.kind == bench::kLoop) {
            loop(frame);
        } else {
            failAndExit("text loop: unexpected message " +
                        std::to_string(static_cast<unsigned>(frame.kind)));
        }
    }
    writeReplies();
    exitRunner(0);
}
