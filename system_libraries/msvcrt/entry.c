/* The library's entry point and what the C runtime does for the process as a whole: run a
   module's initializers, its locks (one thread: nothing to wait for), its environment (none) and
   the ways it ends, each of which ends the call in progress with one line. */
#include "msvcrt_internal.h"

enum { kStopMessageSize = 256 }; /* HostStop takes at most 255 bytes */

enum { kDllProcessDetach = 0 };

int __stdcall LibraryEntry(void* instance, unsigned long reason, void* reserved) {
    (void)instance;
    (void)reserved;
    /* A line the module left unfinished is still its output. */
    if (reason == kDllProcessDetach) debug_streams_flush();
    return 1;
}

void __cdecl _initterm(initializer_function* begin, initializer_function* end) {
    for (initializer_function* entry = begin; entry < end; ++entry) {
        if (*entry) (*entry)();
    }
}

void __cdecl _lock(int lock) {
    (void)lock;
}

void __cdecl _unlock(int lock) {
    (void)lock;
}

char* __cdecl getenv(const char* name) {
    (void)name;
    return NULL;
}

void stop_call(const char* why) {
    debug_streams_flush();
    HostStop(why);
}

void __cdecl abort(void) {
    stop_call("abort: the module's code called abort()");
}

void __cdecl _amsg_exit(int error) {
    char why[kStopMessageSize];
    format_message(why, sizeof why, "the C runtime stopped with run-time error R6%03d", error);
    stop_call(why);
}

void __cdecl _assert(const char* message, const char* file, unsigned line) {
    char why[kStopMessageSize];
    format_message(why, sizeof why, "assertion failed: %s, file %s, line %u", message, file, line);
    stop_call(why);
}
