#pragma once
// The panel services a module may call, as the host offers them: slot numbers, names and
// argument counts, and the record of each call the module made.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gaugehost::contract {

// What a service does to the module's memory besides recording the call (service_effects.h).
enum class ServiceEffect {
    none,
    leaveImageInfo,  // a root bitmap's imageInfo gets a record of the host's
    writeVariable,   // the binding's value gets the variable its varId names
};

struct ServiceSlot {
    std::uint32_t slot;
    const char* name;
    std::uint32_t argumentCount;  // 32-bit words; the service removes them (stdcall)
    ServiceEffect effect;
};

inline constexpr std::uint32_t kElementsQuery = 24;
inline constexpr std::uint32_t kElementsInstall = 25;
inline constexpr std::uint32_t kElementsInitialize = 26;
inline constexpr std::uint32_t kElementsUpdate = 27;
inline constexpr std::uint32_t kElementsGenerate = 28;
inline constexpr std::uint32_t kElementsDraw = 29;
inline constexpr std::uint32_t kElementsRelease = 31;
inline constexpr std::uint32_t kMouseAreasInstall = 32;
inline constexpr std::uint32_t kMouseAreasRegister = 33;
inline constexpr std::uint32_t kMouseAreasUnregister = 34;
inline constexpr std::uint32_t kVariableLookup = 40;

inline constexpr ServiceSlot kServiceSlots[] = {
    {kElementsQuery, "elementsQuery", 1, ServiceEffect::none},
    {kElementsInstall, "elementsInstall", 2, ServiceEffect::leaveImageInfo},
    {kElementsInitialize, "elementsInitialize", 1, ServiceEffect::none},
    {kElementsUpdate, "elementsUpdate", 1, ServiceEffect::none},
    {kElementsGenerate, "elementsGenerate", 2, ServiceEffect::none},
    {kElementsDraw, "elementsDraw", 1, ServiceEffect::none},
    {kElementsRelease, "elementsRelease", 1, ServiceEffect::none},
    {kMouseAreasInstall, "mouseAreasInstall", 3, ServiceEffect::none},
    {kMouseAreasRegister, "mouseAreasRegister", 2, ServiceEffect::none},
    {kMouseAreasUnregister, "mouseAreasUnregister", 2, ServiceEffect::none},
    {kVariableLookup, "variableLookup", 1, ServiceEffect::writeVariable},
};

// Every table has this many slots; those not listed above are traps that fail the call.
inline constexpr std::uint32_t kServiceTableSlots = 64;

// The most argument words any service takes.
inline constexpr std::uint32_t kMaxServiceArguments =
    std::ranges::max(kServiceSlots, {}, &ServiceSlot::argumentCount).argumentCount;

// The most service calls one call of a module routine may make, on either engine; the next one
// fails the call. What a call records, and the native engine's reply, stay bounded by it.
inline constexpr std::uint32_t kMaxServiceCallsPerCall = 256;

// Why the call that made one service call too many fails, without the routine's name.
std::string tooManyServiceCalls();

// The service offered at `slot`, if any.
constexpr std::optional<ServiceSlot> serviceAt(std::uint32_t slot) {
    for (const ServiceSlot& service : kServiceSlots) {
        if (service.slot == slot) return service;
    }
    return std::nullopt;
}

// One call of a service by the module, in the order made.
struct ServiceCall {
    std::uint32_t table;  // address of the services table the module called through
    std::uint32_t slot;
    std::string name;
    std::vector<std::uint32_t> arguments;
    std::uint32_t returned;  // EAX handed back to the module
    std::string during;      // the host's call in progress, e.g. "gaugeInstall"
};

// "elementsInstall(0x10002040, 0x00000000) -> 0x00000000"
std::string describe(const ServiceCall& call);

}  // namespace gaugehost::contract
