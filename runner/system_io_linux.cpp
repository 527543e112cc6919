#include <unistd.h>

#include "system_io.h"

long readInput(void* buffer, std::size_t size) {
    return read(0, buffer, size);
}

long writeOutput(const void* data, std::size_t size) {
    return write(1, data, size);
}

// exit(2) itself: exit_group is not among the system calls the sandbox allows.
void exitRunner(int status) {
    asm volatile("int $0x80" : : "a"(1), "b"(status));
    __builtin_unreachable();
}
