#include "module_entry.h"

#include "machine/call.h"

namespace {

constexpr std::size_t kHostStackSize = 256 * 1024;
alignas(16) std::uint8_t hostStack[kHostStackSize];

}  // namespace

extern "C" {
__attribute__((used)) ModuleCallFrame moduleCallFrame;
__attribute__((used)) std::uint32_t runnerStackPointer;
__attribute__((used)) std::uint32_t moduleStackPointer;
__attribute__((used)) std::uint32_t serviceReturnAddress;
__attribute__((used)) std::uint32_t servicePopBytes;
__attribute__((used)) std::uint8_t* hostStackTop = hostStack + kHostStackSize;
}

// The stubs: push the slot number (a 32-bit immediate, so that every stub has the same size),
// then the common part, which switches to the host's stack, saves ECX, EDX and the whole x87
// state, serves, restores, and returns to the module removing what the service's convention
// says.
asm(R"(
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
    movl hostStackTop, %esp
    pushl %ecx
    pushl %edx
    subl $108, %esp
    fnsave (%esp)
    movl moduleStackPointer, %eax
    leal 8(%eax), %ecx
    pushl %ecx
    pushl (%eax)
    call serveModule
    addl $8, %esp
    frstor (%esp)
    addl $108, %esp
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
