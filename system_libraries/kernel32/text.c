/* Code pages. Every code page is read as Latin-1: byte n is U+00nn, and a character above U+00FF
   has no byte but the default one. */
#include "kernel32_private.h"

/* kMaxCount caps the NUL scan at the largest count an int holds, so a string with no NUL within it
   counts as kMaxCount. */
enum { kLatin1Last = 0xFF, kMaxCount = 0x7FFFFFFF };

static const char kDefaultByte = '?';

/* The characters of a string of `count` units (-1: up to and with its NUL), or -1 when the count
   is invalid. */
static int NarrowCount(LPCCH text, int count) {
    /* An explicit count is taken as given, without looking for a NUL. A count of 0 and any
       negative other than -1 are invalid. */
    if (count != -1) return count > 0 ? count : -1;
    int length = 0;
    while (length < kMaxCount && text[length] != '\0') ++length;
    /* For "hi" with -1, the scan stops at 2 and 3 is returned, with the NUL counted. */
    return length < kMaxCount ? length + 1 : kMaxCount;
}

/* Same as NarrowCount, for 16-bit units. */
static int WideCount(LPCWCH text, int count) {
    if (count != -1) return count > 0 ? count : -1;
    int length = 0;
    while (length < kMaxCount && text[length] != 0) ++length;
    return length < kMaxCount ? length + 1 : kMaxCount;
}

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH source, int sourceCount,
                               LPWSTR target, int targetCount) {
    (void)codePage;
    (void)flags;
    int count = source != NULL ? NarrowCount(source, sourceCount) : -1;
    if (count < 0 || targetCount < 0 || (target == NULL && targetCount != 0)) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return 0;
    }
    /* A targetCount of 0 asks only for the size: for "hi" with -1 the answer is 3. */
    if (targetCount == 0) return count;
    /* When the target is too small, its first targetCount units are still written before the call
       fails: 3 units into a target of 2 writes 2 and returns 0. */
    int written = count < targetCount ? count : targetCount;
    /* The BYTE cast keeps bytes above 0x7F from sign-extending, so byte 0xE9 becomes U+00E9. */
    for (int at = 0; at < written; ++at) target[at] = (BYTE)source[at];
    if (written < count) {
        SetErrorCode(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return count;
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH source, int sourceCount,
                               LPSTR target, int targetCount, LPCCH defaultByte,
                               LPBOOL usedDefault) {
    (void)codePage;
    (void)flags;
    int count = source != NULL ? WideCount(source, sourceCount) : -1;
    if (count < 0 || targetCount < 0 || (target == NULL && targetCount != 0)) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return 0;
    }
    /* The caller's default byte, if given, stands for every unit above U+00FF. */
    char missing = defaultByte != NULL ? *defaultByte : kDefaultByte;
    BOOL defaulted = FALSE;
    /* With targetCount 0 the loop still runs over every unit, writing nothing, so usedDefault
       reflects the whole string. */
    int written = targetCount == 0 || count < targetCount ? count : targetCount;
    for (int at = 0; at < written; ++at) {
        WCHAR character = source[at];
        if (character > kLatin1Last) defaulted = TRUE;
        if (targetCount != 0) target[at] = character > kLatin1Last ? missing : (char)character;
    }
    if (usedDefault != NULL) *usedDefault = defaulted;
    if (written < count) {
        SetErrorCode(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return count;
}

/* In this Latin-1 reading every byte is a whole character, so no byte leads a double-byte pair. */
BOOL WINAPI IsDBCSLeadByteEx(UINT codePage, BYTE byte) {
    (void)codePage;
    (void)byte;
    return FALSE;
}
