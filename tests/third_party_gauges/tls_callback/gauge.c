/* A gauge with a TLS callback, which the loader calls for the process before the library's entry
   routine: it shows variable 86 as a whole number of at least three digits, after "T" when the
   callback ran, else after "?". */
#include <stdio.h>
#include <windows.h>

#include "gauge_author.h"

static int calledBack;

static void NTAPI onThreadLocalData(PVOID module, DWORD reason, PVOID reserved) {
    (void)module;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) calledBack = 1;
}

/* The callback in the list the TLS directory names (mingw's runtime provides the directory). */
__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK threadLocalCallback =
    onThreadLocalData;

static double __stdcall flaggedShown(double value) {
    snprintf(text.textBuffer, 12, "%c%03d", calledBack ? 'T' : '?', (int)value);
    return value;
}

SIMPLE_GAUGE("tls_callback", 86, 4, flaggedShown);
