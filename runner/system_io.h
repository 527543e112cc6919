#pragma once
// The runner's standard streams and its end, as the system it runs on gives them: the channel
// and the fault reports use nothing else.

#include <cstddef>

// Reads up to `size` bytes of standard input; the count read, 0 at its end, negative on error.
long readInput(void* buffer, std::size_t size);
// Writes up to `size` bytes to standard output; the count written, or <= 0 when it is gone.
long writeOutput(const void* data, std::size_t size);
// Ends the process at once with `status`: nothing of the module's runs on the way out.
[[noreturn]] void exitRunner(int status);
