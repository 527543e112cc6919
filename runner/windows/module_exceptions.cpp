/*
 * Turns an exception in module code, or in the runner's own code, into a one-line failure that
 * ends the runner. For the life of a module call, ModuleExceptionFrame saves the thread block's
 * exception list and stack bounds, then points them at one runner frame at kRunnerFrameAddress and
 * at the call stack; its destructor puts the saved values back. moduleExceptionHandler, at the end
 * of that chain, and runnerExceptionFilter, installed by catchUnhandledExceptions, both pass the
 * exception to report. report builds a FaultMessage from the exception code, address and eip, and
 * sends it. Only catchUnhandledExceptions sets the fence test, so no write is named as fenced
 * before it runs.
 */
#include "module_exceptions.h"

#include <windows.h>

#include "contract/host_memory.h"
#include "fault_message.h"

namespace {

namespace contract = gaugehost::contract;

bool (*fenced)(std::uintptr_t address) = nullptr;

// An exception frame as the system chains them: the next frame, then the handler.
struct ExceptionRegistration {
    ExceptionRegistration* next;
    void* handler;
};
// The runner's frame, in the cushion above a call's arguments.
constexpr std::uint32_t kRunnerFrameAddress = contract::kStackTop - sizeof(ExceptionRegistration);
// The frame takes the cushion's top bytes, just below kStackTop, so it must fit in the cushion.
static_assert(sizeof(ExceptionRegistration) <= contract::kStackCushion);

// The name of an arithmetic exception, and what it means; null for another code.
const char* arithmeticName(DWORD code) {
    switch (code) {
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "EXCEPTION_INT_DIVIDE_BY_ZERO (integer divide by zero)";
        case EXCEPTION_INT_OVERFLOW:
            return "EXCEPTION_INT_OVERFLOW (integer overflow)";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
            return "EXCEPTION_FLT_DIVIDE_BY_ZERO (floating-point divide by zero)";
        case EXCEPTION_FLT_OVERFLOW:
            return "EXCEPTION_FLT_OVERFLOW (floating-point overflow)";
        case EXCEPTION_FLT_UNDERFLOW:
            return "EXCEPTION_FLT_UNDERFLOW (floating-point underflow)";
        case EXCEPTION_FLT_INEXACT_RESULT:
            return "EXCEPTION_FLT_INEXACT_RESULT (floating-point inexact result)";
        case EXCEPTION_FLT_INVALID_OPERATION:
            return "EXCEPTION_FLT_INVALID_OPERATION (floating-point invalid operation)";
        case EXCEPTION_FLT_DENORMAL_OPERAND:
            return "EXCEPTION_FLT_DENORMAL_OPERAND (floating-point denormal operand)";
        case EXCEPTION_FLT_STACK_CHECK:
            return "EXCEPTION_FLT_STACK_CHECK (x87 stack overflow or underflow)";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED (subscript out of range)";
        default:
            return nullptr;
    }
}

// The thread's information block, which starts with the NT_TIB (the system's NtCurrentTeb, read
// where GCC cannot see its bounds).
NT_TIB* threadBlock() {
    NT_TIB* block = nullptr;
    // fs:0x18 holds the block's own linear address (the TIB's Self field), so a pointer can be
    // formed from it.
    asm("movl %%fs:0x18, %0" : "=r"(block));
    return block;
}

[[noreturn]] void report(const EXCEPTION_RECORD& record, const CONTEXT& context) {
    const auto eip = static_cast<std::uint32_t>(context.Eip);
    FaultMessage message;
    switch (record.ExceptionCode) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR: {
            // For these codes, ExceptionInformation[0] is the kind of access and [1] the address.
            const auto address = static_cast<std::uint32_t>(record.ExceptionInformation[1]);
            const ULONG_PTR kind = record.ExceptionInformation[0];  // 0 read, 1 write, 8 fetch
            // A jump to a bad address faults with eip equal to that address, so it counts as a
            // fetch even when the kind says read.
            const bool fetch = kind == 8 || address == eip;
            const bool write = !fetch && kind == 1;
            // The fence test comes first, so a write over the runner's state is named as such and
            // not as a plain write fault.
            if (write && fenced != nullptr && fenced(address)) {
                message.text("wrote over the runner's memory at ")
                    .hex(address)
                    .text(" from eip ")
                    .hex(eip);
                break;
            }
            MEMORY_BASIC_INFORMATION region{};
            // Only committed memory counts as mapped, so the reserved no-access area below the
            // call stack reads as unmapped.
            const bool mapped =
                VirtualQuery(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &region,
                             sizeof region) != 0 &&
                region.State == MEM_COMMIT;
            message.text(fetch   ? "fetch"
                         : write ? "write"
                                 : "read")
                .text(" at ")
                .hex(address)
                .text(mapped ? " (not permitted)" : " (unmapped)");
            // For a fetch, eip is the faulting address itself, so it is not repeated.
            if (!fetch) message.text(" from eip ").hex(eip);
            break;
        }
        case EXCEPTION_PRIV_INSTRUCTION:
            message.text("general protection fault (a privileged instruction?) at eip ").hex(eip);
            break;
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            message.text("illegal instruction at eip ").hex(eip);
            break;
        case EXCEPTION_BREAKPOINT:
        case EXCEPTION_SINGLE_STEP:
            message.text("breakpoint at eip ").hex(eip);
            break;
        case EXCEPTION_STACK_OVERFLOW:
            message.text("stack overflow at eip ").hex(eip);
            break;
        default:
            if (const char* name = arithmeticName(record.ExceptionCode)) {
                message.text("arithmetic exception ").text(name).text(" at eip ").hex(eip);
            } else {
                message.text("exception ")
                    .hex(static_cast<std::uint32_t>(record.ExceptionCode))
                    .text(" not handled, raised at eip ")
                    .hex(eip);
            }
            break;
    }
    message.send();
}

// The handler of the runner's frame: an exception the module left unhandled. Unwinds pass.
extern "C" EXCEPTION_DISPOSITION __cdecl moduleExceptionHandler(EXCEPTION_RECORD* record, void*,
                                                                CONTEXT* context, void*) {
    // The system calls handlers again with these flags while unwinding, and continuing the search
    // lets an unwind pass this frame.
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
        return ExceptionContinueSearch;
    }
    report(*record, *context);
}

LONG WINAPI runnerExceptionFilter(EXCEPTION_POINTERS* exception) {
    report(*exception->ExceptionRecord, *exception->ContextRecord);
}

}  // namespace

ModuleExceptionFrame::ModuleExceptionFrame() {
    NT_TIB* block = threadBlock();
    // Saved so that the destructor can restore the thread's own chain and bounds.
    exceptionList_ = block->ExceptionList;
    stackBase_ = block->StackBase;
    stackLimit_ = block->StackLimit;
    auto* frame = reinterpret_cast<ExceptionRegistration*>(kRunnerFrameAddress);
    // All ones marks the end of the chain.
    frame->next = reinterpret_cast<ExceptionRegistration*>(~std::uintptr_t{0});
    frame->handler = reinterpret_cast<void*>(&moduleExceptionHandler);
    block->ExceptionList = reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(frame);
    // StackBase is the high bound and StackLimit the low one, so both describe the call stack
    // while module code runs on it.
    block->StackBase = reinterpret_cast<void*>(std::uintptr_t{contract::kStackTop});
    block->StackLimit = reinterpret_cast<void*>(std::uintptr_t{contract::kStackBase});
}

ModuleExceptionFrame::~ModuleExceptionFrame() {
    NT_TIB* block = threadBlock();
    // Copying is deleted, so these values are restored once, and they must be restored on the
    // thread that saved them.
    block->ExceptionList = static_cast<EXCEPTION_REGISTRATION_RECORD*>(exceptionList_);
    block->StackBase = stackBase_;
    block->StackLimit = stackLimit_;
}

void catchUnhandledExceptions(bool (*isFenced)(std::uintptr_t address)) {
    fenced = isFenced;
    // The filter sees only exceptions that no frame handles, which outside module calls means the
    // runner's own.
    SetUnhandledExceptionFilter(&runnerExceptionFilter);
}
