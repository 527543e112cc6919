/* What the address space holds, as VirtualQuery tells it: the mapped images, section by section,
   and the heap; and VirtualProtect, which asks the host to change pages of the images. */
#include "kernel32_private.h"

/* Answers VirtualQuery from the loader record. An address in a mapped image is described page by
   page from that image's section table. An address in the heap is one read-write region running to
   the heap's end. Any other address fails. VirtualProtect accepts only ranges inside a single
   image. It reads the previous protection through the same section walk, then asks the host to
   change the pages. The page helpers round to 4 KiB and clamp at the last page of the address
   space. */
enum { kPageSize = 0x1000, kMaxSections = 96 };

#define kPageMask (~(DWORD)(kPageSize - 1))

static DWORD PageStart(DWORD value) {
    return value & kPageMask;
}

static DWORD PageEnd(DWORD value) {
    /* Rounds up to a page boundary: 0x1801 gives 0x2000. Any value past the last page's start
       clamps to 0xFFFFF000, so adding kPageSize - 1 cannot wrap. */
    return value > PageStart(0xFFFFFFFFu) ? PageStart(0xFFFFFFFFu)
                                          : PageStart(value + kPageSize - 1);
}

static DWORD ProtectionOf(DWORD characteristics) {
    BOOL readable = (characteristics & IMAGE_SCN_MEM_READ) != 0;
    BOOL writable = (characteristics & IMAGE_SCN_MEM_WRITE) != 0;
    /* Executable sections are classed by the write bit before the read bit, so a writable one is
       execute-read-write even without the read bit. */
    if (characteristics & IMAGE_SCN_MEM_EXECUTE)
        return writable ? PAGE_EXECUTE_READWRITE : readable ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    if (writable) return PAGE_READWRITE;
    return readable ? PAGE_READONLY : PAGE_NOACCESS;
}

/* The region of `image` that holds the page at `rva`: where it ends and its protection. Pages
   in no section (the headers) are read-only up to the next section. */
static void DescribeImagePage(const LoaderImage* image, DWORD rva, DWORD* end, DWORD* protect) {
    DWORD span = ImageSpan(image);
    *end = PageEnd(span);
    *protect = PAGE_READONLY;
    const IMAGE_NT_HEADERS32* headers = ImageHeaders(image);
    /* Without readable headers, or with more than kMaxSections sections, the page keeps the
       default: read-only to the image's end. */
    if (headers == NULL) return;
    DWORD count = headers->FileHeader.NumberOfSections;
    if (count > kMaxSections) return;
    /* The section table follows the optional header. Its RVA is the headers' offset in the image,
       plus the offset of OptionalHeader, plus SizeOfOptionalHeader. */
    DWORD tableRva = (DWORD)headers - image->base + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) +
                     headers->FileHeader.SizeOfOptionalHeader;
    const IMAGE_SECTION_HEADER* sections =
        ImageRange(image, tableRva, count * sizeof(IMAGE_SECTION_HEADER));
    if (sections == NULL) return;
    for (DWORD index = 0; index < count; ++index) {
        const IMAGE_SECTION_HEADER* section = &sections[index];
        DWORD start = section->VirtualAddress;
        /* A VirtualSize of zero falls back to the raw data size. */
        DWORD size =
            section->Misc.VirtualSize != 0 ? section->Misc.VirtualSize : section->SizeOfRawData;
        if (start >= span) continue;
        if (size > span - start) size = span - start;
        DWORD sectionEnd = PageEnd(start + size);
        /* The start is rounded down, so a section beginning mid-page covers that whole page. */
        if (rva >= PageStart(start) && rva < sectionEnd) {
            *end = sectionEnd;
            *protect = ProtectionOf(section->Characteristics);
            return;
        }
        /* A page in no section ends at the nearest section that starts above it, taken as a
           minimum in any table order. For example, rva 0 with sections at 0x3000 and 0x1000 gives
           an end of 0x1000. */
        if (PageStart(start) > rva && PageStart(start) < *end) *end = PageStart(start);
    }
}

SIZE_T WINAPI VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length) {
    if (length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetErrorCode(ERROR_BAD_LENGTH);
        return 0;
    }
    if (info == NULL) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const BYTE* record = LoaderRecord();
    DWORD heapBase = *(const DWORD*)(record + kLoaderHeapBase);
    DWORD heapSize = *(const DWORD*)(record + kLoaderHeapSize);
    const LoaderImage* image = ImageContaining((DWORD)address);
    if (image != NULL) {
        DWORD rva = PageStart((DWORD)address - image->base);
        DWORD end;
        DWORD protect;
        DescribeImagePage(image, rva, &end, &protect);
        info->BaseAddress = (PVOID)(image->base + rva);
        info->AllocationBase = (PVOID)image->base;
        info->AllocationProtect = PAGE_EXECUTE_WRITECOPY;
        info->RegionSize = end - rva;
        info->State = MEM_COMMIT;
        info->Protect = protect;
        info->Type = MEM_IMAGE;
    } else if ((DWORD)address - heapBase < heapSize) {
        DWORD offset = PageStart((DWORD)address - heapBase);
        info->BaseAddress = (PVOID)(heapBase + offset);
        info->AllocationBase = (PVOID)heapBase;
        info->AllocationProtect = PAGE_READWRITE;
        /* The heap is reported as a single region from the queried page to the page-rounded end. */
        info->RegionSize = PageEnd(heapSize) - offset;
        info->State = MEM_COMMIT;
        info->Protect = PAGE_READWRITE;
        info->Type = MEM_PRIVATE;
    } else {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return sizeof(MEMORY_BASIC_INFORMATION);
}

/* The host's access bits (1 read, 2 write, 4 execute) for a page protection, or -1. */
static int AccessOf(DWORD protect) {
    switch (protect) {
        case PAGE_NOACCESS:
            return 0;
        case PAGE_READONLY:
            return 1;
        case PAGE_READWRITE:
        /* Write-copy gets the same host bits as read-write. */
        case PAGE_WRITECOPY:
            return 3;
        case PAGE_EXECUTE:
        case PAGE_EXECUTE_READ:
            return 5;
        case PAGE_EXECUTE_READWRITE:
        case PAGE_EXECUTE_WRITECOPY:
            return 7;
        default:
            return -1;
    }
}

/* Pages of the mapped images only, as the C runtime's start-up changes them to patch its
   references to data of other libraries; the previous protection is what VirtualQuery says. */
BOOL WINAPI VirtualProtect(LPVOID address, SIZE_T size, DWORD protect, PDWORD oldProtect) {
    int access = AccessOf(protect);
    if (access < 0 || size == 0) {
        SetErrorCode(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (oldProtect == NULL) {
        SetErrorCode(ERROR_NOACCESS);
        return FALSE;
    }
    DWORD first = PageStart((DWORD)address);
    /* This is the last byte of the range. If the range wraps past the top of the address space,
       last falls below first and the call fails. */
    DWORD last = (DWORD)address + (size - 1);
    const LoaderImage* image = ImageContaining(first);
    /* The first page and the last byte must both lie in the same image. */
    if (last < first || image == NULL || ImageContaining(last) != image) {
        SetErrorCode(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    DWORD end;
    DWORD previous;
    /* The previous protection comes from the first page's region before the host changes anything. */
    DescribeImagePage(image, first - image->base, &end, &previous);
    /* The length covers whole pages through the page holding the last byte. For example, address
       0x401800 with size 0x1000 gives first 0x401000 and last 0x4027FF, so the length is 0x403000
       - 0x401000 = 0x2000. */
    if (!HostProtect((void*)first, PageEnd(last + 1) - first, (unsigned)access)) {
        SetErrorCode(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *oldProtect = previous;
    return TRUE;
}
