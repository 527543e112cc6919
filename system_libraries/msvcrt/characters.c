/* Character classes and case in the "C" locale: ASCII only, with the class bits msvcrt's
   ctype tables use. */
#include "msvcrt_internal.h"

enum {
    kUpper = 0x1,
    kLower = 0x2,
    kDigit = 0x4,
    kSpace = 0x8,
    kPunctuation = 0x10,
    kControl = 0x20,
    kBlank = 0x40,
    kHex = 0x80,
    kAlphabetic = 0x100, /* with kUpper or kLower: _ALPHA */
    kLastAscii = 0x7F
};

static unsigned character_classes(unsigned c) {
    if (c > kLastAscii) return 0;
    if (c >= '0' && c <= '9') return kDigit | kHex;
    if (c >= 'A' && c <= 'Z') return kAlphabetic | kUpper | (c <= 'F' ? kHex : 0);
    if (c >= 'a' && c <= 'z') return kAlphabetic | kLower | (c <= 'f' ? kHex : 0);
    if (c == ' ') return kSpace | kBlank;
    if (c == '\t') return kControl | kSpace | kBlank;
    if (c >= '\n' && c <= '\r') return kControl | kSpace;
    if (c < ' ' || c == kLastAscii) return kControl;
    return kPunctuation;
}

int __cdecl isspace(int character) {
    /* EOF and anything past a byte are no space. */
    if (character < 0) return 0;
    return (int)(character_classes((unsigned)character) & kSpace);
}

int __cdecl iswctype(wint_t character, wctype_t classes) {
    return (int)(character_classes(character) & classes);
}

wint_t __cdecl towlower(wint_t character) {
    return character >= 'A' && character <= 'Z' ? (wint_t)(character + ('a' - 'A')) : character;
}

wint_t __cdecl towupper(wint_t character) {
    return character >= 'a' && character <= 'z' ? (wint_t)(character - ('a' - 'A')) : character;
}
