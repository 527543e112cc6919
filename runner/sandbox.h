#pragma once
// What keeps a module's code from doing harm or hanging the host: faults reported as one line
// (the host, which knows the call in progress, names the routine), a heap that needs no system
// call, and seccomp's strict mode.

// SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP, on a stack of their own: each sends a failure
// and ends the runner.
bool installFaultHandlers();
// Makes later allocations come from memory the heap already has.
void reserveHeap();
// Allows only read, write, exit and sigreturn from here on; false where the kernel or the
// emulator refuses (QEMU does).
bool enterSandbox();
