/* Files are out of a module's reach: every function that would open, read, seek, inspect or
   change one fails as the C library documents it failing, with errno EBADF for a descriptor
   and EACCES for a path. Only writes to descriptors 1 and 2 succeed: they are the debug output
   behind stdout and stderr. */
#include "msvcrt_internal.h"

enum { kInvalidHandle = -1 };

static int refuse_descriptor(void) {
    errno = EBADF;
    return -1;
}

static int refuse_path(void) {
    errno = EACCES;
    return -1;
}

FILE* __cdecl fopen(const char* path, const char* mode) {
    (void)path;
    (void)mode;
    errno = EACCES;
    return NULL;
}

FILE* __cdecl _wfopen(const wchar_t* path, const wchar_t* mode) {
    (void)path;
    (void)mode;
    errno = EACCES;
    return NULL;
}

FILE* __cdecl _fdopen(int descriptor, const char* mode) {
    (void)descriptor;
    (void)mode;
    errno = EACCES;
    return NULL;
}

int __cdecl _write(int descriptor, const void* bytes, unsigned count) {
    if (descriptor != kStdoutDescriptor && descriptor != kStderrDescriptor) {
        return refuse_descriptor();
    }
    if (count == 0) return 0;
    if (!bytes || count > (unsigned)INT_MAX) {
        errno = EINVAL;
        return -1;
    }
    debug_stream_write(descriptor, bytes, count);
    return (int)count;
}

/* Descriptors. */

int __cdecl _read(int descriptor, void* bytes, unsigned count) {
    (void)descriptor;
    (void)bytes;
    (void)count;
    return refuse_descriptor();
}

int __cdecl _close(int descriptor) {
    (void)descriptor;
    return refuse_descriptor();
}

long long __cdecl _lseeki64(int descriptor, long long offset, int origin) {
    (void)descriptor;
    (void)offset;
    (void)origin;
    return refuse_descriptor();
}

long long __cdecl _telli64(int descriptor) {
    (void)descriptor;
    return refuse_descriptor();
}

long long __cdecl _filelengthi64(int descriptor) {
    (void)descriptor;
    return refuse_descriptor();
}

int __cdecl _fstat64(int descriptor, struct _stat64* status) {
    (void)descriptor;
    (void)status;
    return refuse_descriptor();
}

intptr_t __cdecl _get_osfhandle(int descriptor) {
    (void)descriptor;
    errno = EBADF;
    return kInvalidHandle;
}

/* Paths. */

int __cdecl _wopen(const wchar_t* path, int flags, ...) {
    (void)path;
    (void)flags;
    return refuse_path();
}

int __cdecl _wstat64(const wchar_t* path, struct _stat64* status) {
    (void)path;
    (void)status;
    return refuse_path();
}

int __cdecl _wchdir(const wchar_t* path) {
    (void)path;
    return refuse_path();
}

int __cdecl _wchmod(const wchar_t* path, int mode) {
    (void)path;
    (void)mode;
    return refuse_path();
}

int __cdecl _wmkdir(const wchar_t* path) {
    (void)path;
    return refuse_path();
}

int __cdecl _wutime(const wchar_t* path, struct _utimbuf* times) {
    (void)path;
    (void)times;
    return refuse_path();
}

wchar_t* __cdecl _wgetcwd(wchar_t* buffer, int size) {
    (void)buffer;
    (void)size;
    errno = EACCES;
    return NULL;
}

wchar_t* __cdecl _wfullpath(wchar_t* buffer, const wchar_t* path, size_t size) {
    (void)buffer;
    (void)path;
    (void)size;
    errno = EACCES;
    return NULL;
}

intptr_t __cdecl _wfindfirst(const wchar_t* pattern, struct _wfinddata_t* found) {
    (void)pattern;
    (void)found;
    return refuse_path();
}

/* No search was ever started, so every search handle is a bad one. */
int __cdecl _wfindnext(intptr_t search, struct _wfinddata_t* found) {
    (void)search;
    (void)found;
    return refuse_descriptor();
}

int __cdecl _findclose(intptr_t search) {
    (void)search;
    return refuse_descriptor();
}
