#include "image_mapping.h"

#include <sys/mman.h>

#include <string>

#include "channel.h"
#include "common/hex.h"
#include "contract/access.h"
#include "contract/host_memory.h"
#include "process_memory.h"

namespace {

using namespace gaugehost;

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

void mapCallStack() {
    if (!mapFixed(contract::kStackBase - contract::kPageSize, contract::kPageSize, PROT_NONE) ||
        !mapFixed(contract::kStackBase, contract::kStackSize, PROT_READ | PROT_WRITE)) {
        failAndExit("runner: cannot map the call stack at " + hex(contract::kStackBase));
    }
}

void placeImage(const contract::FrameView& frame) {
    auto request = contract::decodePlace(frame.fields);
    if (!request) failAndExit("runner: " + request.error().message);
    for (const std::uint32_t base : request->candidates) {
        if (mapFixed(base, request->size, PROT_READ | PROT_WRITE)) {
            writeFrame(contract::MessageKind::placed, contract::encodePlaced(base));
            return;
        }
    }
    failAndExit("runner: none of the " + std::to_string(request->candidates.size()) +
                " bases offered is free for an image of " + hex(request->size) + " bytes");
}

void mapImage(const contract::FrameView& frame, std::uint32_t wsprintf) {
    auto request = contract::decodeLoad(frame.fields);
    if (!request) failAndExit("runner: " + request.error().message);
    std::memcpy(at(request->base), request->image.data(), request->image.size());
    for (const std::uint32_t slot : request->wsprintfSlots)
        ProcessMemory{}.writeU32(slot, wsprintf);
    for (const contract::PageRunWire& run : request->pages) {
        if (mprotect(at(run.address), run.size, protectionOf(run.access)) != 0) {
            failAndExit("runner: cannot set the permissions of " + hex(run.size) + " bytes at " +
                        hex(run.address));
        }
    }
}
