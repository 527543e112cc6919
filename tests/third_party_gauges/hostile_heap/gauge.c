/* A hostile gauge: its text routine takes memory a mebibyte at a time until none is given, and
   shows how many mebibytes it got. A host must bound the heap and answer NULL at the bound. */
#include <stdio.h>
#include <stdlib.h>

#include "gauge_author.h"

static double __stdcall everythingTaken(double value) {
    unsigned long taken = 0;
    while (malloc(1 << 20) != NULL) ++taken;
    snprintf(text.textBuffer, 12, "%lu", taken);
    return value;
}

SIMPLE_GAUGE("hostile_heap", 86, 6, everythingTaken);
