#pragma once
// A text routine's x87 work runs inside the caller's environment saved by fnstenv, which also
// masks every exception, under a control word of the routine's own; fldenv then gives the caller
// back its control word, status flags and tags exactly, so no exception the caller left unmasked
// is raised or left pending. The result is handed back through an 80-bit copy: fldt raises
// nothing, whatever the caller's control word.
//
// Each text routine is one assembly statement in a function without locals (the compiler adds
// only its `ret`), on a frame of its own below the return address:
//
//   0x00  the whole number, as fistp stores it (8 bytes). Two pushes later it is wsprintfA's
//         third argument, so it needs no push of its own; the high word lies beyond, unread.
//   0x08  the value kept for the result, as fstpt stores it (10 bytes)
//   0x14  the caller's x87 environment, as fnstenv stores it in 32-bit mode (28 bytes)
//   0x30  two doubles of the routine's own
//   0x40  the return address, then the argument (a double)
//
// The assembly names its operands [truncating] (x87ControlTruncating in memory), [format]
// (the format string, "i") and [buffer] (the element's textBuffer field, "m").

#include <cstdint>

// All exceptions masked, 53-bit precision: every rounding is that of a 64-bit double.
inline constexpr std::uint16_t x87ControlNearest = 0x027F;
// The same, rounding toward zero: fistp then truncates.
inline constexpr std::uint16_t x87ControlTruncating = 0x0E7F;

#define X87_TEXT_ARGUMENT "0x44(%%esp)"
#define X87_TEXT_FIRST_DOUBLE "0x30(%%esp)"
#define X87_TEXT_SECOND_DOUBLE "0x38(%%esp)"

// Makes the frame and saves the caller's environment in it.
#define X87_TEXT_ROUTINE_START \
    "subl $0x40, %%esp\n\t"    \
    "fnstenv 0x14(%%esp)\n\t"

// toWholeNumber of the double at `source`, which is kept for the result: truncated toward zero
// to 64 bits (NaN, the infinities and values beyond the 64-bit range give -2^63, whose low 32
// bits are 0). Then the caller's environment back, the low 32 bits printed by wsprintfA with
// [format] into [buffer], the kept value loaded into ST(0) and the frame gone.
#define X87_TEXT_ROUTINE_END(source) \
    "fldcw %[truncating]\n\t"        \
    "fldl " source                   \
    "\n\t"                           \
    "fld %%st(0)\n\t"                \
    "fistpll (%%esp)\n\t"            \
    "fstpt 0x08(%%esp)\n\t"          \
    "fldenv 0x14(%%esp)\n\t"         \
    "pushl %[format]\n\t"            \
    "pushl %[buffer]\n\t"            \
    "call *" WSPRINTFA_IMPORT_SLOT   \
    "\n\t"                           \
    "fldt 0x10(%%esp)\n\t"           \
    "addl $0x48, %%esp"

// What every text routine's assembly clobbers: wsprintfA's scratch registers, the flags, the
// x87 register it pushes beside its result, and memory (wsprintfA writes the buffer).
#define X87_TEXT_ROUTINE_CLOBBERS "eax", "ecx", "edx", "cc", "st(1)", "memory"
