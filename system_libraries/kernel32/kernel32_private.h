/* What the files of our KERNEL32 share: the thread block read through FS, the loader's record of
   the images mapped, the virtual clock, byte helpers and the one-line stop. */
#ifndef GAUGEHOST_KERNEL32_PRIVATE_H
#define GAUGEHOST_KERNEL32_PRIVATE_H

/* This library defines what the headers declare as imports from KERNEL32. */
#define _KERNEL32_
#include <stddef.h>
#include <windows.h>

#include "host_services.h"
#include "process_block.h"

/* The thread block, addressed through FS as on Windows (a constant offset becomes %fs:0x34). */
static inline DWORD ReadThreadWord(DWORD offset) {
    DWORD value;
    __asm__ volatile("movl %%fs:%a1, %0" : "=r"(value) : "ir"(offset) : "memory");
    return value;
}

static inline void WriteThreadWord(DWORD offset, DWORD value) {
    __asm__ volatile("movl %1, %%fs:%a0" : : "ir"(offset), "r"(value) : "memory");
}

static inline void SetErrorCode(DWORD code) {
    WriteThreadWord(kThreadLastError, code);
}

/* The loader record's entry for one mapped image. */
typedef struct LoaderImage {
    DWORD base;
    DWORD size;
    char name[kLoaderImageNameSize]; /* lower case, NUL-terminated */
    BYTE reserved[kLoaderImageEntrySize - 8 - kLoaderImageNameSize];
} LoaderImage;

_Static_assert(sizeof(LoaderImage) == kLoaderImageEntrySize, "loader record image entry");
_Static_assert(offsetof(LoaderImage, base) == kLoaderImageBase, "image base offset");
_Static_assert(offsetof(LoaderImage, size) == kLoaderImageSize, "image size offset");
_Static_assert(offsetof(LoaderImage, name) == kLoaderImageName, "image name offset");

static inline const BYTE* LoaderRecord(void) {
    return (const BYTE*)ReadThreadWord(kThreadProcessBlock);
}

/* images.c: the images the loader mapped, and their PE headers read within their bounds. */
DWORD ImageCount(void);
const LoaderImage* ImageAt(DWORD index);
DWORD ImageSpan(const LoaderImage* image); /* its size, clipped to the address space */
const LoaderImage* ImageWithBase(DWORD base);
const LoaderImage* ImageContaining(DWORD address);
/* The image whose name is `name` (lower case, NUL-terminated), or NULL. */
const LoaderImage* ImageNamed(const char* name);
/* [rva, rva + length) of the image as a pointer, or NULL when it does not lie inside. */
const void* ImageRange(const LoaderImage* image, DWORD rva, DWORD length);
const IMAGE_NT_HEADERS32* ImageHeaders(const LoaderImage* image);

/* clock.c */
void AdvanceClockMilliseconds(DWORD milliseconds);

/* bytes.c */
void FillBytes(void* to, BYTE value, DWORD count);
void CopyBytes(void* to, const void* from, DWORD count);
/* Ends the call with "function: 0x12345678 what". */
__attribute__((noreturn)) void StopAtAddress(const char* function, const void* address,
                                             const char* what);

#endif
