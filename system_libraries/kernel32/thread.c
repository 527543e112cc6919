/* The one thread's state: its last error and id in the thread block, its thread-local slots, and
   critical sections, which with one thread only count entries and never wait. */
#include "kernel32_private.h"

/* One bit per TLS slot, 32 bits to a DWORD. */
enum { kTlsWordBits = 32, kTlsBitmapWords = kTlsSlots / kTlsWordBits };

_Static_assert(kTlsSlots % kTlsWordBits == 0, "whole words of slots");

/* Which of the thread block's slots TlsAlloc has handed out. */
static DWORD tlsAllocated[kTlsBitmapWords];

DWORD WINAPI GetLastError(void) {
    /* The last error lives in the thread block, the same word SetErrorCode writes, so SetLastError
       and internal failures meet here. */
    return ReadThreadWord(kThreadLastError);
}

void WINAPI SetLastError(DWORD code) {
    SetErrorCode(code);
}

DWORD WINAPI GetCurrentThreadId(void) {
    return ReadThreadWord(kThreadId);
}

/* The range test comes first, so TLS_OUT_OF_INDEXES or any index past kTlsSlots is rejected
   without reading past the bitmap. Index 37 reads bit 5 of word 1. */
static BOOL IsTlsAllocated(DWORD index) {
    return index < kTlsSlots && (tlsAllocated[index / kTlsWordBits] >> (index % kTlsWordBits)) & 1;
}

/* Each slot is one 4-byte word counted from kThreadTlsSlots: index 3 is at kThreadTlsSlots + 12. */
static DWORD TlsSlotOffset(DWORD index) {
    return kThreadTlsSlots + 4 * index;
}

DWORD WINAPI TlsAlloc(void) {
    /* The lowest free index is handed out first. */
    for (DWORD index = 0; index < kTlsSlots; ++index) {
        if (!IsTlsAllocated(index)) {
            tlsAllocated[index / kTlsWordBits] |= 1u << (index % kTlsWordBits);
            /* A new index starts out holding NULL, whatever an earlier holder of it left there. */
            WriteThreadWord(TlsSlotOffset(index), 0);
            return index;
        }
    }
    SetErrorCode(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD index) {
    if (!IsTlsAllocated(index)) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tlsAllocated[index / kTlsWordBits] &= ~(1u << (index % kTlsWordBits));
    WriteThreadWord(TlsSlotOffset(index), 0);
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD index) {
    if (!IsTlsAllocated(index)) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    /* Clearing the error lets a caller tell a stored NULL from a failed call. */
    SetErrorCode(ERROR_SUCCESS);
    return (LPVOID)ReadThreadWord(TlsSlotOffset(index));
}

BOOL WINAPI TlsSetValue(DWORD index, LPVOID value) {
    if (!IsTlsAllocated(index)) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WriteThreadWord(TlsSlotOffset(index), (DWORD)value);
    return TRUE;
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
    section->DebugInfo = NULL;
    /* LockCount starts at -1 and is 0 after one entry, while RecursionCount counts the nested
       entries. */
    section->LockCount = -1;
    section->RecursionCount = 0;
    section->OwningThread = NULL;
    section->LockSemaphore = NULL;
    section->SpinCount = 0;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
    /* This never waits: with one thread, the section is either free or held by this very thread. */
    ++section->LockCount;
    ++section->RecursionCount;
    section->OwningThread = (HANDLE)ReadThreadWord(kThreadId);
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
    /* A leave with no matching entry is ignored, so the counts never drop below their starting
       values. */
    if (section->RecursionCount <= 0) return;
    --section->LockCount;
    /* Ownership ends only with the outermost leave: after two entries, it is the second leave that
       clears OwningThread. */
    if (--section->RecursionCount == 0) section->OwningThread = NULL;
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
    /* Zeroing drops every count, and InitializeCriticalSection sets them up again if the section
       is reused. */
    FillBytes(section, 0, sizeof *section);
}
