#pragma once
// wsprintfA for emulated code: a trap handler over the emulated stack and memory.

#include <cstdint>

#include "common/result.h"
#include "machine/trap.h"

namespace gaugehost::emulated {

// The trap handler for `int __cdecl wsprintfA(char* buffer, const char* format, ...)`: formats
// from the emulated stack, stores the text and its NUL at buffer and returns the count.
Result<std::uint32_t> serveWsprintfA(machine::TrapContext& context);

}  // namespace gaugehost::emulated
