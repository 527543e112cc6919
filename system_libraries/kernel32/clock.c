/* Time: a virtual clock, the same on every engine so that runs are reproducible. It starts at one
   hour of uptime and moves only when asked the time (one microsecond each) or when the module
   sleeps or waits. Kept in microseconds and, beside it, in whole milliseconds, so that no 64-bit
   division is needed. */
#include "kernel32_private.h"

#define kStartMilliseconds 3600000ULL /* one hour of uptime */
#define kMicrosecondsPerMillisecond 1000u
#define kPerformanceFrequency 1000000LL /* the counter counts microseconds */
/* 2000-01-01T00:00:00Z as a FILETIME: 100 ns units since 1601-01-01. */
#define kClockEpochFileTime 125911584000000000ULL
#define kFileTimeUnitsPerMicrosecond 10u

static ULONGLONG clockMicroseconds = kStartMilliseconds * kMicrosecondsPerMillisecond;
static ULONGLONG clockMilliseconds = kStartMilliseconds;
static DWORD microsecondsIntoMillisecond = 0;

/* Every reading of the clock moves it on, so that two readings never agree. */
static void TickClock(void) {
    ++clockMicroseconds;
    if (++microsecondsIntoMillisecond == kMicrosecondsPerMillisecond) {
        microsecondsIntoMillisecond = 0;
        ++clockMilliseconds;
    }
}

void AdvanceClockMilliseconds(DWORD milliseconds) {
    clockMicroseconds += (ULONGLONG)milliseconds * kMicrosecondsPerMillisecond;
    clockMilliseconds += milliseconds;
}

DWORD WINAPI GetTickCount(void) {
    TickClock();
    return (DWORD)clockMilliseconds;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
    TickClock();
    if (count == NULL) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    count->QuadPart = (LONGLONG)clockMicroseconds;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == NULL) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME time) {
    TickClock();
    if (time == NULL) return;
    ULONGLONG now = kClockEpochFileTime + clockMicroseconds * kFileTimeUnitsPerMicrosecond;
    time->dwLowDateTime = (DWORD)now;
    time->dwHighDateTime = (DWORD)(now >> 32);
}

/* The machine's zone is UTC, with no daylight saving. */
DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION zone) {
    if (zone == NULL) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return TIME_ZONE_ID_INVALID;
    }
    FillBytes(zone, 0, sizeof *zone);
    return TIME_ZONE_ID_UNKNOWN;
}

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == INFINITE) HostStop("Sleep: sleeps for ever");
    AdvanceClockMilliseconds(milliseconds);
}
