#pragma once
// A module's image placed at a base, as every engine loads it: the bytes relocated, the page
// permissions from the sections, the import words the host fills, the two exported records and
// the services word of ImportTable. A module that imports from system libraries gets ours and
// its companion DLLs placed above it and linked, and the process records they run in. Nothing
// of the module has run yet.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "contract/access.h"
#include "contract/host_functions.h"
#include "contract/host_memory.h"
#include "pe/image.h"
#include "records/module_records.h"

namespace gaugehost::panel {

// A run of whole pages with the same permissions.
struct PageRun {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    contract::Access access = contract::Access::none;
};

// Who links a module's imports: the host, with its own functions and our system libraries, or
// the system's loader (the Windows engine), which provides what the system has.
enum class ImportLinking { byTheHost, byTheLoader };

// Bytes the engine writes at an address before any code runs.
struct PlacedBytes {
    std::string name;  // "msvcrt.dll", "process records"
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

// A library routine the loader calls for process attach before the module's entry routine:
// TLS callbacks and entry routines, `instance` being its image's base.
struct StartCall {
    std::string name;  // "entry routine of msvcrt.dll", "TLS callback 0 of tls.gau"
    std::uint32_t routine = 0;
    std::uint32_t instance = 0;
    bool entryRoutine =
        false;  // an entry routine, which must accept; a TLS callback returns nothing
};

// Bytes to write at an address, borrowed from the placement.
struct PlacedWrite {
    std::uint32_t address = 0;
    std::span<const std::uint8_t> bytes;
};

struct PlacedImage {
    std::uint32_t base = 0;
    std::vector<std::uint8_t> bytes;  // SizeOfImage bytes, relocated for base
    // Every page to map: the module's, then its libraries' and the process records'.
    std::vector<PageRun> pages;
    std::vector<contract::HostFunctionSlot> hostSlots;  // import words the host serves
    std::vector<std::uint32_t> importSlots;             // every import word of the module
    // The libraries linked to the module, placed above it, and the process records; both empty
    // for a module that imports from none.
    std::vector<PlacedBytes> libraries;
    std::vector<PlacedBytes> process;
    std::vector<StartCall> startCalls;
    std::uint32_t end = 0;  // past the last image: the code of all lies in [base, end)
    // The thread block FS addresses, or 0 where the module needs none.
    std::uint32_t threadBlock = 0;
    std::uint32_t linkage = 0;
    std::uint32_t importTable = 0;
    std::uint32_t servicesEntry = 0;  // the servicePointer word of the 0x0F entry
    records::ImageBounds bounds;

    // Reads the placed bytes, for the record reader.
    records::MemoryReader reader() const;
    // Everything an engine writes before any code runs, in order: the image, its libraries, the
    // process records.
    std::vector<PlacedWrite> writes() const;
    // The import words that `function` serves.
    std::vector<std::uint32_t> slotsOf(contract::HostFunction function) const;
    // Whether [address, address + size) is whole pages of the images (the module, its
    // libraries), the only pages whose permissions a module may have changed.
    bool holdsPages(std::uint32_t address, std::uint32_t size) const {
        return address % contract::kPageSize == 0 && size % contract::kPageSize == 0 && size != 0 &&
               address >= base && std::uint64_t{address} + size <= end;
    }
};

// The image's pages at `base`, each run with the permissions of the sections that share it; the
// headers are read-only.
std::vector<PageRun> pageRunsOf(const pe::Image& image, std::uint32_t base);

// Where the image's records and routines may lie when it is at `base`: the image, and its
// executable sections.
records::ImageBounds imageBounds(const pe::Image& image, std::uint32_t base);

// Where the image goes when no base is asked for, best first, as Windows loads a library: its
// preferred base if the image fits there below the host's memory; then, unless its relocations
// are stripped, 64 KiB aligned bases from 0x10000000 up in steps of 16 MiB with room for the
// whole image below the host's memory. `extent`: the bytes it takes with the libraries placed
// above it (footprint), by default its own. Each engine takes the first it can map. Fails,
// naming the file and why, when there is none.
Result<std::vector<std::uint32_t>> candidateBases(const pe::Image& image, std::uint32_t extent = 0);

// The bytes from the module's base to the end of the libraries the host places above it: its
// SizeOfImage when it imports from no system library.
Result<std::uint32_t> footprint(const pe::Image& image);

// Fails, naming the file, when the image cannot go at `base` (not page aligned, reaching the
// host's memory, not relocatable), imports what the host does not provide where the host links
// it (naming how many and the first few), its libraries do not fit above it, or it lacks
// Linkage, ImportTable or its panel services entry.
Result<PlacedImage> placeImage(const pe::Image& image, std::uint32_t base,
                               ImportLinking linking = ImportLinking::byTheHost);

}  // namespace gaugehost::panel
