// Hostile modules that the other suites do not build: copies of tolvane.gau with bytes patched
// so that the entry routine misbehaves while the module loads, the image lies over the host's
// memory, or the exported records lie at the image's very end. Each load gives one error,
// naming the file; the largest image the host accepts loads and runs, and so does an image that
// prefers a base in the host's memory, loaded elsewhere.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/hex.h"
#include "common/little_endian.h"
#include "emulated/emulated_module.h"
#include "linked_at.h"
#include "machine/layout.h"
#include "pe/image.h"
#include "pe/limits.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using gaugehost::hex;
using gaugehost::emulated::EmulatedModule;
using gaugehost::panel::LoadOptions;

constexpr char kFileName[] = "hostile.gau";

Bytes tolvaneBytes() {
    std::ifstream in(std::filesystem::path(GAUGE_DIST_DIR) / "tolvane.gau", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

Bytes le32Bytes(std::uint32_t value) {
    Bytes out(4);
    gaugehost::putLe32(out, 0, value);
    return out;
}

// Where the patches go in the unpatched file, found through the PE headers.
struct Layout {
    std::uint32_t imageBase, sizeOfImage;
    std::uint32_t fileHeader;      // file offset
    std::uint32_t optionalHeader;  // file offset
    std::uint32_t entryCode;       // file offset of the entry routine
    std::uint32_t entryAddress;    // the entry routine at the preferred base
    std::uint32_t dataRva;         // a section that is not executable
    std::uint32_t linkageSlot;     // file offset of Linkage's export address table slot
};

Layout layoutOf(const Bytes& bytes) {
    auto image = gaugehost::pe::Image::parse(bytes, kFileName);
    if (!image) throw std::runtime_error(image.error().message);
    Layout at{};
    at.imageBase = image->optionalHeader().imageBase;
    at.sizeOfImage = image->optionalHeader().sizeOfImage;
    at.fileHeader = gaugehost::le32(bytes, 0x3C) + 4;  // past "PE\0\0"
    at.optionalHeader = at.fileHeader + 20;
    at.entryCode = image->fileOffsetOf(image->optionalHeader().addressOfEntryPoint, 16).value();
    at.entryAddress = at.imageBase + image->optionalHeader().addressOfEntryPoint;
    for (const auto& section : image->sections()) {
        if (!(section.characteristics & 0x20000000)) at.dataRva = section.virtualAddress;
    }
    const auto exports = image->exports().value().value();
    const std::uint32_t directory = image->directory(gaugehost::pe::kExportDirectory).rva;
    const auto header = image->bytesAt(directory, 40, "export directory").value();
    const std::uint32_t table = gaugehost::le32(header, 28);
    for (const auto& symbol : exports.exports) {
        if (symbol.name == "Linkage") {
            const std::uint32_t slot = symbol.ordinal - exports.ordinalBase;
            at.linkageSlot = image->fileOffsetOf(table + 4 * slot, 4).value();
        }
    }
    return at;
}

using Message = std::function<std::string(const Layout&)>;

Message says(std::string text) {
    return [text](const Layout&) { return text; };
}

struct Hostile {
    const char* name;
    std::function<void(Bytes&, const Layout&, LoadOptions&)> patch;
    Message message;  // part of the load's error
};

void PrintTo(const Hostile& hostile, std::ostream* out) {
    *out << hostile.name;
}

// Entry routine code: the entry point of a DLL is called with three stack arguments.
std::function<void(Bytes&, const Layout&, LoadOptions&)> entryCode(
    std::function<Bytes(const Layout&)> code) {
    return [code](Bytes& bytes, const Layout& at, LoadOptions&) {
        const Bytes routine = code(at);
        std::copy(routine.begin(), routine.end(), bytes.begin() + at.entryCode);
    };
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const Hostile kHostile[] = {
    {"EntryLoopsForever",
     [](Bytes& bytes, const Layout& at, LoadOptions& options) {
         entryCode([](const Layout&) { return Bytes{0xEB, 0xFE}; })(bytes, at, options);
         options.instructionBudget = 5000;
     },
     says("entry routine: instruction budget of 5000 exhausted")},
    {"EntryReturnsWithTheWrongStack", entryCode([](const Layout&) {
         return Bytes{0xB8, 1, 0, 0, 0, 0xC3};  // mov eax, 1; ret
     }),
     says("entry routine removed 0 bytes of arguments from the stack, not 12")},
    {"EntryWritesWildly", entryCode([](const Layout&) {
         return Bytes{0xC7, 0x05, 0xEF, 0xBE, 0xAD, 0xDE, 1, 0, 0, 0, 0xC2, 0x0C, 0x00};
     }),
     says("entry routine: write of 4 bytes at 0xdeadbeef (unmapped)")},
    {"EntryJumpsIntoData", entryCode([](const Layout& at) {
         return concat({{0xB8}, le32Bytes(at.imageBase + at.dataRva), {0xFF, 0xE0}});  // jmp data
     }),
     says("is not executable")},
    {"EntryRefusesToAttach", entryCode([](const Layout&) {
         return Bytes{0x31, 0xC0, 0xC2, 0x0C, 0x00};  // xor eax, eax; ret 12
     }),
     says("the entry routine refused process attach (returned 0x00000000)")},
    {"EntryRunsAPrivilegedInstruction", entryCode([](const Layout&) {
         return Bytes{0xFA};  // cli
     }),
     [](const Layout& at) {
         return "entry routine: privileged instruction 'cli' at " + hex(at.entryAddress);
     }},
    {"UnrelocatableImageOverTheHostsMemory",
     [](Bytes& bytes, const Layout& at, LoadOptions&) {
         gaugehost::putLe32(bytes, at.optionalHeader + 28,
                            gaugehost::machine::kHostMemoryBase - 0x4000);
         bytes.at(at.fileHeader + 18) |= 0x01;  // IMAGE_FILE_RELOCS_STRIPPED
     },
     [](const Layout& at) {
         return "an image of " + hex(at.sizeOfImage) +
                " bytes at its preferred base 0x7dffc000 reaches into the host's memory at "
                "0x7e000000, and it has no base relocations to load it elsewhere";
     }},
    {"AskedBaseOverTheHostsMemory",
     [](Bytes&, const Layout&, LoadOptions& options) {
         options.base = gaugehost::machine::kHostMemoryBase - 0x4000;
     },
     says("reaches into the host's memory at 0x7e000000")},
    {"LoadBaseNotPageAligned",
     [](Bytes&, const Layout&, LoadOptions& options) { options.base = 0x2345'0800; },
     says("load base 0x23450800 is not page aligned")},
    {"AskedBaseForAnImageWhoseRelocationsAreStripped",
     [](Bytes& bytes, const Layout& at, LoadOptions& options) {
         bytes.at(at.fileHeader + 18) |= 0x01;  // IMAGE_FILE_RELOCS_STRIPPED
         options.base = 0x2000'0000;
     },
     says("relocations are stripped, so the image cannot move from")},
    {"LinkageAtTheImagesEnd",
     [](Bytes& bytes, const Layout& at, LoadOptions&) {
         gaugehost::putLe32(bytes, at.linkageSlot, at.sizeOfImage - 8);
     },
     says("Linkage record at")},
};

class HostileModule : public testing::TestWithParam<Hostile> {};

TEST_P(HostileModule, GivesItsErrorNamingTheFile) {
    Bytes bytes = tolvaneBytes();
    ASSERT_FALSE(bytes.empty());
    const Layout at = layoutOf(bytes);
    LoadOptions options;
    GetParam().patch(bytes, at, options);
    auto image = gaugehost::pe::Image::parse(bytes, kFileName);
    ASSERT_TRUE(image) << image.error().message;
    auto module = EmulatedModule::load(std::move(*image), options);
    ASSERT_FALSE(module) << "loaded";
    const std::string& message = module.error().message;
    EXPECT_NE(message.find(GetParam().message(at)), std::string::npos) << message;
    EXPECT_EQ(message.rfind(std::string(kFileName) + ": ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Loads, HostileModule, testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

// A relocatable image whose preferred base reaches into the host's memory (or past 4 GiB) is
// loaded at the first base below it, as Windows loads a library elsewhere, and runs there.
TEST(ImageOverTheHostsMemory, LoadsElsewhereAndRuns) {
    using gaugehost::machine::kHostMemoryBase;
    for (const std::uint32_t preferred : {kHostMemoryBase - 0x4000, kHostMemoryBase,
                                          gaugehost::machine::kDescriptorTableBase, 0xFFFF'0000u}) {
        SCOPED_TRACE(hex(preferred));
        auto original = gaugehost::pe::Image::parse(tolvaneBytes(), kFileName);
        ASSERT_TRUE(original) << original.error().message;
        auto image =
            gaugehost::pe::Image::parse(pe_test::linkedAt(*original, preferred), kFileName);
        ASSERT_TRUE(image) << image.error().message;
        auto module = EmulatedModule::load(std::move(*image));
        ASSERT_TRUE(module) << module.error().message;
        EXPECT_EQ((*module)->base(), 0x1000'0000u);
        ASSERT_TRUE((*module)->link());
        (*module)->variables()[86] = 42.0;
        auto text = (*module)->callText();
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(text->text, "042");
    }
}

// An image at the size limit loads and runs like the original.
TEST(LargestImage, LoadsAndRuns) {
    Bytes bytes = tolvaneBytes();
    const Layout at = layoutOf(bytes);
    gaugehost::putLe32(bytes, at.optionalHeader + 56, gaugehost::pe::kMaxImageSize);
    auto image = gaugehost::pe::Image::parse(bytes, kFileName);
    ASSERT_TRUE(image) << image.error().message;
    auto module = EmulatedModule::load(std::move(*image));
    ASSERT_TRUE(module) << module.error().message;
    EXPECT_LE((*module)->machine().mappedBytes(), gaugehost::machine::kMaxMappedBytes);
    ASSERT_TRUE((*module)->link());
    (*module)->variables()[86] = 12.0;
    auto text = (*module)->callText();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text->text, "012");
}

}  // namespace
