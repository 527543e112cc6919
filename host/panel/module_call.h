#pragma once
// One call of a module routine as the host makes it, described so that either engine can make
// it: what the host writes first, whose text sources it brings up to date, the call itself
// under the caller's x87 settings, and what it reads back afterwards.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "machine/call.h"
#include "panel/panel_services.h"

namespace gaugehost::panel {

struct MemoryBytes {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct MemoryRange {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

struct ModuleCall {
    std::string name;  // for messages and the services' `during`, e.g. "text routine"
    std::uint32_t routine = 0;
    std::vector<std::uint32_t> arguments;
    std::uint32_t argumentBytes = 0;  // what the routine must remove (stdcall)
    std::uint16_t fpuControlWord = machine::kDefaultFpuControlWord;
    std::uint16_t fpuStatusWord = 0;
    std::vector<MemoryBytes> writes;     // before the call, in order
    std::uint32_t refreshSourcesOf = 0;  // a text element, or 0
    std::vector<MemoryRange> reads;      // after the call
    // The host's variables during the call, as the bit patterns of their values: a double
    // copied through an x87 register would come out quiet if it was a signalling NaN.
    std::map<std::uint32_t, std::uint64_t> variables;
    std::map<std::uint32_t, std::uint32_t> serviceResults;  // what a service returns, by slot
};

// A ModuleCall without a routine only writes and reads.
inline bool makesCall(const ModuleCall& call) {
    return call.routine != 0;
}

// The bit pattern of a variable during the call; unknown variables read 0.0.
inline std::uint64_t variableBits(const ModuleCall& call, std::uint32_t id) {
    const auto found = call.variables.find(id);
    return found != call.variables.end() ? found->second : 0;
}

// What a service slot returns during the call: 0 unless the host set it.
inline std::uint32_t serviceResult(const ModuleCall& call, std::uint32_t slot) {
    const auto found = call.serviceResults.find(slot);
    return found != call.serviceResults.end() ? found->second : 0;
}

struct ModuleCallReply {
    machine::CallResult result;
    std::vector<ServiceCall> services;  // in the order made
    std::vector<std::vector<std::uint8_t>> reads;
};

}  // namespace gaugehost::panel
