#pragma once
// A module's exceptions on the Windows runner: the system dispatches each along the chain of
// exception frames on the stack in use, so while module code runs, the thread's stack is the
// call stack (its bounds in the thread's information block) and the chain ends in one frame of
// the runner's, at the top of that stack. An exception the module does not handle itself
// reaches it: a failure frame names it and the runner ends, as a fault ends the other runners.

#include <cstdint>

// Switches the thread to the call stack and its exception frame, and back when it goes.
class ModuleExceptionFrame {
  public:
    ModuleExceptionFrame();
    ~ModuleExceptionFrame();
    ModuleExceptionFrame(const ModuleExceptionFrame&) = delete;
    ModuleExceptionFrame& operator=(const ModuleExceptionFrame&) = delete;

  private:
    void* exceptionList_;
    void* stackBase_;
    void* stackLimit_;
};

// Reports an exception in the runner's own code, outside module calls, the same way.
void catchUnhandledExceptions(bool (*isFenced)(std::uintptr_t address));
