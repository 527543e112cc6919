/* A gauge that calls KERNEL32 itself: the tick count and the performance counter, a heap block,
   an interlocked count, a thread-local slot and a critical section, and OutputDebugStringA for
   each text; it formats with USER32's wsprintfA. It shows variable 86, cut to a whole number of
   at least five digits, after "K" when every call answered as it should, else after "!". */
#include <windows.h>

#include "gauge_author.h"

static CRITICAL_SECTION lock;
static DWORD slot = TLS_OUT_OF_INDEXES;
static LONG texts;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        InitializeCriticalSection(&lock);
        slot = TlsAlloc();
    } else if (reason == DLL_PROCESS_DETACH) {
        if (slot != TLS_OUT_OF_INDEXES) TlsFree(slot);
        DeleteCriticalSection(&lock);
    }
    return TRUE;
}

static double __stdcall countShown(double value) {
    const DWORD ticks = GetTickCount();
    LARGE_INTEGER counter;
    int sound = QueryPerformanceCounter(&counter) && counter.QuadPart > 0;
    char* block = (char*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 64);
    sound = sound && block != NULL && block[63] == 0;
    EnterCriticalSection(&lock);
    sound = sound && InterlockedIncrement(&texts) > 0;
    LeaveCriticalSection(&lock);
    sound = sound && slot != TLS_OUT_OF_INDEXES && TlsSetValue(slot, block) &&
            TlsGetValue(slot) == block;
    sound = sound && GetTickCount() - ticks < 60000;
    OutputDebugStringA("kernel32_calls: a text\n");
    wsprintfA(text.textBuffer, "%c%05lu", sound ? 'K' : '!',
              (unsigned long)(value >= 0 && value < 4294967296.0 ? value : 0));
    if (block != NULL) HeapFree(GetProcessHeap(), 0, block);
    return value;
}

SIMPLE_GAUGE("kernel32_calls", 86, 6, countShown);
