/* errno and the texts strerror gives for its values, as msvcrt words them. */
#include "msvcrt_internal.h"

/* There is one errno for the process, since only one thread runs. _errno hands out its address,
   which every caller shares. */
static int error_number;

int* __cdecl _errno(void) {
    return &error_number;
}

/* The table is indexed by errno value, so each entry's position is its number. Values msvcrt has
   no text for hold "Unknown error". */
static const char* const kErrorTexts[] = {
    "No error",
    "Operation not permitted",
    "No such file or directory",
    "No such process",
    "Interrupted function call",
    "Input/output error",
    "No such device or address",
    "Arg list too long",
    "Exec format error",
    "Bad file descriptor",
    "No child processes",
    "Resource temporarily unavailable",
    "Not enough space",
    "Permission denied",
    "Bad address",
    "Unknown error",
    "Resource device",
    "File exists",
    "Improper link",
    "No such device",
    "Not a directory",
    "Is a directory",
    "Invalid argument",
    "Too many open files in system",
    "Too many open files",
    "Inappropriate I/O control operation",
    "Unknown error",
    "File too large",
    "No space left on device",
    "Invalid seek",
    "Read-only file system",
    "Too many links",
    "Broken pipe",
    "Domain error",
    "Result too large",
    "Unknown error",
    "Resource deadlock avoided",
    "Unknown error",
    "Filename too long",
    "No locks available",
    "Function not implemented",
    "Directory not empty",
    "Illegal byte sequence",
};

char* __cdecl strerror(int number) {
    static char unknown[] = "Unknown error";
    /* The count is taken from the table itself, so entries added at its end are reached with no
       other change. */
    const unsigned count = sizeof kErrorTexts / sizeof kErrorTexts[0];
    /* The caller may not write through the pointer; the C signature just lacks the const. */
    if ((unsigned)number < count) return (char*)kErrorTexts[number];
    /* A negative number turns into a huge unsigned value and lands here along with any value past
       the table: -1 becomes 0xFFFFFFFF. */
    return unknown;
}
