/* Files and volumes. A gauge reaches no file system here: each call fails as Windows documents
   its failure, with access denied, or an invalid handle for a handle this library never gave. */
#include "kernel32_private.h"

/* For calls that name a file, path or volume: each fails as if access were refused. */
static void DenyAccess(void) {
    SetErrorCode(ERROR_ACCESS_DENIED);
}

/* For calls given a handle: none can be valid, since no call here ever returns one. */
static void RejectHandle(void) {
    SetErrorCode(ERROR_INVALID_HANDLE);
}

/* Always INVALID_HANDLE_VALUE, so the handle-taking calls below can never receive a handle from
   this library. */
HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD access, DWORD sharing,
                          LPSECURITY_ATTRIBUTES attributes, DWORD disposition, DWORD flags,
                          HANDLE templateFile) {
    (void)name;
    (void)access;
    (void)sharing;
    (void)attributes;
    (void)disposition;
    (void)flags;
    (void)templateFile;
    DenyAccess();
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI CreateHardLinkW(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES attributes) {
    (void)link;
    (void)existing;
    (void)attributes;
    DenyAccess();
    return FALSE;
}

/* FALSE with ERROR_ACCESS_DENIED, as for every name-taking call that returns BOOL; no file is
   touched. */
BOOL WINAPI DeleteFileW(LPCWSTR name) {
    (void)name;
    DenyAccess();
    return FALSE;
}

BOOL WINAPI MoveFileExW(LPCWSTR existing, LPCWSTR renamed, DWORD flags) {
    (void)existing;
    (void)renamed;
    (void)flags;
    DenyAccess();
    return FALSE;
}

BOOL WINAPI RemoveDirectoryW(LPCWSTR name) {
    (void)name;
    DenyAccess();
    return FALSE;
}

/* INVALID_FILE_ATTRIBUTES is the failure value callers test for, with the error code giving the
   reason. */
DWORD WINAPI GetFileAttributesW(LPCWSTR name) {
    (void)name;
    DenyAccess();
    return INVALID_FILE_ATTRIBUTES;
}

/* 0 is this call's failure value; the path buffer and fileName are left untouched. */
DWORD WINAPI GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR path, LPWSTR* fileName) {
    (void)name;
    (void)size;
    (void)path;
    (void)fileName;
    DenyAccess();
    return 0;
}

/* 0 is a failure here too, so a caller never gets a temporary folder. */
DWORD WINAPI GetTempPathW(DWORD size, LPWSTR path) {
    (void)size;
    (void)path;
    DenyAccess();
    return 0;
}

BOOL WINAPI GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER available, PULARGE_INTEGER total,
                                PULARGE_INTEGER free) {
    (void)directory;
    (void)available;
    (void)total;
    (void)free;
    DenyAccess();
    return FALSE;
}

BOOL WINAPI GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize,
                                  LPDWORD serialNumber, LPDWORD maxComponentLength,
                                  LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                                  DWORD fileSystemNameSize) {
    (void)root;
    (void)volumeName;
    (void)volumeNameSize;
    (void)serialNumber;
    (void)maxComponentLength;
    (void)fileSystemFlags;
    (void)fileSystemName;
    (void)fileSystemNameSize;
    DenyAccess();
    return FALSE;
}

/* This search always fails, so FindNextVolumeW and FindVolumeClose only ever see handles not given
   here. */
HANDLE WINAPI FindFirstVolumeW(LPWSTR volumeName, DWORD size) {
    (void)volumeName;
    (void)size;
    DenyAccess();
    return INVALID_HANDLE_VALUE;
}

BOOL WINAPI FindNextVolumeW(HANDLE search, LPWSTR volumeName, DWORD size) {
    (void)search;
    (void)volumeName;
    (void)size;
    RejectHandle();
    return FALSE;
}

BOOL WINAPI FindVolumeClose(HANDLE search) {
    (void)search;
    RejectHandle();
    return FALSE;
}

BOOL WINAPI GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
    (void)file;
    (void)information;
    RejectHandle();
    return FALSE;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    (void)file;
    (void)size;
    RejectHandle();
    return FALSE;
}

/* FILE_TYPE_UNKNOWN together with a set error code marks a failure, not a known type. */
DWORD WINAPI GetFileType(HANDLE file) {
    (void)file;
    RejectHandle();
    return FILE_TYPE_UNKNOWN;
}

BOOL WINAPI SetEndOfFile(HANDLE file) {
    (void)file;
    RejectHandle();
    return FALSE;
}

/* INVALID_SET_FILE_POINTER with the error code set is the failure; distanceHigh is left as passed. */
DWORD WINAPI SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method) {
    (void)file;
    (void)distance;
    (void)distanceHigh;
    (void)method;
    RejectHandle();
    return INVALID_SET_FILE_POINTER;
}
