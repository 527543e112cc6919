/* Filling and copying bytes, and the one-line stop that names an address: this library has no C
   runtime beneath it. */
#include "kernel32_private.h"

/* The stop message is 256 bytes with its NUL; a 32-bit address takes 8 hex digits. */
enum { kStopMessageSize = 256, kHexDigits = 8 };

void FillBytes(void* to, BYTE value, DWORD count) {
    DWORD words = count >> 2;
    DWORD rest = count & 3;
    /* Multiplying copies the byte into all four, so 0xAB gives 0xABABABAB. rep stosl stores the
       whole words, then ecx is reloaded with the 0–3 left over for rep stosb. */
    DWORD pattern = value * 0x01010101u;
    __asm__ volatile("rep stosl\n\tmovl %3, %%ecx\n\trep stosb"
                     : "+D"(to), "+c"(words)
                     : "a"(pattern), "r"(rest)
                     : "memory");
}

void CopyBytes(void* to, const void* from, DWORD count) {
    DWORD words = count >> 2;
    DWORD rest = count & 3;
    __asm__ volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
                     : "+D"(to), "+S"(from), "+c"(words)
                     : "r"(rest)
                     : "memory");
}

static DWORD AppendText(char* message, DWORD length, const char* text) {
    while (*text != '\0' && length < kStopMessageSize - 1) message[length++] = *text++;
    return length;
}

void StopAtAddress(const char* function, const void* address, const char* what) {
    static const char kDigits[] = "0123456789ABCDEF";
    char message[kStopMessageSize];
    char hex[2 + kHexDigits + 2];
    DWORD value = (DWORD)address;
    hex[0] = '0';
    hex[1] = 'x';
    /* The top nibble comes first, so 0x1234 gives "0x00001234 ". */
    for (int i = 0; i < kHexDigits; ++i) hex[2 + i] = kDigits[(value >> (28 - 4 * i)) & 0xF];
    hex[2 + kHexDigits] = ' ';
    hex[3 + kHexDigits] = '\0';
    DWORD length = AppendText(message, 0, function);
    length = AppendText(message, length, ": ");
    length = AppendText(message, length, hex);
    length = AppendText(message, length, what);
    message[length] = '\0';
    HostStop(message);
}
