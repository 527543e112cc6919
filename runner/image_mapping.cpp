/*
 * Maps a module's memory at the exact addresses the host chose, with mapFixed under every mapping.
 * placeImage reserves the first free candidate span and records it in placedBase and placedSize.
 * mapImage then maps only the runs outside that span, copies in bytes, links host-function slots
 * to stubs, sets the final permissions and points FS at the thread block. protectPlaced later
 * changes permissions only inside the recorded span. Both mapImage and protectPlaced rely on
 * placeImage having run first.
 */
#include "image_mapping.h"

#include <asm/ldt.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "channel.h"
#include "common/hex.h"
#include "contract/access.h"
#include "contract/host_memory.h"
#include "process_memory.h"

namespace {

using namespace gaugehost;

// The span the place request reserved: the image and its libraries.
std::uint32_t placedBase = 0;
// Both stay zero until placeImage succeeds. Until then protectPlaced refuses every request,
// because only a zero size would fit in the empty span and it rejects zero sizes.
std::uint32_t placedSize = 0;

// MAP_FIXED_NOREPLACE fails rather than replacing an existing mapping, so an occupied address
// gives false. Nothing already mapped is clobbered.
bool mapFixed(std::uint32_t address, std::uint32_t size, int protection) {
    void* mapped = mmap(at(address), size, protection,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped == MAP_FAILED) return false;
    if (mapped != at(address)) {  // QEMU takes the address as a hint
        munmap(mapped, size);
        return false;
    }
    return true;
}

// Translates Access bits into mmap protection flags; for example, read plus execute gives
// PROT_READ | PROT_EXEC. With no bits set, the result is PROT_NONE.
int protectionOf(std::uint8_t access) {
    int protection = PROT_NONE;
    if (access & static_cast<std::uint8_t>(contract::Access::read)) protection |= PROT_READ;
    if (access & static_cast<std::uint8_t>(contract::Access::write)) protection |= PROT_WRITE;
    if (access & static_cast<std::uint8_t>(contract::Access::execute)) protection |= PROT_EXEC;
    return protection;
}

}  // namespace

void mapHostRecords() {
    if (!mapFixed(contract::kHeapBase, kHostRecordsRegionSize, PROT_READ | PROT_WRITE)) {
        failAndExit("runner: cannot map the host's records at " + hex(contract::kHeapBase));
    }
}

// The inaccessible page sits directly below the stack's lowest address. A stack that grows past
// its end then faults instead of writing into whatever lies below.
void mapCallStack() {
    if (!mapFixed(contract::kStackBase - contract::kPageSize, contract::kPageSize, PROT_NONE) ||
        !mapFixed(contract::kStackBase, contract::kStackSize, PROT_READ | PROT_WRITE)) {
        failAndExit("runner: cannot map the call stack at " + hex(contract::kStackBase));
    }
}

void placeImage(const contract::FrameView& frame) {
    auto request = contract::decodePlace(frame.fields);
    if (!request) failAndExit("runner: " + request.error().message);
    // Candidates are tried in the order offered. The span is mapped read-write so that mapImage
    // can copy into it before setting real permissions.
    for (const std::uint32_t base : request->candidates) {
        if (mapFixed(base, request->size, PROT_READ | PROT_WRITE)) {
            placedBase = base;
            placedSize = request->size;
            writeFrame(contract::MessageKind::placed, contract::encodePlaced(base));
            return;
        }
    }
    failAndExit("runner: none of the " + std::to_string(request->candidates.size()) +
                " bases offered is free for an image of " + hex(request->size) + " bytes");
}

namespace {

// FS addresses the thread block, as on Windows: a segment of the thread's own from the kernel's
// thread-local entries (QEMU keeps the same for its guest).
void pointFsAt(std::uint32_t threadBlock) {
    // Entry number -1 asks the kernel to choose a free thread-local entry and write its index
    // back. The limit covers one page.
    user_desc segment{};
    segment.entry_number = static_cast<unsigned>(-1);
    segment.base_addr = threadBlock;
    segment.limit = contract::kPageSize - 1;
    segment.seg_32bit = 1;
    segment.useable = 1;
    if (syscall(SYS_set_thread_area, &segment) != 0) {
        failAndExit("runner: cannot give the thread block at " + hex(threadBlock) + " a segment");
    }
    // A GDT selector is index times 8 plus requested privilege level 3; for example, entry 12
    // gives selector 99.
    const auto selector = static_cast<std::uint16_t>(segment.entry_number * 8 + 3);
    asm volatile("movw %w0, %%fs" : : "q"(selector));
}

}  // namespace

void mapImage(const contract::FrameView& frame, const HostFunctionStubs& stubs) {
    auto request = contract::decodeLoad(frame.fields);
    if (!request) failAndExit("runner: " + request.error().message);
    for (const contract::PageRunWire& run : request->pages) {
        // The sums are 64-bit so that a run near the top cannot wrap. For example, 0xFFFFF000 plus
        // 0x2000 would otherwise wrap to 0x1000 and appear to lie inside the span.
        const bool placed = run.address >= placedBase && std::uint64_t{run.address} + run.size <=
                                                             std::uint64_t{placedBase} + placedSize;
        if (!placed && !mapFixed(run.address, run.size, PROT_READ | PROT_WRITE)) {
            failAndExit("runner: cannot map " + hex(run.size) + " bytes at " + hex(run.address));
        }
    }
    // Bytes are copied while every page is still read-write. Permissions are applied afterwards,
    // since copying into read-only or execute-only pages would fault.
    for (const contract::MemoryBytes& write : request->writes) {
        std::memcpy(at(write.address), write.bytes.data(), write.bytes.size());
    }
    for (const contract::HostFunctionSlot& slot : request->hostSlots) {
        // The stub array is indexed by the slot's HostFunction value.
        ProcessMemory{}.writeU32(slot.slot, stubs[static_cast<std::size_t>(slot.function)]);
    }
    for (const contract::PageRunWire& run : request->pages) {
        if (mprotect(at(run.address), run.size, protectionOf(run.access)) != 0) {
            failAndExit("runner: cannot set the permissions of " + hex(run.size) + " bytes at " +
                        hex(run.address));
        }
    }
    // A zero threadBlock means the request carries none, and FS is left as it was.
    if (request->threadBlock != 0) pointFsAt(request->threadBlock);
}

bool protectPlaced(std::uint32_t address, std::uint32_t size, std::uint32_t access) {
    // Requires a page-aligned, nonzero, page-multiple size and access of at most 7. For example,
    // 0x1000 bytes at 0x10001000 pass, and 0x800 bytes do not.
    const bool whole = address % contract::kPageSize == 0 && size % contract::kPageSize == 0 &&
                       size != 0 && access <= 7;
    const bool placed = address >= placedBase &&
                        std::uint64_t{address} + size <= std::uint64_t{placedBase} + placedSize;
    return whole && placed &&
           mprotect(at(address), size, protectionOf(static_cast<std::uint8_t>(access))) == 0;
}
