#include "module_entry.h"

#include <sys/mman.h>

#include <cstring>

#include "machine/call.h"

extern "C" {
__attribute__((used)) RunnerState runnerState;
}

bool fenceRunnerState() {
    for (std::uint8_t* canary :
         {runnerState.canaryBefore, runnerState.canaryBetween, runnerState.canaryAfter}) {
        if (mprotect(canary, kCanarySize, PROT_READ) != 0) return false;
    }
    return true;
}

bool inCanary(std::uintptr_t address) {
    for (const std::uint8_t* canary :
         {runnerState.canaryBefore, runnerState.canaryBetween, runnerState.canaryAfter}) {
        const auto begin = reinterpret_cast<std::uintptr_t>(canary);
        if (address - begin < kCanarySize) return true;
    }
    return false;
}

// The stubs: push the slot number (a 32-bit immediate, so that every stub has the same size),
// then the common part, which switches to the host's stack, saves ECX, EDX and the x87
// environment (control and status words, tags; the runner's code, built for the general
// registers only, leaves the x87 registers alone), serves, restores, and returns to the module
// removing what the service's convention says.
asm(R"(
    .set moduleCallFrame, runnerState + 4096
    .set runnerStackPointer, runnerState + 4268
    .set moduleStackPointer, runnerState + 4272
    .set serviceReturnAddress, runnerState + 4276
    .set servicePopBytes, runnerState + 4280
    .set hostStackTop, runnerState + 274432

    .text
    .balign 16
    .globl serviceStubs
serviceStubs:
    .set slot, 0
    .rept 64
    .balign 16
    .byte 0x68
    .long slot
    .byte 0xE9
    .long serviceCommon - (. + 4)
    .set slot, slot + 1
    .endr

    .balign 16
    .globl wsprintfStub
wsprintfStub:
    .byte 0x68
    .long -1
    .byte 0xE9
    .long serviceCommon - (. + 4)

serviceCommon:
    movl %esp, moduleStackPointer
    movl $hostStackTop, %esp
    pushl %ecx
    pushl %edx
    subl $28, %esp
    fnstenv (%esp)
    movl moduleStackPointer, %eax
    leal 8(%eax), %ecx
    pushl %ecx
    pushl (%eax)
    call serveModule
    addl $8, %esp
    fldenv (%esp)
    addl $28, %esp
    popl %edx
    popl %ecx
    movl moduleStackPointer, %esp
    addl $4, %esp
    popl serviceReturnAddress
    addl servicePopBytes, %esp
    jmp *serviceReturnAddress
)");

__attribute__((noinline, noclone)) void enterModule() {
    using namespace gaugehost::machine;
    asm volatile(
        "pushl %%ebp\n\t"
        "pushl %%ebx\n\t"
        "pushl %%esi\n\t"
        "pushl %%edi\n\t"
        "movl %%esp, runnerStackPointer\n\t"
        "fldenv moduleCallFrame+8\n\t"
        "movl moduleCallFrame+4, %%esp\n\t"
        "movl %[eax], %%eax\n\t"
        "movl %[ebx], %%ebx\n\t"
        "movl %[ecx], %%ecx\n\t"
        "movl %[edx], %%edx\n\t"
        "movl %[esi], %%esi\n\t"
        "movl %[edi], %%edi\n\t"
        "movl %[ebp], %%ebp\n\t"
        "cld\n\t"
        "jmp *moduleCallFrame\n"
        ".globl moduleReturn\n"
        "moduleReturn:\n\t"
        "movl %%eax, moduleCallFrame+36\n\t"
        "movl %%edx, moduleCallFrame+40\n\t"
        "movl %%ebx, moduleCallFrame+44\n\t"
        "movl %%esi, moduleCallFrame+48\n\t"
        "movl %%edi, moduleCallFrame+52\n\t"
        "movl %%ebp, moduleCallFrame+56\n\t"
        "movl %%esp, moduleCallFrame+60\n\t"
        "fnsave moduleCallFrame+64\n\t"
        "movl runnerStackPointer, %%esp\n\t"
        "popl %%edi\n\t"
        "popl %%esi\n\t"
        "popl %%ebx\n\t"
        "popl %%ebp"
        :
        : [eax] "i"(kEntryEax), [ebx] "i"(kEntryEbx), [ecx] "i"(kEntryEcx), [edx] "i"(kEntryEdx),
          [esi] "i"(kEntryEsi), [edi] "i"(kEntryEdi), [ebp] "i"(kEntryEbp)
        : "eax", "ecx", "edx", "memory", "cc");
}
