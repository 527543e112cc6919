#pragma once
// A module's image placed at a base, as every engine loads it: the bytes relocated, the page
// permissions from the sections, the import words to fill with wsprintfA, the two exported
// records and the services word of ImportTable. Nothing of the module has run yet.

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "contract/access.h"
#include "pe/image.h"
#include "records/module_records.h"

namespace gaugehost::panel {

// A run of whole pages with the same permissions.
struct PageRun {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    contract::Access access = contract::Access::none;
};

// Who links a module's imports: the host, which provides USER32!wsprintfA alone, or the system's
// loader (the Windows engine), which provides what the system has.
enum class ImportLinking { byTheHost, byTheLoader };

struct PlacedImage {
    std::uint32_t base = 0;
    std::vector<std::uint8_t> bytes;  // SizeOfImage bytes, relocated for base
    std::vector<PageRun> pages;
    std::vector<std::uint32_t> wsprintfSlots;  // import address words for USER32!wsprintfA
    std::vector<std::uint32_t> importSlots;    // every import address word
    std::uint32_t linkage = 0;
    std::uint32_t importTable = 0;
    std::uint32_t servicesEntry = 0;  // the servicePointer word of the 0x0F entry
    records::ImageBounds bounds;

    // Reads the placed bytes, for the record reader.
    records::MemoryReader reader() const;
};

// Where the image's records and routines may lie when it is at `base`: the image, and its
// executable sections.
records::ImageBounds imageBounds(const pe::Image& image, std::uint32_t base);

// Where the image goes when no base is asked for, best first, as Windows loads a library: its
// preferred base if the image fits there below the host's memory; then, unless its relocations
// are stripped, 64 KiB aligned bases from 0x10000000 up in steps of 16 MiB with room for the
// whole image below the host's memory. Each engine takes the first it can map. Fails, naming
// the file and why, when there is none.
Result<std::vector<std::uint32_t>> candidateBases(const pe::Image& image);

// Fails, naming the file, when the image cannot go at `base` (not page aligned, reaching the
// host's memory, not relocatable), imports what the host does not provide where the host links
// it (naming how many and the first few), or lacks Linkage, ImportTable or its panel services
// entry.
Result<PlacedImage> placeImage(const pe::Image& image, std::uint32_t base,
                               ImportLinking linking = ImportLinking::byTheHost);

}  // namespace gaugehost::panel
