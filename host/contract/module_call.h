#pragma once
// One call of a module routine as the host makes it, described so that either engine can make
// it: what the host writes first, whose text sources it brings up to date, the call itself
// under the caller's x87 settings, and what it reads back afterwards; and text calls, which
// every engine makes the one way, described by what differs between them.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "contract/panel_services.h"
#include "contract/registers.h"

namespace gaugehost::contract {

struct MemoryBytes {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct MemoryRange {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

// A host variable during a call, by number, as the bit pattern of its value: a double copied
// through an x87 register would come out quiet if it was a signalling NaN.
struct VariableBits {
    std::uint32_t id = 0;
    std::uint64_t bits = 0;
};

// What a service slot returns during a call.
struct ServiceResult {
    std::uint32_t slot = 0;
    std::uint32_t value = 0;
};

// What the host's services answer during a call: its variables and what each service slot
// returns, each sorted by number. A variable not listed reads 0.0; a slot not listed returns 0.
struct CallValues {
    std::span<const VariableBits> variables;
    std::span<const ServiceResult> serviceResults;
};

inline std::uint64_t variableBits(const CallValues& values, std::uint32_t id) {
    const auto found = std::ranges::lower_bound(values.variables, id, {}, &VariableBits::id);
    return found != values.variables.end() && found->id == id ? found->bits : 0;
}

inline std::uint32_t serviceResult(const CallValues& values, std::uint32_t slot) {
    const auto found =
        std::ranges::lower_bound(values.serviceResults, slot, {}, &ServiceResult::slot);
    return found != values.serviceResults.end() && found->slot == slot ? found->value : 0;
}

struct ModuleCall {
    std::string name;  // for messages and the services' `during`, e.g. "gaugeInstall"
    std::uint32_t routine = 0;
    std::vector<std::uint32_t> arguments;
    std::uint32_t argumentBytes = 0;  // what the routine must remove (stdcall)
    CallerX87 x87{};
    std::vector<MemoryBytes> writes;            // before the call, in order
    std::uint32_t refreshSourcesOf = 0;         // a text element, or 0
    std::vector<MemoryRange> reads;             // after the call
    std::vector<VariableBits> variables;        // sorted by id
    std::vector<ServiceResult> serviceResults;  // sorted by slot

    CallValues values() const { return {variables, serviceResults}; }
};

// A ModuleCall without a routine only writes and reads.
inline bool makesCall(const ModuleCall& call) {
    return call.routine != 0;
}

struct ModuleCallReply {
    CallResult result;
    std::vector<ServiceCall> services;  // in the order made
    std::vector<std::vector<std::uint8_t>> reads;
    std::vector<std::string> debugOutput;  // what the call wrote as debug output, in order
};

// What messages and the services' `during` call a text call.
inline constexpr const char* kTextCallName = "text routine";

// One call of a text routine. Every text call is made alike, on either engine: the host's text
// buffer is filled between its guards and stored into the element, the element's sources get
// their variables' values, the routine is called with the argument (two stack words) under the
// caller's x87 words, and the buffer and its guards are read back.
struct TextCallSpec {
    std::uint32_t routine = 0;
    std::uint32_t element = 0;   // the text element
    std::uint64_t argument = 0;  // the bits of the double
    CallerX87 x87{};
};

// Text calls made in order, each with the host's variables of its own moment: every call lists
// the same variables, so that each call's are a fixed-size run of `variables`.
struct TextBatch {
    std::vector<std::uint32_t> variableIds;  // sorted
    std::vector<VariableBits> variables;     // variableIds.size() for each call, in call order
    std::vector<ServiceResult> serviceResults;
    std::vector<TextCallSpec> calls;

    CallValues values(std::size_t call) const {
        return {std::span(variables).subspan(call * variableIds.size(), variableIds.size()),
                serviceResults};
    }
};

}  // namespace gaugehost::contract
