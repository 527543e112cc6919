/* What the files of our msvcrt.dll share: the C library's types as a module built against
   mingw-w64's msvcrt headers sees them, the exported functions' declarations, the KERNEL32
   functions the library calls, and its own helpers. The toolchain's C headers are not used: they
   declare these same functions as imports from msvcrt.dll, which this library is. */
#ifndef GAUGEHOST_MSVCRT_INTERNAL_H
#define GAUGEHOST_MSVCRT_INTERNAL_H

#include "host_services.h"

/* The compiler's own <stddef.h> and <stdarg.h> go on into the toolchain's C headers, so their
   few definitions are made here from the compiler's built-ins. */
typedef __SIZE_TYPE__ size_t;
typedef __WCHAR_TYPE__ wchar_t;
typedef __INTPTR_TYPE__ intptr_t;
#define NULL ((void*)0)
typedef __builtin_va_list va_list;
#define va_start(list, last) __builtin_va_start(list, last)
#define va_arg(list, type) __builtin_va_arg(list, type)
#define va_copy(to, from) __builtin_va_copy(to, from)
#define va_end(list) __builtin_va_end(list)

/* Types, as 32-bit mingw-w64 lays them out for msvcrt.dll. */
typedef unsigned short wint_t;
typedef unsigned short wctype_t;
typedef long long fpos_t;
typedef void(__cdecl* initializer_function)(void);

typedef struct _iobuf {
    char* _ptr;
    int _cnt;
    char* _base;
    int _flag;
    int _file;
    int _charbuf;
    int _bufsiz;
    char* _tmpfname;
} FILE;

struct lconv {
    char* decimal_point;
    char* thousands_sep;
    char* grouping;
    char* int_curr_symbol;
    char* currency_symbol;
    char* mon_decimal_point;
    char* mon_thousands_sep;
    char* mon_grouping;
    char* positive_sign;
    char* negative_sign;
    char int_frac_digits;
    char frac_digits;
    char p_cs_precedes;
    char p_sep_by_space;
    char n_cs_precedes;
    char n_sep_by_space;
    char p_sign_posn;
    char n_sign_posn;
    /* Present in the headers of newer targets; harmless to older ones, which stop above. */
    wchar_t* _W_decimal_point;
    wchar_t* _W_thousands_sep;
    wchar_t* _W_int_curr_symbol;
    wchar_t* _W_currency_symbol;
    wchar_t* _W_mon_decimal_point;
    wchar_t* _W_mon_thousands_sep;
    wchar_t* _W_positive_sign;
    wchar_t* _W_negative_sign;
};

struct tm; /* only passed through */
struct _stat64;
struct _utimbuf;
struct _wfinddata_t;

enum {
    EOF = -1,
    WEOF = 0xFFFF,
    CHAR_MAX = 127, /* char is signed */
    INT_MAX = 0x7FFFFFFF,

    /* errno values, as msvcrt numbers them. */
    EBADF = 9,
    ENOMEM = 12,
    EACCES = 13,
    EINVAL = 22,
    ERANGE = 34,

    /* _iob records: the standard streams, by descriptor. */
    kStdinDescriptor = 0,
    kStdoutDescriptor = 1,
    kStderrDescriptor = 2,
    kStandardStreams = 3,
    _IOREAD = 0x1,
    _IOWRT = 0x2
};

#define ULONG_MAX 0xFFFFFFFFul
#define errno (*_errno())

/* KERNEL32, as our own provides it. */
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, size_t bytes);
__declspec(dllimport) void* __stdcall HeapReAlloc(void* heap, unsigned long flags, void* block,
                                                  size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);
enum { HEAP_ZERO_MEMORY = 0x8 };

/* The exported functions and data. */
extern FILE _iob[kStandardStreams];
extern int __mb_cur_max;

int* __cdecl _errno(void);
char* __cdecl strerror(int number);
char* __cdecl getenv(const char* name);
void __cdecl _initterm(initializer_function* begin, initializer_function* end);
void __cdecl _lock(int lock);
void __cdecl _unlock(int lock);
__attribute__((noreturn)) void __cdecl abort(void);
__attribute__((noreturn)) void __cdecl _amsg_exit(int error);
__attribute__((noreturn)) void __cdecl _assert(const char* message, const char* file,
                                               unsigned line);

void* __cdecl malloc(size_t size);
void* __cdecl calloc(size_t count, size_t size);
void* __cdecl realloc(void* block, size_t size);
void __cdecl free(void* block);
void* __cdecl _aligned_malloc(size_t size, size_t alignment);
void __cdecl _aligned_free(void* block);

void* __cdecl memchr(const void* bytes, int value, size_t count);
int __cdecl memcmp(const void* first, const void* second, size_t count);
void* __cdecl memcpy(void* destination, const void* source, size_t count);
void* __cdecl memmove(void* destination, const void* source, size_t count);
void* __cdecl memset(void* destination, int value, size_t count);
char* __cdecl strchr(const char* text, int character);
int __cdecl strcmp(const char* first, const char* second);
int __cdecl strcoll(const char* first, const char* second);
char* __cdecl strcpy(char* destination, const char* source);
size_t __cdecl strlen(const char* text);
int __cdecl strncmp(const char* first, const char* second, size_t count);
char* __cdecl strncpy(char* destination, const char* source, size_t count);
char* __cdecl strstr(const char* text, const char* part);
size_t __cdecl strxfrm(char* destination, const char* source, size_t size);
int __cdecl atoi(const char* text);
unsigned long __cdecl strtoul(const char* text, char** end, int base);

int __cdecl isspace(int character);
int __cdecl iswctype(wint_t character, wctype_t classes);
wint_t __cdecl towlower(wint_t character);
wint_t __cdecl towupper(wint_t character);

wchar_t* __cdecl wcscat(wchar_t* destination, const wchar_t* source);
int __cdecl wcscmp(const wchar_t* first, const wchar_t* second);
int __cdecl wcscoll(const wchar_t* first, const wchar_t* second);
wchar_t* __cdecl wcscpy(wchar_t* destination, const wchar_t* source);
size_t __cdecl wcslen(const wchar_t* text);
size_t __cdecl wcsxfrm(wchar_t* destination, const wchar_t* source, size_t size);

char* __cdecl setlocale(int category, const char* locale);
struct lconv* __cdecl localeconv(void);
size_t __cdecl strftime(char* buffer, size_t size, const char* format, const struct tm* time);
size_t __cdecl wcsftime(wchar_t* buffer, size_t size, const wchar_t* format, const struct tm* time);

int __cdecl sprintf(char* buffer, const char* format, ...);
int __cdecl vfprintf(FILE* stream, const char* format, va_list arguments);

FILE* __cdecl fopen(const char* path, const char* mode);
FILE* __cdecl _wfopen(const wchar_t* path, const wchar_t* mode);
FILE* __cdecl _fdopen(int descriptor, const char* mode);
int __cdecl fclose(FILE* stream);
int __cdecl fflush(FILE* stream);
int __cdecl fgetpos(FILE* stream, fpos_t* position);
int __cdecl fsetpos(FILE* stream, const fpos_t* position);
int __cdecl setvbuf(FILE* stream, char* buffer, int mode, size_t size);
int __cdecl _fileno(FILE* stream);
int __cdecl fputc(int character, FILE* stream);
int __cdecl putc(int character, FILE* stream);
wint_t __cdecl putwc(wchar_t character, FILE* stream);
int __cdecl fputs(const char* text, FILE* stream);
size_t __cdecl fwrite(const void* items, size_t size, size_t count, FILE* stream);
size_t __cdecl fread(void* items, size_t size, size_t count, FILE* stream);
int __cdecl getc(FILE* stream);
wint_t __cdecl getwc(FILE* stream);
int __cdecl ungetc(int character, FILE* stream);
wint_t __cdecl ungetwc(wint_t character, FILE* stream);

int __cdecl _write(int descriptor, const void* bytes, unsigned count);
int __cdecl _read(int descriptor, void* bytes, unsigned count);
int __cdecl _close(int descriptor);
long long __cdecl _lseeki64(int descriptor, long long offset, int origin);
long long __cdecl _telli64(int descriptor);
long long __cdecl _filelengthi64(int descriptor);
int __cdecl _fstat64(int descriptor, struct _stat64* status);
intptr_t __cdecl _get_osfhandle(int descriptor);
int __cdecl _wopen(const wchar_t* path, int flags, ...);
int __cdecl _wstat64(const wchar_t* path, struct _stat64* status);
int __cdecl _wchdir(const wchar_t* path);
int __cdecl _wchmod(const wchar_t* path, int mode);
int __cdecl _wmkdir(const wchar_t* path);
wchar_t* __cdecl _wgetcwd(wchar_t* buffer, int size);
wchar_t* __cdecl _wfullpath(wchar_t* buffer, const wchar_t* path, size_t size);
int __cdecl _wutime(const wchar_t* path, struct _utimbuf* times);
intptr_t __cdecl _wfindfirst(const wchar_t* pattern, struct _wfinddata_t* found);
int __cdecl _wfindnext(intptr_t search, struct _wfinddata_t* found);
int __cdecl _findclose(intptr_t search);

/* Ends the call in progress with `why`, after handing the host what the module printed. */
__attribute__((noreturn)) void stop_call(const char* why);

/* The debug output behind stdout and stderr (stdio.c): bytes written to descriptor 1 or 2 are
   collected per stream and handed to HostOutput a line at a time. */
void debug_stream_write(int descriptor, const char* bytes, size_t count);
void debug_streams_flush(void);

/* The printf core (format.c): output to a bounded buffer or to a debug stream. */
struct format_sink {
    char* buffer;        /* NULL: the output goes to `descriptor`'s debug stream */
    size_t room;         /* bytes the buffer still takes, its closing NUL not counted */
    int descriptor;      /* kStdoutDescriptor or kStderrDescriptor */
    unsigned long count; /* bytes produced, whether or not they fitted */
    int overflowed;      /* the count went past INT_MAX */
};
/* Formats into the sink; the count of bytes, or -1 if it exceeds INT_MAX. Writes no NUL. */
int format_to_sink(struct format_sink* sink, const char* format, va_list arguments);
/* snprintf's contract for the library's own messages: at most size - 1 bytes and a NUL. */
void format_message(char* buffer, size_t size, const char* format, ...);

/* Binary to decimal (decimal.c). */
enum { kDecimalDigits = 20 }; /* 17 significant digits a double holds, or a special's text */
struct decimal {
    char digits[kDecimalDigits]; /* ASCII; places past `count` are '0' */
    int count;                   /* 0: the value is zero */
    int exponent;                /* the power of ten of digits[0] */
};
/* A positive finite double rounded, half away from zero, either to `places` digits after the
   decimal point (fixed) or to `places` significant digits (places >= 1). */
void decimal_from_double(double magnitude, int fixed, int places, struct decimal* result);
/* Cuts `result` to `count` significant characters, rounding up the last one kept when the first
   dropped is '5' or more, as msvcrt does even with the text of an infinity or NaN. */
void decimal_round_text(struct decimal* result, int count);
/* Divides `*value` by `divisor` (2..36) and gives the remainder, with 32-bit arithmetic only. */
unsigned divide_by_small(unsigned long long* value, unsigned divisor);

#endif
