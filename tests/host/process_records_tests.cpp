// The process a module built with a C runtime runs in on the emulated engine, read where it
// lies by explicit addresses and offsets (the thread block's as Windows lays it out), not
// through the loader's own definitions: a fault in the layout shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "emulated/emulated_module.h"

namespace gaugehost {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kThreadBlock = 0x7F00'0000;
constexpr std::uint32_t kLoaderRecord = 0x7F00'1000;
constexpr std::uint32_t kTlsArray = 0x7F00'2000;

struct Loaded {
    std::unique_ptr<emulated::EmulatedModule> module;
    std::uint32_t word(std::uint32_t address) const {
        auto read = module->readU32(address);
        EXPECT_TRUE(read) << read.error().message;
        return read ? *read : 0;
    }
    std::string name(std::uint32_t address) const {
        auto bytes = module->readMemory(address, 56);
        EXPECT_TRUE(bytes);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes->data())) : "";
    }
};

Loaded load(const std::string& gauge) {
    auto module = emulated::EmulatedModule::load(fs::path(THIRD_PARTY_GAUGES_DIR) / gauge);
    EXPECT_TRUE(module) << module.error().message;
    return {module ? std::move(*module) : nullptr};
}

TEST(ProcessRecords, TheThreadBlockIsWhereWindowsKeepsItsFields) {
    const Loaded loaded = load("tls_callback.gau");
    ASSERT_TRUE(loaded.module);
    EXPECT_EQ(loaded.word(kThreadBlock + 0x00), 0xFFFF'FFFFu);  // no exception handler
    EXPECT_EQ(loaded.word(kThreadBlock + 0x04), 0x7FF1'0000u);  // the call stack's top
    EXPECT_EQ(loaded.word(kThreadBlock + 0x08), 0x7FF0'0000u);  // and its bottom
    EXPECT_EQ(loaded.word(kThreadBlock + 0x18), kThreadBlock);  // itself
    EXPECT_EQ(loaded.word(kThreadBlock + 0x2C), kTlsArray);
    EXPECT_EQ(loaded.word(kThreadBlock + 0x30), kLoaderRecord);
    // The code reads it through FS: the TLS callback ran, and the runtime's start-up, which
    // reads the stack's top through FS, let the entry routine accept.
    auto text = loaded.module->callText();
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text->text, "T000");
}

TEST(ProcessRecords, TheLoaderRecordListsTheModuleThenItsLibrariesAboveIt) {
    const Loaded loaded = load("ordinal_imports.gau");
    ASSERT_TRUE(loaded.module);
    EXPECT_EQ(loaded.word(kLoaderRecord + 0x00), 0x7F10'0000u);  // the heap
    EXPECT_EQ(loaded.word(kLoaderRecord + 0x04), 12u << 20);
    ASSERT_EQ(loaded.word(kLoaderRecord + 0x08), 4u);
    // Each entry: base, size, name; the libraries in the order they start, each after those it
    // imports, 64 KiB aligned above the module.
    const char* const names[] = {"ordinal_imports.gau", "kernel32.dll", "msvcrt.dll",
                                 "panel_math.dll"};
    std::uint32_t next = loaded.module->base();
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t entry = kLoaderRecord + 0x10 + 64 * i;
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(loaded.name(entry + 8), names[i]);
        const std::uint32_t base = loaded.word(entry);
        const std::uint32_t size = loaded.word(entry + 4);
        EXPECT_EQ(base, next);
        EXPECT_EQ(loaded.word(base) & 0xFFFF, 0x5A4Du);  // "MZ"
        next = base + (size + 0xFFFF) / 0x10000 * 0x10000;
    }
}

TEST(ProcessRecords, ThreadLocalDataGetsAnIndexAndABlockOfItsTemplate) {
    const Loaded loaded = load("tls_callback.gau");
    ASSERT_TRUE(loaded.module);
    const std::uint32_t base = loaded.module->base();
    const std::uint32_t header = base + loaded.word(base + 0x3C);
    const std::uint32_t directory = base + loaded.word(header + 0x78 + 9 * 8);  // TLS, entry 9
    const std::uint32_t start = loaded.word(directory + 0);
    const std::uint32_t end = loaded.word(directory + 4);
    const std::uint32_t index = loaded.word(loaded.word(directory + 8));
    EXPECT_EQ(index, 0u);  // the only image with thread-local data
    const std::uint32_t block = loaded.word(kTlsArray + 4 * index);
    EXPECT_GE(block, kTlsArray + 4 * 16);
    auto data = loaded.module->readMemory(start, end - start);
    auto copy = loaded.module->readMemory(block, end - start);
    ASSERT_TRUE(data && copy);
    EXPECT_EQ(*copy, *data);
}

}  // namespace
}  // namespace gaugehost
