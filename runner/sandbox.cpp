/*
 * Prepares the runner's process around module code. installFaultHandlers routes faulting signals
 * to onFault on a separate stack. onFault builds a FaultMessage from the signal, its si_code, EIP
 * and the faulting address, and sends it. reserveHeap grows the heap up front so that later
 * allocations need no new mappings. enterSandbox switches to strict seccomp, after which only
 * read, write, exit and sigreturn are allowed. This is why the heap is grown beforehand.
 */
#include "sandbox.h"

#include <linux/seccomp.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "channel.h"
#include "contract/runner_protocol.h"
#include "fault_message.h"

namespace {

constexpr std::size_t kAlternateStackSize = 64 * 1024;
// Handlers run on this stack so that a fault caused by an exhausted or unmapped module stack can
// still be reported.
alignas(16) std::uint8_t alternateStack[kAlternateStackSize];
// The canary predicate from installFaultHandlers; it stays null until that call.
bool (*fenced)(std::uintptr_t address) = nullptr;

// The name of an arithmetic exception's si_code, and what it means; null for one not listed.
const char* arithmeticCodeName(int code) {
    switch (code) {
        case FPE_INTDIV:
            return "FPE_INTDIV (integer divide by zero)";
        case FPE_INTOVF:
            return "FPE_INTOVF (integer overflow)";
        case FPE_FLTDIV:
            return "FPE_FLTDIV (floating-point divide by zero)";
        case FPE_FLTOVF:
            return "FPE_FLTOVF (floating-point overflow)";
        case FPE_FLTUND:
            return "FPE_FLTUND (floating-point underflow)";
        case FPE_FLTRES:
            return "FPE_FLTRES (floating-point inexact result)";
        case FPE_FLTINV:
            return "FPE_FLTINV (floating-point invalid operation)";
        case FPE_FLTSUB:
            return "FPE_FLTSUB (subscript out of range)";
        default:
            return nullptr;
    }
}

void onFault(int signal, siginfo_t* info, void* context) {
    const auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
    const auto eip = static_cast<std::uint32_t>(machine->gregs[REG_EIP]);
    const auto address =
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
    FaultMessage message;
    switch (signal) {
        case SIGSEGV: {
            // Kernel-sent SIGSEGV with no page fault.
            if (info->si_code == SI_KERNEL) {  // #GP: no page fault, a refused instruction
                message.text("general protection fault (a privileged instruction?) at eip ")
                    .hex(eip);
                break;
            }
            // When the faulting address equals EIP, the instruction fetch itself faulted.
            const bool fetch = address == eip;
            // Bit 1 of the x86 page-fault error code is set for writes.
            const bool write = !fetch && (machine->gregs[REG_ERR] & 2) != 0;
            // A write into a canary is reported as overwriting runner memory, not as an ordinary
            // access fault.
            if (write && fenced != nullptr && fenced(address)) {
                message.text("wrote over the runner's memory at ")
                    .hex(address)
                    .text(" from eip ")
                    .hex(eip);
                break;
            }
            message.text(fetch   ? "fetch"
                         : write ? "write"
                                 : "read")
                .text(" at ")
                .hex(address)
                .text(info->si_code == SEGV_ACCERR ? " (not permitted)" : " (unmapped)");
            // For a fetch the address is EIP itself, so it is not repeated.
            if (!fetch) message.text(" from eip ").hex(eip);
            break;
        }
        case SIGBUS:
            message.text("bus error at ").hex(address).text(" from eip ").hex(eip);
            break;
        case SIGILL:
            message.text("illegal instruction at eip ").hex(eip);
            break;
        case SIGFPE:
            message.text("arithmetic exception ");
            if (const char* name = arithmeticCodeName(info->si_code)) {
                message.text(name);
            } else {
                message.text("(code ").number(info->si_code).text(")");
            }
            message.text(" at eip ").hex(eip);
            break;
        case SIGTRAP:
            message.text("breakpoint at eip ").hex(eip);
            break;
        default:
            message.text("signal ").number(signal).text(" at eip ").hex(eip);
            break;
    }
    message.send();
}

}  // namespace

bool installFaultHandlers(bool (*isFenced)(std::uintptr_t address)) {
    // Stored before the handlers are installed, so a handler never sees a stale predicate.
    fenced = isFenced;
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    if (sigaltstack(&stack, nullptr) != 0) return false;
    struct sigaction action {};
    action.sa_sigaction = onFault;
    // SA_ONSTACK selects the alternate stack registered above, and SA_SIGINFO supplies the siginfo
    // and context that onFault reads.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    // Any single failure returns false, and handlers already installed stay in place.
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) {
        if (sigaction(signal, &action, nullptr) != 0) return false;
    }
    return true;
}

void reserveHeap() {
    // No memory handed back, none mapped apart: every later allocation comes from the heap's
    // top, which is grown once here.
    mallopt(M_TRIM_THRESHOLD, 0x7FFF'FFFF);
    // With no mmap allowed, even large allocations come from the heap.
    mallopt(M_MMAP_MAX, 0);
    // Each heap growth adds 32 MiB of padding.
    mallopt(M_TOP_PAD, 32 << 20);  // below the modules' usual bases at 0x10000000
    // Allocating and freeing one byte forces the first growth now, while the system still permits
    // it.
    std::free(std::malloc(1));
}

bool enterSandbox() {
    // True only if the kernel accepted strict mode.
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) == 0;
}
