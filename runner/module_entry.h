#pragma once
// The runner's way into module code and the module's way back into the host: a call made with
// the caller's x87 settings and the entry registers every engine uses, on a stack of its own;
// and the stubs behind the services table and wsprintfA, which save everything of the module's
// but EAX while the host serves them on its own stack.

#include <cstddef>
#include <cstdint>

// Shared with the assembly by these offsets.
struct ModuleCallFrame {
    std::uint32_t routine;         // 0
    std::uint32_t espAtEntry;      // 4: the return address, the arguments above it
    std::uint8_t environment[28];  // 8: loaded with fldenv before the call
    std::uint32_t eax, edx, ebx, esi, edi, ebp, espAfter;  // 36..60: after the call
    std::uint8_t fpuState[108];                            // 64: fnsave after the call
};
static_assert(offsetof(ModuleCallFrame, environment) == 8);
static_assert(offsetof(ModuleCallFrame, eax) == 36);
static_assert(offsetof(ModuleCallFrame, espAfter) == 60);
static_assert(offsetof(ModuleCallFrame, fpuState) == 64);

inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kCanarySize = kPageSize;
inline constexpr std::size_t kHostStackSize = 256 * 1024;

// The runner's state that a call changes, and the stack its services run on, fenced by canaries:
// whole pages made read-only once the runner starts (fenceRunnerState), so that a module that
// writes over one is stopped at that write and named. The assembly reaches the fields by these
// offsets.
struct alignas(kPageSize) RunnerState {
    std::uint8_t canaryBefore[kCanarySize];
    ModuleCallFrame frame;               // 4096
    std::uint32_t runnerStackPointer;    // 4268
    std::uint32_t moduleStackPointer;    // 4272
    std::uint32_t serviceReturnAddress;  // 4276
    std::uint32_t servicePopBytes;       // 4280
    alignas(kPageSize) std::uint8_t canaryBetween[kCanarySize];
    alignas(kPageSize) std::uint8_t hostStack[kHostStackSize];
    std::uint8_t canaryAfter[kCanarySize];
};
static_assert(offsetof(RunnerState, frame) == 4096);
static_assert(offsetof(RunnerState, runnerStackPointer) == 4268);
static_assert(offsetof(RunnerState, servicePopBytes) == 4280);
static_assert(offsetof(RunnerState, hostStack) + kHostStackSize == 274432);  // its top
static_assert(offsetof(RunnerState, canaryAfter) % kPageSize == 0);

extern "C" {
extern RunnerState runnerState;
// Where the routine returns to: its address goes at espAtEntry.
void moduleReturn();
// Stub i serves slot i of the services table; each is 16 bytes long.
extern const char serviceStubs[];
void wsprintfStub();

// Called by a stub on the host's stack: `id` is the slot, or -1 for wsprintfA; `arguments`
// point at the module's first argument. Sets runnerState.servicePopBytes to what the stub
// removes.
std::uint32_t serveModule(std::int32_t id, const std::uint32_t* arguments);
}

inline constexpr std::uint32_t kServiceStubSize = 16;
inline constexpr std::int32_t kWsprintfId = -1;

// Runs runnerState.frame.routine; fills the frame's results.
void enterModule();
// Makes the canaries read-only; false if the system refuses.
bool fenceRunnerState();
// Whether `address` lies in a canary.
bool inCanary(std::uintptr_t address);
