/* malloc and its family on KERNEL32's process heap. */
#include "msvcrt_internal.h"

/* The largest block asked for that the heap is even asked about: larger requests, and sizes
   that wrapped around, fail at once. */
static const size_t kLargestRequest = 0xFFFFFFE0u;

static void* allocate(size_t size, unsigned long flags) {
    if (size > kLargestRequest) {
        errno = ENOMEM;
        return NULL;
    }
    /* Every successful malloc gives a distinct block, malloc(0) included. */
    void* block = HeapAlloc(GetProcessHeap(), flags, size ? size : 1);
    if (!block) errno = ENOMEM;
    return block;
}

void* __cdecl malloc(size_t size) {
    return allocate(size, 0);
}

void* __cdecl calloc(size_t count, size_t size) {
    if (size != 0 && count > kLargestRequest / size) {
        errno = ENOMEM;
        return NULL;
    }
    return allocate(count * size, HEAP_ZERO_MEMORY);
}

void* __cdecl realloc(void* block, size_t size) {
    if (!block) return malloc(size);
    if (size == 0) {
        free(block);
        return NULL;
    }
    if (size > kLargestRequest) {
        errno = ENOMEM;
        return NULL;
    }
    /* On failure the block stays as it was, the caller's still. */
    void* moved = HeapReAlloc(GetProcessHeap(), 0, block, size);
    if (!moved) errno = ENOMEM;
    return moved;
}

void __cdecl free(void* block) {
    if (block) HeapFree(GetProcessHeap(), 0, block);
}

/* An aligned block is carved out of a malloc'ed one, whose address is kept in the word just
   before the aligned address for _aligned_free. */
void* __cdecl _aligned_malloc(size_t size, size_t alignment) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        errno = EINVAL;
        return NULL;
    }
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    const size_t overhead = alignment - 1 + sizeof(void*);
    if (overhead > kLargestRequest || size > kLargestRequest - overhead) {
        errno = ENOMEM;
        return NULL;
    }
    char* raw = malloc(size + overhead);
    if (!raw) return NULL;
    const size_t aligned = ((size_t)raw + overhead) & ~(alignment - 1);
    ((void**)aligned)[-1] = raw;
    return (void*)aligned;
}

void __cdecl _aligned_free(void* block) {
    if (block) free(((void**)block)[-1]);
}
