#include "module_entry.h"

#ifdef _WIN32
#include <windows.h>

#include "windows/module_exceptions.h"
#else
#include <sys/mman.h>
#endif

#include <cstring>

#include "common/little_endian.h"
#include "contract/host_memory.h"

using namespace gaugehost;
using namespace gaugehost::contract;

extern "C" {
__attribute__((used)) RunnerState runnerState;
}

bool fenceRunnerState() {
    for (std::uint8_t* canary :
         {runnerState.canaryBefore, runnerState.canaryBetween, runnerState.canaryAfter}) {
#ifdef _WIN32
        DWORD before = 0;
        if (!VirtualProtect(canary, kCanarySize, PAGE_READONLY, &before)) return false;
#else
        if (mprotect(canary, kCanarySize, PROT_READ) != 0) return false;
#endif
    }
    return true;
}

// The assembly's names for C symbols, and the section of the stubs: ELF names them as C does;
// 32-bit Windows' COFF puts an underscore before each C name, knows no section types and no
// section stack (the compiler puts code in .text there).
#ifdef _WIN32
#define ASM_NAME(name) "_" #name
#define STUB_SECTION ".section .text$serviceStubs, \"xr\"\n\t"
#define END_STUB_SECTION ".text"
#else
#define ASM_NAME(name) #name
#define STUB_SECTION ".pushsection .text.serviceStubs, \"ax\", @progbits\n\t"
#define END_STUB_SECTION ".popsection"
#endif

bool inCanary(std::uintptr_t address) {
    for (const std::uint8_t* canary :
         {runnerState.canaryBefore, runnerState.canaryBetween, runnerState.canaryAfter}) {
        const auto begin = reinterpret_cast<std::uintptr_t>(canary);
        if (address - begin < kCanarySize) return true;
    }
    return false;
}

// The stubs, laid out in .text by this function's assembly, which never runs as a function: one
// for each slot of a services table, then wsprintfA's and our libraries' two host services'. Each
// pushes its slot number (a 32-bit immediate, so that every stub has the same size), then the
// common part switches to the host's stack, saves ECX, EDX and the x87 environment (control and
// status words, tags; the runner's code, built for the general registers only, leaves the x87
// registers alone), serves, restores, and returns to the module removing what the service's
// convention says.
__attribute__((used, noinline, noclone)) static void serviceStubsLayout() {
    asm volatile(
        STUB_SECTION
        ".balign 16\n\t"
        ".globl " ASM_NAME(serviceStubs) "\n" ASM_NAME(serviceStubs) ":\n\t"
        ".set slot, 0\n\t"
        ".rept %c[slots]\n\t"
        ".balign %c[stubSize]\n\t"
        ".byte 0x68\n\t"
        ".long slot\n\t"
        ".byte 0xE9\n\t"
        ".long serviceCommon - (. + 4)\n\t"
        ".set slot, slot + 1\n\t"
        ".endr\n\t"
        ".balign %c[stubSize]\n\t"
        ".globl " ASM_NAME(wsprintfStub) "\n" ASM_NAME(wsprintfStub) ":\n\t"
        ".byte 0x68\n\t"
        ".long %c[wsprintfId]\n\t"
        ".byte 0xE9\n\t"
        ".long serviceCommon - (. + 4)\n\t"
        ".balign %c[stubSize]\n\t"
        ".globl " ASM_NAME(debugOutputStub) "\n" ASM_NAME(debugOutputStub) ":\n\t"
        ".byte 0x68\n\t"
        ".long %c[debugOutputId]\n\t"
        ".byte 0xE9\n\t"
        ".long serviceCommon - (. + 4)\n\t"
        ".balign %c[stubSize]\n\t"
        ".globl " ASM_NAME(stopStub) "\n" ASM_NAME(stopStub) ":\n\t"
        ".byte 0x68\n\t"
        ".long %c[stopId]\n\t"
        ".byte 0xE9\n\t"
        ".long serviceCommon - (. + 4)\n\t"
        ".balign %c[stubSize]\n\t"
        ".globl " ASM_NAME(protectStub) "\n" ASM_NAME(protectStub) ":\n\t"
        ".byte 0x68\n\t"
        ".long %c[protectId]\n\t"
        ".byte 0xE9\n\t"
        ".long serviceCommon - (. + 4)\n"
        "serviceCommon:\n\t"
        "movl %%esp, %c[moduleStack]\n\t"
        "movl %[hostStackTop], %%esp\n\t"
        "pushl %%ecx\n\t"
        "pushl %%edx\n\t"
        "subl $28, %%esp\n\t"
        "fnstenv (%%esp)\n\t"
        "movl %c[moduleStack], %%eax\n\t"
        "leal 8(%%eax), %%ecx\n\t"
        "pushl %%ecx\n\t"
        "pushl (%%eax)\n\t"
        "call " ASM_NAME(serveModule) "\n\t"
        "addl $8, %%esp\n\t"
        "fldenv (%%esp)\n\t"
        "addl $28, %%esp\n\t"
        "popl %%edx\n\t"
        "popl %%ecx\n\t"
        "movl %c[moduleStack], %%esp\n\t"
        "addl $4, %%esp\n\t"
        "popl %c[returnAddress]\n\t"
        "addl %c[popBytes], %%esp\n\t"
        "jmp *%c[returnAddress]\n\t" END_STUB_SECTION
        :
        : [slots] "i"(kServiceTableSlots), [stubSize] "i"(kServiceStubSize),
          [wsprintfId] "i"(kWsprintfId), [debugOutputId] "i"(kDebugOutputId),
          [stopId] "i"(kStopId), [protectId] "i"(kProtectId), [moduleStack] "i"(&runnerState.moduleStackPointer),
          [hostStackTop] "i"(runnerState.hostStack + kHostStackSize),
          [returnAddress] "i"(&runnerState.serviceReturnAddress),
          [popBytes] "i"(&runnerState.servicePopBytes));
}

namespace {

// Runs runnerState.frame.routine; fills the frame's general registers and x87 state.
__attribute__((noinline, noclone)) void enterModule() {
    asm volatile(
        "pushl %%ebp\n\t"
        "pushl %%ebx\n\t"
        "pushl %%esi\n\t"
        "pushl %%edi\n\t"
        "movl %%esp, %c[runnerStack]\n\t"
        "fldenv %c[environment]\n\t"
        "movl %c[espAtEntry], %%esp\n\t"
        "movl %[eax], %%eax\n\t"
        "movl %[ebx], %%ebx\n\t"
        "movl %[ecx], %%ecx\n\t"
        "movl %[edx], %%edx\n\t"
        "movl %[esi], %%esi\n\t"
        "movl %[edi], %%edi\n\t"
        "movl %[ebp], %%ebp\n\t"
        "cld\n\t"
        "jmp *%c[routine]\n"
        ".globl " ASM_NAME(moduleReturn) "\n" ASM_NAME(moduleReturn) ":\n\t"
        "movl %%eax, %c[eaxAfter]\n\t"
        "movl %%edx, %c[edxAfter]\n\t"
        "movl %%ebx, %c[ebxAfter]\n\t"
        "movl %%esi, %c[esiAfter]\n\t"
        "movl %%edi, %c[ediAfter]\n\t"
        "movl %%ebp, %c[ebpAfter]\n\t"
        "movl %%esp, %c[espAfter]\n\t"
        "fnsave %c[fpuState]\n\t"
        "movl %c[runnerStack], %%esp\n\t"
        "popl %%edi\n\t"
        "popl %%esi\n\t"
        "popl %%ebx\n\t"
        "popl %%ebp"
        :
        : [eax] "i"(kEntryEax), [ebx] "i"(kEntryEbx), [ecx] "i"(kEntryEcx), [edx] "i"(kEntryEdx),
          [esi] "i"(kEntryEsi), [edi] "i"(kEntryEdi), [ebp] "i"(kEntryEbp),
          [runnerStack] "i"(&runnerState.runnerStackPointer),
          [environment] "i"(runnerState.frame.environment),
          [espAtEntry] "i"(&runnerState.frame.espAtEntry),
          [routine] "i"(&runnerState.frame.routine),
          [eaxAfter] "i"(&runnerState.frame.registers.eax),
          [edxAfter] "i"(&runnerState.frame.registers.edx),
          [ebxAfter] "i"(&runnerState.frame.registers.ebx),
          [esiAfter] "i"(&runnerState.frame.registers.esi),
          [ediAfter] "i"(&runnerState.frame.registers.edi),
          [ebpAfter] "i"(&runnerState.frame.registers.ebp),
          [espAfter] "i"(&runnerState.frame.registers.espAfter),
          [fpuState] "i"(runnerState.frame.fpuState)
        : "eax", "ecx", "edx", "memory", "cc");
}

}  // namespace

CallRegisters callModule(std::uint32_t routine, std::uint32_t espAtEntry, CallerX87 x87) {
    ModuleCallFrame& frame = runnerState.frame;
    // The caller's x87 as fldenv loads it: its control word and flags, every register empty.
    std::memset(frame.environment, 0, sizeof frame.environment);
    putLe16(frame.environment, 0, x87.controlWord);
    putLe16(frame.environment, 4, x87.statusWord);
    putLe16(frame.environment, 8, 0xFFFF);
    frame.routine = routine;
    frame.espAtEntry = espAtEntry;
#ifdef _WIN32
    const ModuleExceptionFrame exceptions;  // the module's exceptions end at the runner's frame
#endif
    enterModule();
    // The x87's registers as fnsave stored them: the control, status and tag words at 0, 4 and
    // 8, ST(0) at 28.
    frame.registers.fpuControl = le16(frame.fpuState, 0);
    frame.registers.fpuStatus = le16(frame.fpuState, 4);
    frame.registers.fpuTag = le16(frame.fpuState, 8);
    frame.registers.st0 = Float80::fromBytes(std::span(frame.fpuState).subspan<28, 10>());
    return frame.registers;
}
