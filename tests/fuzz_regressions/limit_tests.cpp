// The PE reader's limits that no other suite reaches: the number of imported DLLs and the
// length of a string the file names.

#include <gtest/gtest.h>

#include "byte_writer.h"
#include "pe/image.h"
#include "pe/limits.h"
#include "pe_fixture.h"

namespace {

using namespace gaugehost::pe;
using pe_test::ByteWriter;

constexpr uint32_t kSectionRva = 0x1000;

// An image whose import directory is the whole of one data section at RVA 0x1000.
std::string importError(std::vector<uint8_t> directory) {
    pe_test::ImageSpec spec;
    const auto size = static_cast<uint32_t>(directory.size());
    spec.sections = {{".idata", 0xC0000040, std::move(directory), size}};
    spec.directories = {{kImportDirectory, {kSectionRva, size}}};
    auto image = Image::parse(pe_test::buildImage(spec), "limits.dll");
    if (!image) return "parse: " + image.error().message;
    auto imports = image->imports();
    return imports ? "(no error)" : imports.error().message;
}

TEST(Limits, ImportedDlls) {
    // Descriptors without functions that all name the same DLL, one more than the limit, and
    // no end entry: the reader must stop at the limit, not at the end of the table.
    const uint32_t count = kMaxImportedDlls + 1;
    const uint32_t name = kSectionRva + 20 * count, emptyTable = name + 8;
    ByteWriter w;
    for (uint32_t i = 0; i < count; ++i) w.u32(0).u32(0).u32(0).u32(name).u32(emptyTable);
    w.cstring("A.dll").at(emptyTable - kSectionRva).u32(0);
    EXPECT_EQ(importError(std::move(w.data())),
              "limits.dll: import descriptor 1024 at RVA 0x6000: over the imported DLL limit of "
              "1024");
}

TEST(Limits, StringLength) {
    const uint32_t name = kSectionRva + 40, table = name + kMaxStringBytes + 4;
    for (const uint32_t length : {kMaxStringBytes, kMaxStringBytes + 1}) {
        SCOPED_TRACE(length);
        ByteWriter w;
        w.u32(0).u32(0).u32(0).u32(name).u32(table).zeros(20);
        w.bytes(std::vector<uint8_t>(length, 'A')).u8(0);
        w.at(table - kSectionRva).u32(0);
        const std::string error = importError(std::move(w.data()));
        if (length == kMaxStringBytes) {
            EXPECT_EQ(error, "(no error)");
        } else {
            EXPECT_EQ(error,
                      "limits.dll: import descriptor 0 at RVA 0x1000: DLL name: string at RVA "
                      "0x1028 has no NUL within 4096 bytes (string limit)");
        }
    }
}

}  // namespace
