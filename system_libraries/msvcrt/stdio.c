/* The standard streams. stdout and stderr are the module's debug output: each collects its bytes
   and hands them to the host a line at a time. stdin is empty. Every other FILE pointer names
   no stream, since no file can be opened (files.c). */
#include "msvcrt_internal.h"

_Static_assert(sizeof(FILE) == 32, "FILE as <stdio.h> lays it out");

FILE _iob[kStandardStreams] = {
    {._flag = _IOREAD, ._file = kStdinDescriptor},
    {._flag = _IOWRT, ._file = kStdoutDescriptor},
    {._flag = _IOWRT, ._file = kStderrDescriptor},
};

/* A debug stream's bytes wait until a line ends or this many are waiting. */
enum { kPendingLimit = 255 };

struct pending_output {
    unsigned count;
    char bytes[kPendingLimit + 1]; /* and the NUL HostOutput reads to */
};

static struct pending_output pending[kStandardStreams]; /* by descriptor; stdin's is unused */

static void flush_pending(struct pending_output* output) {
    if (output->count == 0) return;
    output->bytes[output->count] = 0;
    output->count = 0;
    HostOutput(output->bytes);
}

void debug_stream_write(int descriptor, const char* bytes, size_t count) {
    if (descriptor != kStdoutDescriptor && descriptor != kStderrDescriptor) return;
    struct pending_output* output = &pending[descriptor];
    for (size_t i = 0; i < count; ++i) {
        /* A NUL would end the text the host reads; it carries nothing there. */
        if (bytes[i] == 0) continue;
        output->bytes[output->count++] = bytes[i];
        if (bytes[i] == '\n' || output->count == kPendingLimit) flush_pending(output);
    }
}

void debug_streams_flush(void) {
    flush_pending(&pending[kStdoutDescriptor]);
    flush_pending(&pending[kStderrDescriptor]);
}

/* The descriptor of a standard stream, or -1 for any other pointer. */
static int standard_descriptor(const FILE* stream) {
    for (int descriptor = 0; descriptor < kStandardStreams; ++descriptor) {
        if (stream == &_iob[descriptor]) return descriptor;
    }
    return -1;
}

/* The descriptor of stdout or stderr; otherwise -1, with errno set. */
static int output_descriptor(const FILE* stream) {
    const int descriptor = standard_descriptor(stream);
    if (descriptor == kStdoutDescriptor || descriptor == kStderrDescriptor) return descriptor;
    errno = EBADF;
    return -1;
}

int __cdecl fflush(FILE* stream) {
    if (!stream) {
        debug_streams_flush();
        return 0;
    }
    const int descriptor = standard_descriptor(stream);
    if (descriptor < 0) {
        errno = EBADF;
        return EOF;
    }
    if (descriptor != kStdinDescriptor) flush_pending(&pending[descriptor]);
    return 0;
}

int __cdecl fclose(FILE* stream) {
    if (standard_descriptor(stream) < 0) {
        errno = EINVAL;
        return EOF;
    }
    return fflush(stream);
}

int __cdecl fgetpos(FILE* stream, fpos_t* position) {
    (void)stream;
    (void)position;
    errno = EBADF;
    return -1;
}

int __cdecl fsetpos(FILE* stream, const fpos_t* position) {
    (void)stream;
    (void)position;
    errno = EBADF;
    return -1;
}

/* The streams' buffering is the collection above: nothing to change. */
int __cdecl setvbuf(FILE* stream, char* buffer, int mode, size_t size) {
    (void)stream;
    (void)buffer;
    (void)mode;
    (void)size;
    return 0;
}

int __cdecl _fileno(FILE* stream) {
    const int descriptor = standard_descriptor(stream);
    if (descriptor < 0) errno = EINVAL;
    return descriptor;
}

/* Output. */

int __cdecl fputc(int character, FILE* stream) {
    const int descriptor = output_descriptor(stream);
    if (descriptor < 0) return EOF;
    const char byte = (char)character;
    debug_stream_write(descriptor, &byte, 1);
    return (unsigned char)byte;
}

int __cdecl putc(int character, FILE* stream) {
    return fputc(character, stream);
}

/* The character's low byte, as a narrow stream takes it. */
wint_t __cdecl putwc(wchar_t character, FILE* stream) {
    if (fputc(character & 0xFF, stream) == EOF) return WEOF;
    return character;
}

int __cdecl fputs(const char* text, FILE* stream) {
    const int descriptor = output_descriptor(stream);
    if (descriptor < 0) return EOF;
    debug_stream_write(descriptor, text, strlen(text));
    return 0;
}

size_t __cdecl fwrite(const void* items, size_t size, size_t count, FILE* stream) {
    const int descriptor = output_descriptor(stream);
    if (descriptor < 0 || size == 0 || count == 0) return 0;
    /* No buffer spans more than the address space. */
    if (count > (size_t)-1 / size) {
        errno = EINVAL;
        return 0;
    }
    debug_stream_write(descriptor, items, size * count);
    return count;
}

int __cdecl vfprintf(FILE* stream, const char* format, va_list arguments) {
    const int descriptor = output_descriptor(stream);
    if (descriptor < 0) return -1;
    struct format_sink sink = {NULL, 0, descriptor, 0, 0};
    return format_to_sink(&sink, format, arguments);
}

/* Input: stdin is at its end, and nothing else is open. */

size_t __cdecl fread(void* items, size_t size, size_t count, FILE* stream) {
    (void)items;
    (void)size;
    (void)count;
    if (standard_descriptor(stream) != kStdinDescriptor) errno = EBADF;
    return 0;
}

int __cdecl getc(FILE* stream) {
    if (standard_descriptor(stream) != kStdinDescriptor) errno = EBADF;
    return EOF;
}

wint_t __cdecl getwc(FILE* stream) {
    if (standard_descriptor(stream) != kStdinDescriptor) errno = EBADF;
    return WEOF;
}

/* Nothing was read, so there is nothing to push back. */
int __cdecl ungetc(int character, FILE* stream) {
    (void)character;
    (void)stream;
    return EOF;
}

wint_t __cdecl ungetwc(wint_t character, FILE* stream) {
    (void)character;
    (void)stream;
    return WEOF;
}
