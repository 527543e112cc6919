/* Semaphores, and waiting on them. With one thread nothing else can release a semaphore, so a
   wait either takes a count at once or, when it has a time limit, lets that time pass. */
#include "kernel32_private.h"

/* Handles are kFirstSemaphoreHandle plus kHandleStep times a slot index, so slot 0 is 0x1000, slot
   1 is 0x1004 and slot 63 is 0x10FC. Any other value maps to no slot. */
enum {
    kMaxSemaphores = 64,
    kFirstSemaphoreHandle = 0x1000,
    kHandleStep = 4,
};

/* A slot is free while open is FALSE. For an open slot, count stays between 0 and maximum, and
   ReleaseSemaphore and WaitForSingleObject both keep it there. */
typedef struct Semaphore {
    BOOL open;
    LONG count;
    LONG maximum;
} Semaphore;

static Semaphore semaphores[kMaxSemaphores];

/* Gives the open slot that a handle names, or NULL. For example, 0x1008 gives offset 8 and slot 2,
   0x1006 fails the step test, and a value below 0x1000 wraps to a huge offset that fails the range
   test. */
static Semaphore* SemaphoreOf(HANDLE handle) {
    DWORD offset = (DWORD)handle - kFirstSemaphoreHandle; /* wraps for lower values */
    if (offset % kHandleStep != 0 || offset / kHandleStep >= kMaxSemaphores) return NULL;
    Semaphore* semaphore = &semaphores[offset / kHandleStep];
    return semaphore->open ? semaphore : NULL;
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum,
                               LPCWSTR name) {
    (void)attributes;
    (void)name; /* a name shares nothing: no other process could open it */
    if (maximum <= 0 || initial < 0 || initial > maximum) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    /* The first free slot wins, so a later create hands out a closed handle's value again. */
    for (DWORD index = 0; index < kMaxSemaphores; ++index) {
        Semaphore* semaphore = &semaphores[index];
        if (!semaphore->open) {
            semaphore->open = TRUE;
            semaphore->count = initial;
            semaphore->maximum = maximum;
            return (HANDLE)(kFirstSemaphoreHandle + kHandleStep * index);
        }
    }
    SetErrorCode(ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
}

BOOL WINAPI ReleaseSemaphore(HANDLE handle, LONG release, LPLONG previous) {
    Semaphore* semaphore = SemaphoreOf(handle);
    if (semaphore == NULL) {
        SetErrorCode(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (release <= 0) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    /* maximum - count cannot overflow, since 0 <= count <= maximum. With maximum 5 and count 3, a
       release of 3 exceeds the room of 2 and fails, leaving count and *previous untouched. */
    if (release > semaphore->maximum - semaphore->count) {
        SetErrorCode(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previous != NULL) *previous = semaphore->count;
    semaphore->count += release;
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    Semaphore* semaphore = SemaphoreOf(handle);
    if (semaphore == NULL) {
        SetErrorCode(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    /* A count above 0 is taken at once, whatever the time limit, even 0. */
    if (semaphore->count > 0) {
        --semaphore->count;
        return WAIT_OBJECT_0;
    }
    /* INFINITE goes to HostStop, since no release could ever end the wait. */
    if (milliseconds == INFINITE)
        HostStop(
            "WaitForSingleObject: waits for ever on a semaphore that no other thread can release");
    /* With count 0 the wait can only time out, so the clock moves on by the full limit (nothing
       for 0) before WAIT_TIMEOUT. */
    AdvanceClockMilliseconds(milliseconds);
    return WAIT_TIMEOUT;
}

BOOL WINAPI CloseHandle(HANDLE handle) {
    Semaphore* semaphore = SemaphoreOf(handle);
    if (semaphore == NULL) {
        SetErrorCode(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    /* Once the slot is closed, calls with this handle fail with ERROR_INVALID_HANDLE until
       CreateSemaphoreW hands the same slot out again. */
    semaphore->open = FALSE;
    return TRUE;
}
