/* A gauge that imports from a library of its own beside it, by ordinal and by name, and from
   KERNEL32 and the C runtime: it shows variable 86 in tenths plus a half, rounded down, after
   the library's "PM". */
#include <stdint.h>
#include <stdio.h>

#include "gauge_author.h"

__declspec(dllimport) int32_t __stdcall scaledKnots(double value);
__declspec(dllimport) int32_t __stdcall offsetKnots(int32_t tenths);
__declspec(dllimport) const char* panelMathVersion(void);

static double __stdcall tenthsShown(double value) {
    snprintf(text.textBuffer, 12, "%s%ld", panelMathVersion(),
             (long)offsetKnots(scaledKnots(value)));
    return value;
}

SIMPLE_GAUGE("ordinal_imports", 86, 5, tenthsShown);
