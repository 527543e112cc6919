#pragma once
// wsprintfA for emulated code: a trap handler over the emulated stack and memory.

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "contract/wsprintf.h"
#include "machine/trap.h"

namespace gaugehost::emulated {

// The trap handler for `int __cdecl wsprintfA(char* buffer, const char* format, ...)`: formats
// from the emulated stack, stores the text and its NUL at buffer and returns the count. Each
// call is added to `calls`, where one is given (serveWsprintfAInto).
Result<std::uint32_t> serveWsprintfAInto(machine::TrapContext& context,
                                         std::vector<contract::FormatCall>* calls);
inline Result<std::uint32_t> serveWsprintfA(machine::TrapContext& context) {
    return serveWsprintfAInto(context, nullptr);
}

}  // namespace gaugehost::emulated
