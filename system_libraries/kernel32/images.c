/* The images the loader mapped, as its record lists them, and their PE headers, read only where
   they lie inside the image's size. */
#include "kernel32_private.h"

/* Lists the images the loader mapped, reading its record through the thread block, and reads their
   PE headers. ImageCount caps the record's count, and the lookups by base, address or name scan
   entries in record order, so the first match wins. ImageSpan clips an image's size so that base
   plus span never wraps. ImageRange is the bounds check behind every header read. ImageHeaders
   checks the DOS header, then the NT signature and file header, then the optional header, each
   before reading the next. */
enum { kDosHeaderSize = sizeof(IMAGE_DOS_HEADER) };

DWORD ImageCount(void) {
    DWORD count = *(const DWORD*)(LoaderRecord() + kLoaderImageCount);
    /* A count above kMaxLoaderImages is capped, so a damaged count cannot walk past the record's
       image table. */
    return count < kMaxLoaderImages ? count : kMaxLoaderImages;
}

const LoaderImage* ImageAt(DWORD index) {
    return (const LoaderImage*)(LoaderRecord() + kLoaderImages) + index;
}

DWORD ImageSpan(const LoaderImage* image) {
    /* This is the distance to the top of the address space. For example, base 0xFFFF0000 with size
       0x20000 gives a span of 0xFFFF. */
    DWORD room = 0xFFFFFFFFu - image->base;
    return image->size < room ? image->size : room;
}

const LoaderImage* ImageWithBase(DWORD base) {
    for (DWORD index = 0; index < ImageCount(); ++index) {
        const LoaderImage* image = ImageAt(index);
        /* Base 0 never matches, so a null handle finds no image even when an entry has base 0. */
        if (image->base == base && base != 0) return image;
    }
    return NULL;
}

const LoaderImage* ImageContaining(DWORD address) {
    for (DWORD index = 0; index < ImageCount(); ++index) {
        const LoaderImage* image = ImageAt(index);
        /* Comparing the offset from base, rather than base plus span, avoids any overflow. */
        if (address >= image->base && address - image->base < ImageSpan(image)) return image;
    }
    return NULL;
}

static BOOL SameName(const char* recorded, const char* name) {
    for (DWORD at = 0; at < kLoaderImageNameSize; ++at) {
        if (recorded[at] != name[at]) return FALSE;
        /* The name's NUL must match a recorded NUL, so a prefix of a recorded name does not match. */
        if (name[at] == '\0') return TRUE;
    }
    return FALSE; /* a record without its NUL names nothing */
}

const LoaderImage* ImageNamed(const char* name) {
    for (DWORD index = 0; index < ImageCount(); ++index) {
        const LoaderImage* image = ImageAt(index);
        if (SameName(image->name, name)) return image;
    }
    return NULL;
}

const void* ImageRange(const LoaderImage* image, DWORD rva, DWORD length) {
    DWORD span = ImageSpan(image);
    /* The check is written so that rva plus length is never computed and cannot wrap. With span
       0x1000, rva 0xFF0 and length 0x20, 0x20 exceeds 0x10, so the result is NULL. */
    if (rva > span || length > span - rva) return NULL;
    return (const void*)(image->base + rva);
}

const IMAGE_NT_HEADERS32* ImageHeaders(const LoaderImage* image) {
    const IMAGE_DOS_HEADER* dos = ImageRange(image, 0, kDosHeaderSize);
    if (dos == NULL || dos->e_magic != IMAGE_DOS_SIGNATURE) return NULL;
    DWORD offset = (DWORD)dos->e_lfanew;
    const DWORD headersBeforeOptional = offsetof(IMAGE_NT_HEADERS32, OptionalHeader);
    /* Only the signature and file header are checked here, because SizeOfOptionalHeader says how
       much more may be read. */
    const IMAGE_NT_HEADERS32* headers = ImageRange(image, offset, headersBeforeOptional);
    if (headers == NULL || headers->Signature != IMAGE_NT_SIGNATURE) return NULL;
    DWORD optionalSize = headers->FileHeader.SizeOfOptionalHeader;
    /* The optional header must reach at least DataDirectory, so that Magic and the fixed fields
       lie inside the image. */
    if (optionalSize < offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) ||
        ImageRange(image, offset, headersBeforeOptional + optionalSize) == NULL ||
        headers->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return NULL;
    return headers;
}
