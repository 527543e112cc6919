/*
 * Tolvane's text routine: one inline x87 assembly statement, built from the shared text routine
 * macros, writes the argument's whole part into the readout's text buffer and returns the
 * argument.
 */
#include "readout_text.h"

#include "design.h"
#include "frame/windows_imports.h"
#include "frame/x87_guard.h"

namespace tolvane {

double __stdcall readoutText(double value) {
    static constexpr std::uint16_t truncating = x87ControlTruncating;
    static constexpr const char* format = frame::digitsFormat(design::digits);
    double result;
    // The operand names must match those the X87_TEXT macros refer to; the result is taken from
    // the x87 stack top ("=t").
    asm volatile(
        X87_TEXT_ROUTINE_START X87_TEXT_ROUTINE_END(X87_TEXT_ARGUMENT)
        : "=t"(result)
        : [truncating] "m"(truncating), [format] "i"(format), [buffer] "m"(readout.textBuffer),
          "m"(value)
        : X87_TEXT_ROUTINE_CLOBBERS);
    return result;
}

}  // namespace tolvane
