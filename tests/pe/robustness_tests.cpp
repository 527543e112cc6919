// Hostile input: the limits on counts and sizes, and corrupted or cut files that must give
// an error or an answer, never a crash or a hang.

#include <gtest/gtest.h>

#include "byte_writer.h"
#include "pe/image.h"
#include "pe/limits.h"
#include "pe_fixture.h"

namespace {

using namespace gaugehost::pe;
using gaugehost::Result;
using pe_test::ByteWriter;

constexpr uint32_t kSectionRva = 0x1000;

// An image with one data section at RVA 0x1000 that a single directory points into.
Image imageWith(std::vector<uint8_t> data, unsigned directoryIndex) {
    pe_test::ImageSpec spec;
    const auto size = static_cast<uint32_t>(data.size());
    spec.sections = {{".data", 0x40000040, std::move(data), size}};
    spec.directories = {{directoryIndex, {kSectionRva, size}}};
    auto image = Image::parse(pe_test::buildImage(spec), "limits.dll");
    if (!image) throw std::runtime_error(image.error().message);
    return std::move(*image);
}

template <class T>
std::string errorOf(const Result<T>& result) {
    return result ? "(no error)" : result.error().message;
}

TEST(Limits, ImportedFunctionsInAll) {
    ByteWriter w;
    w.u32(kSectionRva + 0x40).u32(0).u32(0).u32(kSectionRva + 0x30).u32(kSectionRva + 0x40);
    w.zeros(20).at(0x30).cstring("A.dll").at(0x40);
    for (uint32_t i = 0; i <= kMaxImportedFunctions; ++i) w.u32(0x80000001);
    w.u32(0);
    const Image image = imageWith(std::move(w.data()), kImportDirectory);
    const std::string error = errorOf(image.imports());
    EXPECT_NE(error.find("lookup entry 4096 at RVA 0x5040: over the imported function limit of "
                         "4096"),
              std::string::npos)
        << error;
}

TEST(Limits, RelocationEntries) {
    ByteWriter w;
    const uint32_t entries = kMaxRelocations + 2;
    w.u32(kSectionRva).u32(8 + 2 * entries).zeros(2 * entries);
    const Image image = imageWith(std::move(w.data()), kRelocationDirectory);
    EXPECT_EQ(errorOf(image.relocations()),
              "limits.dll: base relocations: block at RVA 0x1000: over the relocation entry limit "
              "of 65536");
}

// A resource root with `count` entries that all lead to the same name and language
// directories, so the tree is small on disk but large when walked.
std::vector<uint8_t> sharedResourceTree(uint32_t count, uint32_t dataSize, bool emptyNames) {
    const uint32_t names = 16 + 8 * count, languages = names + 24, leaf = languages + 24,
                   data = leaf + 16;
    ByteWriter w;
    w.zeros(12).u16(0).u16(static_cast<uint16_t>(count));
    for (uint32_t i = 0; i < count; ++i) w.u32(i + 1).u32(0x80000000 | names);
    w.zeros(12).u16(0).u16(emptyNames ? 0 : 1).u32(1).u32(0x80000000 | languages);
    w.zeros(12).u16(0).u16(1).u32(1033).u32(leaf);
    w.u32(kSectionRva + data).u32(dataSize).u32(0).u32(0);
    w.zeros(dataSize);
    return std::move(w.data());
}

TEST(Limits, ResourceLeaves) {
    const Image image =
        imageWith(sharedResourceTree(kMaxResources + 1, 4, false), kResourceDirectory);
    const std::string error = errorOf(image.resources());
    EXPECT_NE(error.find("over the resource limit of 4096"), std::string::npos) << error;
}

TEST(Limits, ResourceDirectoryEntriesVisited) {
    const Image image = imageWith(sharedResourceTree(0xFFFF, 4, true), kResourceDirectory);
    const std::string error = errorOf(image.resources());
    EXPECT_NE(error.find("over the limit of 16384 directory entries"), std::string::npos) << error;
}

TEST(Limits, ResourceBytesCopied) {
    // 4096 leaves that each copy the same 16 KiB + 1 byte pass 64 MiB on the last one.
    const Image image =
        imageWith(sharedResourceTree(kMaxResources, 16385, false), kResourceDirectory);
    const std::string error = errorOf(image.resources());
    EXPECT_NE(error.find("over the limit of 0x4000000 bytes of resource data"), std::string::npos)
        << error;
}

TEST(Limits, FileSize) {
    auto image = Image::parse(std::vector<uint8_t>(kMaxFileSize + 1), "huge.dll");
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().message,
              "huge.dll: file: size 0x4000001 is over the file size limit of 0x4000000 bytes");
}

// Runs every reader; each must return, with a value or an error.
void readEverything(std::vector<uint8_t> bytes) {
    auto image = Image::parse(std::move(bytes), "fuzzed.dll");
    if (!image) return;
    (void)image->exports();
    (void)image->imports();
    (void)image->relocations();
    (void)image->resources();
    (void)image->versionInfo();
    (void)image->map(0x00400000);
    (void)image->stringAt(0x2000, 64);
}

TEST(Robustness, EveryTruncationIsHandled) {
    const auto fixture = pe_test::fixtureDll();
    for (size_t size = 0; size < fixture.size(); ++size) {
        readEverything(std::vector<uint8_t>(fixture.begin(), fixture.begin() + size));
    }
}

TEST(Robustness, EveryCorruptedByteIsHandled) {
    const auto fixture = pe_test::fixtureDll();
    for (size_t offset = 0; offset < fixture.size(); ++offset) {
        for (const uint8_t value : {0x00, 0x7F, 0x80, 0xFF}) {
            auto bytes = fixture;
            bytes[offset] = value;
            readEverything(std::move(bytes));
        }
    }
}

}  // namespace
