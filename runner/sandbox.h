#pragma once
// What keeps a module's code from doing harm or hanging the host: faults reported as one line
// (the host, which knows the call in progress, names the routine), a heap that needs no system
// call, and seccomp's strict mode.

#include <cstdint>

// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP, on a stack of their own: each sends a failure
// and ends the runner. A write where `isFenced` says the runner's own state is fenced off is
// named as one.
bool installFaultHandlers(bool (*isFenced)(std::uintptr_t address) = nullptr);
// Makes later allocations come from memory the heap already has.
void reserveHeap();
// Allows only read, write, exit and sigreturn from here on; false where the kernel or the
// emulator refuses (QEMU does).
bool enterSandbox();
