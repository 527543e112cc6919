#pragma once
// The runner's way into module code and the module's way back into the host: a call made with
// the caller's x87 state and the entry registers every engine uses, on a stack of its own; and
// the stubs behind the services table and wsprintfA, which save everything of the module's but
// EAX while the host serves them on its own stack.

#include <cstddef>
#include <cstdint>

#include "contract/registers.h"

// The call in progress, which the assembly reads and fills.
struct ModuleCallFrame {
    std::uint32_t routine;
    std::uint32_t espAtEntry;      // the return address, the arguments above it
    std::uint8_t environment[28];  // loaded with fldenv before the call
    // After the call: the general registers as the return path stored them, then the x87's
    // from fpuState.
    gaugehost::contract::CallRegisters registers;
    std::uint8_t fpuState[108];  // fnsave after the call
};

inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kCanarySize = kPageSize;
inline constexpr std::size_t kHostStackSize = 256 * 1024;

// The runner's state that a call changes, and the stack its services run on, fenced by canaries:
// whole pages made read-only once the runner starts (fenceRunnerState), so that a module that
// writes over one is stopped at that write and named. The call state starts a page in.
struct alignas(kPageSize) RunnerState {
    std::uint8_t canaryBefore[kCanarySize];
    ModuleCallFrame frame;
    std::uint32_t runnerStackPointer;
    std::uint32_t moduleStackPointer;
    std::uint32_t serviceReturnAddress;
    std::uint32_t servicePopBytes;
    alignas(kPageSize) std::uint8_t canaryBetween[kCanarySize];
    alignas(kPageSize) std::uint8_t hostStack[kHostStackSize];
    std::uint8_t canaryAfter[kCanarySize];
};
static_assert(offsetof(RunnerState, frame) == kCanarySize);
static_assert(offsetof(RunnerState, canaryAfter) % kPageSize == 0);

extern "C" {
extern RunnerState runnerState;
// Where the routine returns to: its address goes at espAtEntry.
void moduleReturn();
// Stub i serves slot i of the services table; each is kServiceStubSize bytes long.
extern const char serviceStubs[];
void wsprintfStub();
void debugOutputStub();
void stopStub();
void protectStub();

// Called by a stub on the host's stack: `id` is the slot, or one of the ids below; `arguments`
// point at the module's first argument. Sets runnerState.servicePopBytes to what the stub
// removes.
std::uint32_t serveModule(std::int32_t id, const std::uint32_t* arguments);
}

inline constexpr std::uint32_t kServiceStubSize = 16;
inline constexpr std::int32_t kWsprintfId = -1;
inline constexpr std::int32_t kDebugOutputId = -2;  // HostOutput, for our system libraries
inline constexpr std::int32_t kStopId = -3;         // HostStop
inline constexpr std::int32_t kProtectId = -4;      // HostProtect

// Calls `routine` with ESP at `espAtEntry`, where its return address and arguments are, under
// the caller's x87 state; what it left in the registers.
gaugehost::contract::CallRegisters callModule(std::uint32_t routine, std::uint32_t espAtEntry,
                                              gaugehost::contract::CallerX87 x87);
// Makes the canaries read-only; false if the system refuses.
bool fenceRunnerState();
// Whether `address` lies in a canary.
bool inCanary(std::uintptr_t address);
