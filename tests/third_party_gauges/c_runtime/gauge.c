/* A gauge in C on the default runtime: its DLL start-up calls DllMain, which registers an exit
   handler; the text routine takes memory from malloc, formats with sprintf and divides with
   floor and fmod. It shows variable 86, seconds, as minutes and seconds ("m:ss"), "?" first
   where the runtime's start-up did not run. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "gauge_author.h"

static int attached;
static int exitHandlers;

static void onExit(void) {
    --exitHandlers;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        attached = 1;
        if (atexit(onExit) == 0) ++exitHandlers;
    }
    return TRUE;
}

static double __stdcall minutesAndSeconds(double seconds) {
    char* made = (char*)malloc(32);
    if (made == NULL) return seconds;
    const double whole = floor(seconds);
    sprintf(made, "%s%d:%02d", attached && exitHandlers == 1 ? "" : "?", (int)floor(whole / 60),
            (int)fmod(whole, 60));
    strcpy(text.textBuffer, made);
    free(made);
    return seconds;
}

SIMPLE_GAUGE("c_runtime", 86, 4, minutesAndSeconds);
