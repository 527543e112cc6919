/* The wide-string functions of <wchar.h> (16-bit wchar_t), collating by code unit as the "C"
   locale does. */
#include "msvcrt_internal.h"

size_t __cdecl wcslen(const wchar_t* text) {
    const wchar_t* end = text;
    while (*end) ++end;
    return (size_t)(end - text);
}

wchar_t* __cdecl wcscpy(wchar_t* destination, const wchar_t* source) {
    wchar_t* to = destination;
    while ((*to++ = *source++) != 0) {
    }
    return destination;
}

wchar_t* __cdecl wcscat(wchar_t* destination, const wchar_t* source) {
    /* source is copied over destination's terminator. Destination must already be NUL-terminated
       and have room for both strings. */
    wcscpy(destination + wcslen(destination), source);
    return destination;
}

int __cdecl wcscmp(const wchar_t* first, const wchar_t* second) {
    while (*first && *first == *second) ++first, ++second;
    /* Code units are compared as wchar_t values directly. The result is only -1, 0 or 1. */
    return *first == *second ? 0 : (*first < *second ? -1 : 1);
}

int __cdecl wcscoll(const wchar_t* first, const wchar_t* second) {
    return wcscmp(first, second);
}

size_t __cdecl wcsxfrm(wchar_t* destination, const wchar_t* source, size_t size) {
    const size_t length = wcslen(source);
    /* Follows the same rule as strxfrm, counted in wide characters: the terminator is copied only
       when length is less than size. */
    const size_t copied = length < size ? length + 1 : size;
    for (size_t i = 0; i < copied; ++i) destination[i] = source[i];
    return length;
}
