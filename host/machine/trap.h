#pragma once
// Traps: native handlers standing in for routines the emulated code imports.

#include <cstdint>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace gaugehost::machine {

class Machine;

// Who removes the arguments: the routine (stdcall) or its caller (cdecl).
enum class Convention { stdcall, cdecl };

// What a handler sees: the stack at the moment the emulated code entered the trap.
class TrapContext {
  public:
    TrapContext(Machine& machine, std::string_view trapName, std::string_view routineName,
                std::uint32_t esp)
        : machine_(machine), trapName_(trapName), routineName_(routineName), esp_(esp) {}

    // The 32-bit word at ESP+4+4*index: argument `index` as the caller pushed it.
    Result<std::uint32_t> argument(std::uint32_t index) const;
    Result<std::uint32_t> returnAddress() const;
    std::uint32_t stackPointer() const { return esp_; }

    Machine& machine() const { return machine_; }
    std::string_view trapName() const { return trapName_; }
    std::string_view routineName() const { return routineName_; }  // the call in progress

  private:
    Machine& machine_;
    std::string_view trapName_;
    std::string_view routineName_;
    std::uint32_t esp_;
};

// Returns EAX; an error stops the call, which then fails with it.
using TrapHandler = std::function<Result<std::uint32_t>(TrapContext&)>;

}  // namespace gaugehost::machine
