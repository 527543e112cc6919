/* The process a gauge module built with a C runtime runs in, on the engines that give it our own
   system libraries: the thread block (the segment FS addresses), the loader's record of the
   libraries it mapped, the thread-local data and the heap. The host's loader lays them out at
   these addresses before any library's code runs; our KERNEL32 reads them. Shared by the host
   (C++) and the libraries (C), so plain enumerations of byte offsets. */
#ifndef GAUGEHOST_PROCESS_BLOCK_H
#define GAUGEHOST_PROCESS_BLOCK_H

enum {
    /* The process region: thread block, loader record, thread-local data; read and write. */
    kProcessRegionBase = 0x7F000000,
    kProcessRegionSize = 0x10000,
    kThreadBlock = kProcessRegionBase,
    kLoaderRecord = kProcessRegionBase + 0x1000,
    kTlsArray = kProcessRegionBase + 0x2000, /* one word for each image with thread-local data */
    kMaxTlsImages = 16,
    kTlsData = kTlsArray + 4 * kMaxTlsImages, /* the images' blocks, one after another */
    kTlsDataEnd = kProcessRegionBase + kProcessRegionSize,

    /* The heap our KERNEL32 hands out, read and write: every byte of it mapped at load. */
    kProcessHeapBase = 0x7F100000,
    kProcessHeapSize = 12 << 20,

    /* The thread block's fields, as Windows lays them out. */
    kThreadExceptionList = 0x00, /* 0xFFFFFFFF: no handler */
    kThreadStackBase = 0x04,     /* the top of the call stack */
    kThreadStackLimit = 0x08,
    kThreadSelf = 0x18,
    kThreadProcessId = 0x20,
    kThreadId = 0x24,
    kThreadTlsPointer = 0x2C,   /* kTlsArray */
    kThreadProcessBlock = 0x30, /* kLoaderRecord */
    kThreadLastError = 0x34,
    kThreadTlsSlots = 0xE10, /* TlsAlloc's slots */
    kTlsSlots = 64,

    /* The loader record: the heap, then each image mapped (the module first), by its name as
       imported, in lower case. */
    kLoaderHeapBase = 0x00,
    kLoaderHeapSize = 0x04,
    kLoaderImageCount = 0x08,
    kLoaderImages = 0x10,
    kLoaderImageBase = 0x00,
    kLoaderImageSize = 0x04,
    kLoaderImageName = 0x08,
    kLoaderImageNameSize = 56, /* NUL-terminated */
    kLoaderImageEntrySize = 64,
    kMaxLoaderImages = 32,

    /* Values the thread block holds, the same on every engine. */
    kProcessIdValue = 0x10,
    kThreadIdValue = 0x14
};

#endif
