#include <windows.h>

#include "channel.h"
#include "common/hex.h"
#include "host_records.h"

namespace {

using namespace gaugehost;

bool allocateAt(std::uint32_t address, std::uint32_t size, DWORD allocation, DWORD protection) {
    return VirtualAlloc(at(address), size, allocation, protection) == at(address);
}

}  // namespace

void mapHostRecords() {
    if (!allocateAt(contract::kHeapBase, kHostRecordsRegionSize, MEM_RESERVE | MEM_COMMIT,
                    PAGE_READWRITE)) {
        failAndExit("runner: cannot map the host's records at " + hex(contract::kHeapBase));
    }
}

// What lies below is reserved with no access (a whole unit of Windows' 64 KiB allocation
// granularity), so that nothing else is placed there and an overflow faults.
void mapCallStack() {
    constexpr std::uint32_t kGranularity = 64 * 1024;
    if (!allocateAt(contract::kStackBase - kGranularity, kGranularity, MEM_RESERVE,
                    PAGE_NOACCESS) ||
        !allocateAt(contract::kStackBase, contract::kStackSize, MEM_RESERVE | MEM_COMMIT,
                    PAGE_READWRITE)) {
        failAndExit("runner: cannot map the call stack at " + hex(contract::kStackBase));
    }
}
