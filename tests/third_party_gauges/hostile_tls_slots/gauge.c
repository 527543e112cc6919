/* A hostile gauge: its text routine takes thread-local slots until none is given, and shows
   how many it got. A host must bound the slots and answer TLS_OUT_OF_INDEXES at the bound. */
#include <stdio.h>
#include <windows.h>

#include "gauge_author.h"

static double __stdcall slotsTaken(double value) {
    unsigned taken = 0;
    while (taken < 100000 && TlsAlloc() != TLS_OUT_OF_INDEXES) ++taken;
    snprintf(text.textBuffer, 12, "%u", taken);
    return value;
}

SIMPLE_GAUGE("hostile_tls_slots", 86, 6, slotsTaken);
