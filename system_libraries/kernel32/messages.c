/* Debug output, which goes to the host, and system messages, of which there are none. */
#include "kernel32_private.h"

void WINAPI OutputDebugStringA(LPCSTR text) {
    if (text != NULL) HostOutput(text);
}

/* No message table is present, so no message is ever found; a buffer the caller asked to have
   allocated is left NULL, which LocalFree accepts. */
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId,
                            LPSTR buffer, DWORD size, va_list* arguments) {
    (void)source;
    (void)messageId;
    (void)languageId;
    (void)size;
    (void)arguments;
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) && buffer != NULL) *(LPSTR*)buffer = NULL;
    SetErrorCode(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

/* Only FormatMessageA hands out local memory here, and it never does. */
HLOCAL WINAPI LocalFree(HLOCAL memory) {
    (void)memory;
    return NULL;
}
