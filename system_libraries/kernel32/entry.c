/* The library's entry. Nothing is set up here: the heap sets itself up on first use, so the
   order in which the loader calls the libraries' entries does not matter. */
#include "kernel32_private.h"

BOOL WINAPI LibraryEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}
