/* The byte and string functions of <string.h> and the conversions of <stdlib.h>, as the "C"
   locale defines them: characters compare as unsigned char, collation is byte order. */
#include "msvcrt_internal.h"

/* Word-sized access to memory of any type. */
typedef unsigned __attribute__((__may_alias__)) memory_word;
/* kWordMask keeps the address bits below the word size, e.g. 3 for a 4-byte word; an address is
   word-aligned when those bits are all zero. */
enum { kWordSize = sizeof(memory_word), kWordMask = kWordSize - 1 };

/* memcpy and memset use this test to decide when they may store a whole word at once instead of
   single bytes. */
static int is_word_aligned(const void* address) {
    return ((size_t)address & kWordMask) == 0;
}

/* Both the bytes and value are read as unsigned char, so a value of 0x141 finds the byte 0x41. A
   count of zero returns NULL without reading memory. */
void* __cdecl memchr(const void* bytes, int value, size_t count) {
    const unsigned char* at = bytes;
    for (; count; --count, ++at) {
        if (*at == (unsigned char)value) return (void*)at;
    }
    return NULL;
}

/* Returns only -1, 0 or 1, decided by the first byte that differs, read as unsigned: 0x80 sorts
   after 0x7F. */
int __cdecl memcmp(const void* first, const void* second, size_t count) {
    const unsigned char* a = first;
    const unsigned char* b = second;
    for (; count; --count, ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
    }
    return 0;
}

/* Whole words are copied only when both pointers are aligned. Otherwise the whole copy goes byte
   by byte. The copy always runs forward, which memmove relies on. */
void* __cdecl memcpy(void* destination, const void* source, size_t count) {
    unsigned char* to = destination;
    const unsigned char* from = source;
    if (is_word_aligned(to) && is_word_aligned(from)) {
        for (; count >= kWordSize; count -= kWordSize, to += kWordSize, from += kWordSize) {
            *(memory_word*)to = *(const memory_word*)from;
        }
    }
    /* Copies whatever the word loop left, e.g. the last 3 bytes of a 7-byte copy with 4-byte
       words. */
    for (; count; --count) *to++ = *from++;
    return destination;
}

void* __cdecl memmove(void* destination, const void* source, size_t count) {
    unsigned char* to = destination;
    const unsigned char* from = source;
    /* Forward unless the destination starts inside the source, where forward would overwrite
       bytes not yet copied. */
    if (to <= from || to >= from + count) return memcpy(destination, source, count);
    /* Copying from the end backward reads each overlapping source byte before the destination
       overwrites it. */
    to += count;
    from += count;
    for (; count; --count) *--to = *--from;
    return destination;
}

/* Writes single bytes until the destination is aligned, then whole words, then the remaining tail
   bytes. */
void* __cdecl memset(void* destination, int value, size_t count) {
    unsigned char* to = destination;
    const unsigned char byte = (unsigned char)value;
    for (; count && !is_word_aligned(to); --count) *to++ = byte;
    /* Multiplying by 0x01010101 repeats the byte in each of the word's four low bytes, so 0xAB
       becomes 0xABABABAB. */
    const memory_word word = byte * 0x01010101u;
    for (; count >= kWordSize; count -= kWordSize, to += kWordSize) *(memory_word*)to = word;
    for (; count; --count) *to++ = byte;
    return destination;
}

size_t __cdecl strlen(const char* text) {
    const char* end = text;
    while (*end) ++end;
    return (size_t)(end - text);
}

char* __cdecl strchr(const char* text, int character) {
    const char wanted = (char)character;
    for (;; ++text) {
        /* The match is tested before the terminator, so searching for 0 returns a pointer to the
           string's own NUL. */
        if (*text == wanted) return (char*)text;
        if (!*text) return NULL;
    }
}

int __cdecl strcmp(const char* first, const char* second) {
    const unsigned char* a = (const unsigned char*)first;
    const unsigned char* b = (const unsigned char*)second;
    while (*a && *a == *b) ++a, ++b;
    /* The loop stops at the first difference or at the end of first. Comparing "a" with "ab" meets
       NUL against 'b', as unsigned bytes, and returns -1. */
    return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

int __cdecl strncmp(const char* first, const char* second, size_t count) {
    const unsigned char* a = (const unsigned char*)first;
    const unsigned char* b = (const unsigned char*)second;
    for (; count; --count, ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        /* The bytes are equal here, so a NUL means both strings ended together. */
        if (!*a) return 0;
    }
    return 0;
}

int __cdecl strcoll(const char* first, const char* second) {
    return strcmp(first, second);
}

char* __cdecl strcpy(char* destination, const char* source) {
    char* to = destination;
    while ((*to++ = *source++) != 0) {
    }
    return destination;
}

char* __cdecl strncpy(char* destination, const char* source, size_t count) {
    char* to = destination;
    /* Copying stops at the source's NUL or when count runs out, and the rest is padded with zeros.
       A source of count or more characters leaves the destination without a terminator. */
    for (; count && *source; --count) *to++ = *source++;
    for (; count; --count) *to++ = 0;
    return destination;
}

char* __cdecl strstr(const char* text, const char* part) {
    /* An empty part matches at the very start, even when text is empty. */
    if (!*part) return (char*)text;
    for (; *text; ++text) {
        const char* a = text;
        const char* b = part;
        while (*b && *a == *b) ++a, ++b;
        /* Only a complete run through part counts as a match. A partial match cut off by the end
           of text fails. */
        if (!*b) return (char*)text;
    }
    return NULL;
}

/* In the "C" locale the transformed string is the string: copied as far as `size` allows. */
size_t __cdecl strxfrm(char* destination, const char* source, size_t size) {
    const size_t length = strlen(source);
    /* The terminator is copied only if it fits. For length 5 and size 6, all six bytes are
       written; for size 5, only five, with no NUL. The return value tells the caller the size it
       needs. */
    const size_t copied = length < size ? length + 1 : size;
    for (size_t i = 0; i < copied; ++i) destination[i] = source[i];
    return length;
}

/* A character's value as a digit in bases up to 36; 36 or more if it is none. */
static unsigned digit_value(char character) {
    if (character >= '0' && character <= '9') return (unsigned)(character - '0');
    if (character >= 'a' && character <= 'z') return (unsigned)(character - 'a' + 10);
    if (character >= 'A' && character <= 'Z') return (unsigned)(character - 'A' + 10);
    /* Every base up to 36 takes 36 to mean "not a digit", so a single comparison against the base
       rejects it. */
    return 36;
}

static const char* skip_space(const char* text) {
    while (isspace((unsigned char)*text)) ++text;
    return text;
}

/* Like (int)strtol(text, NULL, 10), out-of-range values clamped with ERANGE. */
int __cdecl atoi(const char* text) {
    const char* at = skip_space(text);
    const int negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    /* Negative numbers may reach 2147483648, so "-2147483648" is exact and not clamped. */
    const unsigned limit = negative ? 0x80000000u : (unsigned)INT_MAX;
    unsigned magnitude = 0;
    int out_of_range = 0;
    for (unsigned digit; (digit = digit_value(*at)) < 10; ++at) {
        /* Overflow is checked before multiplying. After the first overflow, magnitude stays at
           limit while the remaining digits are still read. */
        if (magnitude > (limit - digit) / 10) {
            out_of_range = 1;
            magnitude = limit;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (out_of_range) errno = ERANGE;
    /* The negation is done in unsigned arithmetic before converting back, so a magnitude of
       0x80000000 needs no signed negation. */
    return negative ? (int)(0u - magnitude) : (int)magnitude;
}

enum { kLargestBase = 36 };

unsigned long __cdecl strtoul(const char* text, char** end, int base) {
    const char* at = skip_space(text);
    const int negative = *at == '-';
    if (*at == '-' || *at == '+') ++at;
    /* An invalid base is checked after the sign has been read. end still goes back to text, not to
       the sign. */
    if (base < 0 || base == 1 || base > kLargestBase) {
        if (end) *end = (char*)text;
        errno = EINVAL;
        return 0;
    }
    /* "0x" is a prefix only when a hex digit follows; otherwise the number is the "0". */
    if ((base == 0 || base == 16) && at[0] == '0' && (at[1] == 'x' || at[1] == 'X') &&
        digit_value(at[2]) < 16) {
        at += 2;
        base = 16;
    } else if (base == 0) {
        /* A leading 0 selects octal. "0" alone parses as octal zero, and "09" stops after the 0. */
        base = at[0] == '0' ? 8 : 10;
    }
    const char* first_digit = at;
    unsigned long value = 0;
    int out_of_range = 0;
    for (unsigned digit; (digit = digit_value(*at)) < (unsigned)base; ++at) {
        /* After an overflow, the remaining digits are still read, so end lands after the whole
           number. */
        if (value > (ULONG_MAX - digit) / (unsigned)base) {
            out_of_range = 1;
        } else {
            value = value * (unsigned)base + digit;
        }
    }
    /* With no digits, end goes back to text, before any spaces or sign. The result is 0, and errno
       is left untouched. */
    if (at == first_digit) {
        if (end) *end = (char*)text;
        return 0;
    }
    if (end) *end = (char*)at;
    if (out_of_range) {
        errno = ERANGE;
        /* An out-of-range value returns ULONG_MAX even when a minus sign was given. */
        return ULONG_MAX;
    }
    /* A minus sign negates in unsigned arithmetic, so "-1" gives ULONG_MAX. */
    return negative ? 0ul - value : value;
}
