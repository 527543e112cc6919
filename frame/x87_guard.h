#pragma once
// A text routine's x87 work runs inside the caller's environment saved by fnstenv, which also
// masks every exception, under a control word of the routine's own; fldenv then gives the caller
// back its control word, status flags and tags exactly, so no exception the caller left unmasked
// is raised or left pending. The result is handed back through an 80-bit copy: fldt raises
// nothing, whatever the caller's control word.

#include <cstdint>

struct X87Environment {
    std::uint32_t words[7];  // fnstenv image in 32-bit protected mode
};
static_assert(sizeof(X87Environment) == 28);

// A 64-bit integer as fistp stores it, as two 32-bit words: the text is made from the low one.
struct X87Integer {
    std::uint32_t low;
    std::uint32_t high;
};
static_assert(sizeof(X87Integer) == 8);

struct X87Extended {
    std::uint16_t words[5];  // one register as fstpt stores it
};
static_assert(sizeof(X87Extended) == 10);

// All exceptions masked, 53-bit precision: every rounding is that of a 64-bit double.
inline constexpr std::uint16_t x87ControlNearest = 0x027F;
// The same, rounding toward zero: fistp then truncates.
inline constexpr std::uint16_t x87ControlTruncating = 0x0E7F;

inline void x87SaveEnvironment(X87Environment& callers) {
    asm volatile("fnstenv %0" : "=m"(callers));
}

inline void x87RestoreEnvironment(const X87Environment& callers) {
    asm volatile("fldenv %0" : : "m"(callers));
}

// toWholeNumber: truncation toward zero to 64 bits (NaN, the infinities and values beyond
// the 64-bit range give -2^63, whose low 32 bits are 0). The value itself is kept as the
// x87 holds it, to be returned later.
inline void x87TruncateKeeping(const double& value, X87Integer& whole, X87Extended& kept) {
    static constexpr std::uint16_t truncating = x87ControlTruncating;
    asm volatile(
        "fldcw %[truncating]\n\t"
        "fldl %[value]\n\t"
        "fld %%st(0)\n\t"
        "fistpll %[whole]\n\t"
        "fstpt %[kept]"
        : [whole] "=m"(whole), [kept] "=m"(kept)
        : [value] "m"(value), [truncating] "m"(truncating)
        : "st", "st(1)");
}

// Puts the kept value into ST(0) as the routine's result.
inline double x87Load(const X87Extended& kept) {
    double result;
    asm volatile("fldt %1" : "=t"(result) : "m"(kept));
    return result;
}

// The low 32 bits of the truncated value, as a signed number.
inline std::int32_t lowWord(const X87Integer& whole) {
    return static_cast<std::int32_t>(whole.low);
}
