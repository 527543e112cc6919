/* The process heap: the region the loader record names, mapped read-write before any code runs,
   handed out in blocks by first fit over a list of free blocks. Each block starts with a header
   holding its size, the size of the block below it (so that freeing merges both neighbours) and a
   check value mixed from its address, size and state, by which a pointer that is not a live block
   is recognised: freeing it ends the call rather than damaging the heap. */
#include "kernel32_private.h"

enum {
    kBlockAlignment = 8,
    kHeaderSize = 16,
    kMinPayload = 8, /* room for a free block's links */
    kMinBlockSize = kHeaderSize + kMinPayload,
    /* The most of the region used; keeps every size sum far from overflow. */
    kMaxHeapSpan = 0x40000000,
};

#define kLiveState 0x4C495645u
#define kFreeState 0x46524545u
#define kCheckMix 0x9E3779B1u

typedef struct HeapBlock {
    DWORD size;         /* the whole block, header included: a multiple of kBlockAlignment */
    DWORD previousSize; /* the block just below it; 0 for the first */
    DWORD requested;    /* bytes asked for, while live */
    DWORD check;        /* CheckFor(block, kLiveState or kFreeState) */
} HeapBlock;

/* A free block's place in the free list, in its payload. */
typedef struct FreeLinks {
    HeapBlock* next;
    HeapBlock* previous;
} FreeLinks;

_Static_assert(sizeof(HeapBlock) == kHeaderSize, "block header");
_Static_assert(sizeof(FreeLinks) <= kMinPayload, "free links fit the smallest block");

static BOOL heapReady = FALSE;
static DWORD heapHandle = 0; /* the region's base */
static DWORD heapStart = 0;  /* the aligned span the blocks tile */
static DWORD heapEnd = 0;
static HeapBlock* freeList = NULL;

static DWORD CheckFor(const HeapBlock* block, DWORD state) {
    return state ^ (DWORD)block ^ (block->size * kCheckMix);
}

static void Seal(HeapBlock* block, DWORD state) {
    block->check = CheckFor(block, state);
}

static BYTE* PayloadOf(HeapBlock* block) {
    return (BYTE*)(block + 1);
}

static FreeLinks* LinksOf(HeapBlock* block) {
    return (FreeLinks*)PayloadOf(block);
}

/* Whether a block header in `state` lies at `address`, wholly inside the heap. */
static BOOL IsBlockAt(DWORD address, DWORD state) {
    if (address < heapStart || address >= heapEnd || heapEnd - address < kMinBlockSize ||
        address % kBlockAlignment != 0)
        return FALSE;
    const HeapBlock* block = (const HeapBlock*)address;
    if (block->size < kMinBlockSize || block->size % kBlockAlignment != 0 ||
        block->size > heapEnd - address || block->check != CheckFor(block, state))
        return FALSE;
    return state != kLiveState || block->requested <= block->size - kHeaderSize;
}

static void SetUpHeap(void) {
    if (heapReady) return;
    heapReady = TRUE;
    const BYTE* record = LoaderRecord();
    DWORD base = *(const DWORD*)(record + kLoaderHeapBase);
    DWORD size = *(const DWORD*)(record + kLoaderHeapSize);
    heapHandle = base;
    if (size > kMaxHeapSpan) size = kMaxHeapSpan;
    if (size > 0xFFFFFFFFu - base) size = 0xFFFFFFFFu - base;
    if (base == 0 || size < kMinBlockSize + kBlockAlignment)
        return; /* no room: every request fails */
    heapStart = (base + kBlockAlignment - 1) & ~(DWORD)(kBlockAlignment - 1);
    heapEnd = (base + size) & ~(DWORD)(kBlockAlignment - 1);
    HeapBlock* whole = (HeapBlock*)heapStart;
    whole->size = heapEnd - heapStart;
    whole->previousSize = 0;
    whole->requested = 0;
    Seal(whole, kFreeState);
    LinksOf(whole)->next = NULL;
    LinksOf(whole)->previous = NULL;
    freeList = whole;
}

static BOOL IsProcessHeap(HANDLE heap) {
    SetUpHeap();
    return heapHandle != 0 && (DWORD)heap == heapHandle;
}

/* The block size that holds `bytes`; FALSE when no block of the heap could. */
static BOOL BlockSizeFor(SIZE_T bytes, DWORD* size) {
    if (bytes > heapEnd - heapStart) return FALSE;
    DWORD payload = (bytes + kBlockAlignment - 1) & ~(DWORD)(kBlockAlignment - 1);
    if (payload < kMinPayload) payload = kMinPayload;
    *size = kHeaderSize + payload;
    return TRUE;
}

static void RequireFreeBlock(const char* function, HeapBlock* block) {
    if (!IsBlockAt((DWORD)block, kFreeState))
        StopAtAddress(function, block, "is in the heap's free list but is not a free block");
}

static void LinkFree(HeapBlock* block) {
    LinksOf(block)->next = freeList;
    LinksOf(block)->previous = NULL;
    if (freeList != NULL) LinksOf(freeList)->previous = block;
    freeList = block;
}

static void UnlinkFree(const char* function, HeapBlock* block) {
    FreeLinks* links = LinksOf(block);
    if (links->next != NULL) RequireFreeBlock(function, links->next);
    if (links->previous != NULL) {
        RequireFreeBlock(function, links->previous);
        LinksOf(links->previous)->next = links->next;
    } else if (freeList == block) {
        freeList = links->next;
    } else {
        StopAtAddress(function, block, "is a free block missing from the heap's free list");
    }
    if (links->next != NULL) LinksOf(links->next)->previous = links->previous;
}

/* The block just above `block`, or NULL at the heap's end. */
static HeapBlock* FollowerOf(const char* function, HeapBlock* block) {
    DWORD address = (DWORD)block + block->size;
    if (address == heapEnd) return NULL;
    if (!IsBlockAt(address, kLiveState) && !IsBlockAt(address, kFreeState))
        StopAtAddress(function, (const void*)address, "is a damaged block of the heap");
    return (HeapBlock*)address;
}

/* The block just below `block`, or NULL at the heap's start. */
static HeapBlock* PredecessorOf(const char* function, HeapBlock* block) {
    DWORD below = block->previousSize;
    if (below == 0) return NULL;
    DWORD address = (DWORD)block - below;
    if (below > (DWORD)block - heapStart ||
        (!IsBlockAt(address, kLiveState) && !IsBlockAt(address, kFreeState)) ||
        ((HeapBlock*)address)->size != below)
        StopAtAddress(function, block, "follows a damaged block of the heap");
    return (HeapBlock*)address;
}

static void UpdateFollower(const char* function, HeapBlock* block) {
    HeapBlock* follower = FollowerOf(function, block);
    if (follower != NULL) follower->previousSize = block->size;
}

/* Makes `block` (its size set) free, merged with free neighbours, on the free list. A merged
   block's header stays sealed free inside the larger one, so that freeing it again is seen. */
static void ReleaseBlock(const char* function, HeapBlock* block) {
    HeapBlock* follower = FollowerOf(function, block);
    if (follower != NULL && IsBlockAt((DWORD)follower, kFreeState)) {
        UnlinkFree(function, follower);
        block->size += follower->size;
    }
    Seal(block, kFreeState);
    HeapBlock* predecessor = PredecessorOf(function, block);
    if (predecessor != NULL && IsBlockAt((DWORD)predecessor, kFreeState)) {
        UnlinkFree(function, predecessor);
        predecessor->size += block->size;
        block = predecessor;
        Seal(block, kFreeState);
    }
    UpdateFollower(function, block);
    LinkFree(block);
}

/* Shrinks live `block`, its requested bytes set, to `size`, freeing the rest when it can hold a
   block. */
static void ReleaseTail(const char* function, HeapBlock* block, DWORD size) {
    DWORD rest = block->size - size;
    if (rest >= kMinBlockSize) {
        block->size = size;
        Seal(block, kLiveState);
        HeapBlock* tail = (HeapBlock*)((BYTE*)block + size);
        tail->size = rest;
        tail->previousSize = size;
        tail->requested = 0;
        ReleaseBlock(function, tail);
    } else {
        Seal(block, kLiveState);
    }
}

/* A live block for `bytes` from the first free block large enough, or NULL. */
static HeapBlock* TakeBlock(const char* function, SIZE_T bytes) {
    DWORD size;
    if (!BlockSizeFor(bytes, &size)) return NULL;
    for (HeapBlock* block = freeList; block != NULL; block = LinksOf(block)->next) {
        RequireFreeBlock(function, block);
        if (block->size >= size) {
            UnlinkFree(function, block);
            block->requested = bytes;
            ReleaseTail(function, block, size);
            return block;
        }
    }
    return NULL;
}

/* Grows or shrinks live `block` to hold `bytes` in `size` where it lies; FALSE, with nothing
   changed, when the block above is not free and large enough. */
static BOOL ResizeInPlace(const char* function, HeapBlock* block, SIZE_T bytes, DWORD size) {
    if (size > block->size) {
        HeapBlock* follower = FollowerOf(function, block);
        if (follower == NULL || !IsBlockAt((DWORD)follower, kFreeState) ||
            follower->size < size - block->size)
            return FALSE;
        UnlinkFree(function, follower);
        block->size += follower->size;
        Seal(block, kLiveState);
        UpdateFollower(function, block);
    }
    block->requested = bytes;
    ReleaseTail(function, block, size);
    return TRUE;
}

static HeapBlock* FindLiveBlock(LPCVOID memory) {
    DWORD address = (DWORD)memory - kHeaderSize;
    return IsBlockAt(address, kLiveState) ? (HeapBlock*)address : NULL;
}

/* The live block at `memory`; ends the call when there is none. */
static HeapBlock* RequireLiveBlock(const char* function, LPCVOID memory) {
    HeapBlock* block = FindLiveBlock(memory);
    if (block != NULL) return block;
    if (IsBlockAt((DWORD)memory - kHeaderSize, kFreeState))
        StopAtAddress(function, memory, "is a block of the heap already freed");
    StopAtAddress(function, memory, "is not a block of the heap");
}

HANDLE WINAPI GetProcessHeap(void) {
    SetUpHeap();
    return (HANDLE)heapHandle;
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    if (!IsProcessHeap(heap)) {
        SetErrorCode(ERROR_INVALID_HANDLE);
        return NULL;
    }
    HeapBlock* block = TakeBlock("HeapAlloc", bytes);
    if (block == NULL) {
        SetErrorCode(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (flags & HEAP_ZERO_MEMORY) FillBytes(PayloadOf(block), 0, bytes);
    return PayloadOf(block);
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
    (void)flags;
    if (!IsProcessHeap(heap)) {
        SetErrorCode(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (memory == NULL) return TRUE;
    ReleaseBlock("HeapFree", RequireLiveBlock("HeapFree", memory));
    return TRUE;
}

LPVOID WINAPI HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes) {
    static const char kFunction[] = "HeapReAlloc";
    if (!IsProcessHeap(heap)) {
        SetErrorCode(ERROR_INVALID_HANDLE);
        return NULL;
    }
    if (memory == NULL) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    HeapBlock* block = RequireLiveBlock(kFunction, memory);
    DWORD kept = block->requested;
    DWORD size;
    if (!BlockSizeFor(bytes, &size)) {
        SetErrorCode(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    if (!ResizeInPlace(kFunction, block, bytes, size)) {
        HeapBlock* moved =
            (flags & HEAP_REALLOC_IN_PLACE_ONLY) ? NULL : TakeBlock(kFunction, bytes);
        if (moved == NULL) {
            SetErrorCode(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        CopyBytes(PayloadOf(moved), memory, kept < bytes ? kept : bytes);
        ReleaseBlock(kFunction, block);
        block = moved;
    }
    if ((flags & HEAP_ZERO_MEMORY) && bytes > kept)
        FillBytes(PayloadOf(block) + kept, 0, bytes - kept);
    return PayloadOf(block);
}

SIZE_T WINAPI HeapSize(HANDLE heap, DWORD flags, LPCVOID memory) {
    (void)flags;
    if (!IsProcessHeap(heap)) {
        SetErrorCode(ERROR_INVALID_HANDLE);
        return (SIZE_T)-1;
    }
    HeapBlock* block = FindLiveBlock(memory);
    if (block == NULL) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return (SIZE_T)-1;
    }
    return block->requested;
}
