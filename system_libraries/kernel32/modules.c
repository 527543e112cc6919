/* Module handles and exported routines. Nothing is ever loaded here: every image the module can
   reach was mapped by the host's loader before any code ran, and its record names them all. */
#include "kernel32_private.h"

enum {
    kMaxNameCharacters = 32767, /* the longest path Windows accepts */
    kOrdinalLimit = 0x10000,    /* a routine "name" below this is an ordinal */
};

static const char kDefaultExtension[] = ".dll";

static DWORD NameCharacter(const char* narrow, const WCHAR* wide, DWORD at) {
    return wide != NULL ? wide[at] : (BYTE)narrow[at];
}

/* The form in which the loader records `name` (one of narrow and wide): what follows its last
   slash, in lower case, ".dll" added when it has no extension, a trailing dot (no extension)
   dropped. FALSE when no recorded name could be that. */
static BOOL RecordedNameOf(const char* narrow, const WCHAR* wide, char* out) {
    DWORD length = 0;
    DWORD fileStart = 0;
    for (DWORD c; (c = NameCharacter(narrow, wide, length)) != 0;) {
        if (c == '\\' || c == '/') fileStart = length + 1;
        if (++length > kMaxNameCharacters) return FALSE;
    }
    DWORD count = 0;
    BOOL hasDot = FALSE;
    for (DWORD at = fileStart; at < length; ++at) {
        DWORD c = NameCharacter(narrow, wide, at);
        if (c > 0xFF || count == kLoaderImageNameSize - 1) return FALSE;
        if (c == '.') hasDot = TRUE;
        out[count++] = (char)(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    if (count > 0 && out[count - 1] == '.') {
        --count;
    } else if (!hasDot) {
        for (const char* extra = kDefaultExtension; *extra != '\0'; ++extra) {
            if (count == kLoaderImageNameSize - 1) return FALSE;
            out[count++] = *extra;
        }
    }
    out[count] = '\0';
    return count > 0;
}

/* The base of the image `name` names (NULL: the module, listed first); NULL with
   ERROR_MOD_NOT_FOUND when none was mapped. */
static HMODULE ModuleNamed(const char* narrow, const WCHAR* wide) {
    const LoaderImage* image = NULL;
    char recorded[kLoaderImageNameSize];
    if (narrow == NULL && wide == NULL) {
        if (ImageCount() > 0) image = ImageAt(0);
    } else if (RecordedNameOf(narrow, wide, recorded)) {
        image = ImageNamed(recorded);
    }
    if (image == NULL) {
        SetErrorCode(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    return (HMODULE)image->base;
}

HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
    return ModuleNamed(name, NULL);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
    return ModuleNamed(NULL, name);
}

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
    if (module == NULL) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HMODULE found;
    if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
        const LoaderImage* image = ImageContaining((DWORD)name);
        found = image != NULL ? (HMODULE)image->base : NULL;
        if (found == NULL) SetErrorCode(ERROR_MOD_NOT_FOUND);
    } else {
        found = ModuleNamed(NULL, name);
    }
    *module = found;
    return found != NULL;
}

HMODULE WINAPI LoadLibraryA(LPCSTR name) {
    if (name == NULL) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return ModuleNamed(name, NULL);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR name) {
    if (name == NULL) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    return ModuleNamed(NULL, name);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
    if (ImageWithBase((DWORD)module) == NULL) {
        SetErrorCode(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

/* A table of `count` entries of `entrySize` bytes at `rva`, or NULL when it leaves the image. */
static const void* ImageTable(const LoaderImage* image, DWORD rva, DWORD count, DWORD entrySize) {
    if (count > 0xFFFFFFFFu / entrySize) return NULL;
    return ImageRange(image, rva, count * entrySize);
}

/* The order of the exported name at `rva` against `name`, as the linker sorted them; a name that
   runs off the image's end sorts last and matches nothing. */
static int CompareExportName(const LoaderImage* image, DWORD rva, const char* name) {
    DWORD span = ImageSpan(image);
    if (rva >= span) return 1;
    const BYTE* exported = (const BYTE*)(image->base + rva);
    for (DWORD at = 0; at < span - rva; ++at) {
        BYTE have = exported[at];
        BYTE want = (BYTE)name[at];
        if (have != want) return have < want ? -1 : 1;
        if (have == '\0') return 0;
    }
    return 1;
}

/* The index in the address table of the routine exported as `name`, by binary search of the
   sorted name table. */
static BOOL ExportIndexByName(const LoaderImage* image, const IMAGE_EXPORT_DIRECTORY* exports,
                              const char* name, DWORD* index) {
    DWORD count = exports->NumberOfNames;
    const DWORD* names = ImageTable(image, exports->AddressOfNames, count, sizeof(DWORD));
    const WORD* ordinals = ImageTable(image, exports->AddressOfNameOrdinals, count, sizeof(WORD));
    if (names == NULL || ordinals == NULL) return FALSE;
    DWORD low = 0;
    DWORD high = count;
    while (low < high) {
        DWORD middle = low + (high - low) / 2;
        int order = CompareExportName(image, names[middle], name);
        if (order == 0) {
            *index = ordinals[middle];
            return TRUE;
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return FALSE;
}

/* The RVA of the routine `name` (or ordinal) exports, or 0: not exported, or forwarded to
   another library. */
static DWORD ExportedRoutine(const LoaderImage* image, LPCSTR name) {
    const IMAGE_NT_HEADERS32* headers = ImageHeaders(image);
    if (headers == NULL ||
        headers->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT ||
        headers->FileHeader.SizeOfOptionalHeader <
            offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory) +
                (IMAGE_DIRECTORY_ENTRY_EXPORT + 1) * sizeof(IMAGE_DATA_DIRECTORY))
        return 0;
    const IMAGE_DATA_DIRECTORY* directory =
        &headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const IMAGE_EXPORT_DIRECTORY* exports =
        ImageRange(image, directory->VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY));
    if (directory->VirtualAddress == 0 || exports == NULL) return 0;
    DWORD count = exports->NumberOfFunctions;
    const DWORD* routines = ImageTable(image, exports->AddressOfFunctions, count, sizeof(DWORD));
    if (routines == NULL) return 0;
    DWORD index;
    if ((DWORD)name < kOrdinalLimit)
        index = (DWORD)name - exports->Base; /* wraps past count below the first ordinal */
    else if (!ExportIndexByName(image, exports, name, &index))
        return 0;
    if (index >= count) return 0;
    DWORD rva = routines[index];
    if (rva == 0 || rva >= ImageSpan(image)) return 0;
    if (rva - directory->VirtualAddress < directory->Size) return 0; /* forwarded */
    return rva;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR name) {
    const LoaderImage* image = ImageWithBase((DWORD)module);
    if (image == NULL) {
        SetErrorCode(ERROR_INVALID_HANDLE);
        return NULL;
    }
    DWORD rva = ExportedRoutine(image, name);
    if (rva == 0) {
        SetErrorCode(ERROR_PROC_NOT_FOUND);
        return NULL;
    }
    return (FARPROC)(image->base + rva);
}
