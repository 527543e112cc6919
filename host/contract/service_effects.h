#pragma once
// What the host does to a module's memory, on either engine: the effects of the services that
// have one, and the text element's sources brought up to date before a text call, from the
// variables of the call in progress. Values travel as their 64-bit patterns, never through an
// x87 register, which would quiet a signalling NaN.
//
// Memory: readU32(address) -> Result<uint32_t>, writeU32(address, value) -> Result<void>,
//         writeU64(address, bits) -> Result<void>, write(address, span of bytes) -> Result<void>.

#include <cstdint>
#include <span>

#include "common/result.h"
#include "contract/host_memory.h"
#include "contract/module_call.h"
#include "contract/panel_services.h"
#include "records/record_layout.h"

namespace gaugehost::contract {

// The fields of the module's records that the host reads and fills.
namespace layout = records::layout;

// What the services remember between calls.
struct ServiceState {
    unsigned installs = 0;
};

// Does what the slot table says the service does; `arguments` hold its argumentCount words.
template <class Memory>
Result<void> applyServiceEffect(const ServiceSlot& service,
                                std::span<const std::uint32_t> arguments, Memory& memory,
                                const CallValues& values, ServiceState& state) {
    switch (service.effect) {
        case ServiceEffect::none:
            return {};
        case ServiceEffect::leaveImageInfo: {
            const std::uint32_t root = arguments[0];
            auto kind = memory.readU32(root + layout::kElementKind);
            if (!kind) return passOn(kind);
            if (*kind != layout::kBitmapKind) return {};
            return memory.writeU32(root + layout::kBitmapImageInfo,
                                   kImageInfoRecords[state.installs++ % 2]);
        }
        case ServiceEffect::writeVariable: {
            const std::uint32_t binding = arguments[0];
            auto varId = memory.readU32(binding + layout::kBindingVarId);
            if (!varId) return passOn(varId);
            return memory.writeU64(binding + layout::kBindingValue, variableBits(values, *varId));
        }
    }
    return {};
}

// Each source of the text element that names a variable gets that variable's value.
template <class Memory>
Result<void> refreshTextSources(std::uint32_t element, Memory& memory, const CallValues& values) {
    for (std::uint32_t i = 0; i < layout::kTextSourceCount; ++i) {
        const std::uint32_t binding = element + layout::kTextSources + i * layout::kBindingSize;
        auto varId = memory.readU32(binding + layout::kBindingVarId);
        if (!varId) return passOn(varId);
        if (*varId == 0) continue;
        if (auto written =
                memory.writeU64(binding + layout::kBindingValue, variableBits(values, *varId));
            !written) {
            return written;
        }
    }
    return {};
}

// The host's part of a text call before the routine runs: its buffer filled between the guards,
// stored into the element, and the element's sources brought up to date.
template <class Memory>
Result<void> prepareTextCall(std::uint32_t element, Memory& memory, const CallValues& values) {
    if (auto filled = memory.write(kTextBufferRegion, kTextBufferFill); !filled) return filled;
    if (auto stored = memory.writeU32(element + layout::kTextBufferField, kTextBufferAddress);
        !stored) {
        return stored;
    }
    return refreshTextSources(element, memory, values);
}

}  // namespace gaugehost::contract
