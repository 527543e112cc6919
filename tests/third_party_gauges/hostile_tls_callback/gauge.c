/* A hostile gauge: its TLS callback, which the loader calls before any routine of the module,
   writes through a null pointer. A host must refuse the module at load, naming the callback. */
#include <windows.h>

#include "gauge_author.h"

static void NTAPI faultingCallback(PVOID module, DWORD reason, PVOID reserved) {
    (void)module;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) *(volatile int*)0 = 1;
}

__attribute__((section(".CRT$XLB"), used)) PIMAGE_TLS_CALLBACK threadLocalCallback =
    faultingCallback;

static double __stdcall shown(double value) {
    text.textBuffer[0] = 0;
    return value;
}

SIMPLE_GAUGE("hostile_tls_callback", 86, 4, shown);
