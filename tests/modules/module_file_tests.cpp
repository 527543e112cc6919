// Both shipped modules as PE files: the headers, exports and imports of an era-true gauge DLL.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "module_files.h"

namespace {

using namespace gaugehost::pe;
using modules::ModuleFacts;

class ModuleFile : public testing::TestWithParam<ModuleFacts> {
  protected:
    Image image = modules::loadModule(GetParam().name);
};

TEST_P(ModuleFile, IsA32BitWindowsGuiDllOfVersionFour) {
    const FileHeader& file = image.fileHeader();
    EXPECT_EQ(file.machine, 0x14C);
    EXPECT_EQ(file.timeDateStamp, 0u) << "a fixed timestamp keeps builds reproducible";
    EXPECT_EQ(file.pointerToSymbolTable, 0u);
    EXPECT_EQ(file.numberOfSymbols, 0u);
    EXPECT_TRUE(file.characteristics & 0x2000) << "DLL";
    EXPECT_TRUE(file.characteristics & 0x0002) << "executable image";
    EXPECT_TRUE(file.characteristics & 0x0100) << "32-bit machine";
    EXPECT_FALSE(file.characteristics & 0x0001) << "relocations must not be stripped";

    const OptionalHeader& optional = image.optionalHeader();
    EXPECT_EQ(optional.magic, 0x10B);
    EXPECT_EQ(optional.subsystem, 2) << "Windows GUI";
    EXPECT_EQ(optional.majorOperatingSystemVersion, 4);
    EXPECT_EQ(optional.minorOperatingSystemVersion, 0);
    EXPECT_EQ(optional.majorSubsystemVersion, 4);
    EXPECT_EQ(optional.minorSubsystemVersion, 0);
    EXPECT_EQ(optional.dllCharacteristics, 0);
    EXPECT_EQ(optional.sectionAlignment, 0x1000u);
    EXPECT_EQ(optional.fileAlignment, 0x200u);
    EXPECT_EQ(optional.imageBase % 0x10000, 0u);
}

TEST_P(ModuleFile, IsAtMostEightKibibytes) {
    EXPECT_LE(std::filesystem::file_size(modules::distFile(GetParam().name)), 8192u);
}

TEST_P(ModuleFile, ExportsImportTableAndLinkageAsDataUnderItsOwnFileName) {
    auto exports = image.exports();
    ASSERT_TRUE(exports) << exports.error().message;
    ASSERT_TRUE(exports->has_value());
    const ExportDirectory& directory = **exports;
    EXPECT_EQ(directory.dllName, GetParam().name + ".gau");
    ASSERT_EQ(directory.exports.size(), 2u);
    EXPECT_EQ(directory.exports[0].name, "ImportTable");
    EXPECT_EQ(directory.exports[0].ordinal, 1u);
    EXPECT_EQ(directory.exports[1].name, "Linkage");
    EXPECT_EQ(directory.exports[1].ordinal, 2u);
    for (const Export& symbol : directory.exports) {
        EXPECT_FALSE(symbol.forwarder);
        auto section = std::ranges::find_if(image.sections(), [&](const Section& s) {
            return symbol.rva >= s.virtualAddress &&
                   symbol.rva < s.virtualAddress + s.virtualExtent();
        });
        ASSERT_NE(section, image.sections().end()) << *symbol.name;
        EXPECT_TRUE(section->characteristics & 0x80000000) << *symbol.name << " must be writable";
        EXPECT_FALSE(section->characteristics & 0x20000000) << *symbol.name << " is data, not code";
    }
}

TEST_P(ModuleFile, ImportsOnlyWsprintfAFromUser32) {
    auto imports = image.imports();
    ASSERT_TRUE(imports) << imports.error().message;
    ASSERT_EQ(imports->size(), 1u);
    EXPECT_EQ((*imports)[0].name, "USER32.dll");
    ASSERT_EQ((*imports)[0].functions.size(), 1u);
    EXPECT_EQ((*imports)[0].functions[0].name, "wsprintfA");
}

TEST_P(ModuleFile, CarriesBaseRelocationsAndNoTlsExceptionOrDebugData) {
    auto relocations = image.relocations();
    ASSERT_TRUE(relocations) << relocations.error().message;
    EXPECT_FALSE(relocations->empty());
    for (const Relocation& relocation : *relocations) {
        EXPECT_TRUE(relocation.type == kRelocationHighLow ||
                    relocation.type == kRelocationAbsolute);
    }
    EXPECT_FALSE(image.hasDirectory(kTlsDirectory));
    EXPECT_FALSE(image.hasDirectory(kExceptionDirectory));
    EXPECT_FALSE(image.hasDirectory(kDebugDirectory));
    for (const Section& section : image.sections()) {
        EXPECT_NE(section.name, ".tls");
        EXPECT_NE(section.name, ".pdata");
        EXPECT_NE(section.name, ".eh_frame");
        EXPECT_NE(section.name, ".CRT");
        EXPECT_NE(section.name, ".debug_info");
    }
}

TEST_P(ModuleFile, EntryPointIsInExecutableCode) {
    const uint32_t entry = image.optionalHeader().addressOfEntryPoint;
    auto section = std::ranges::find_if(image.sections(), [&](const Section& s) {
        return entry >= s.virtualAddress && entry < s.virtualAddress + s.virtualExtent();
    });
    ASSERT_NE(section, image.sections().end());
    EXPECT_TRUE(section->characteristics & 0x20000000);
}

TEST_P(ModuleFile, ContainsNoBuildPathOrDate) {
    const auto bytes = image.fileBytes();
    const std::string text(bytes.begin(), bytes.end());
    for (const char* marker : {"/work", "/home", "/tmp", "/build", ".cpp", "GCC:"}) {
        EXPECT_EQ(text.find(marker), std::string::npos) << marker;
    }
}

INSTANTIATE_TEST_SUITE_P(Modules, ModuleFile,
                         testing::Values(modules::tolvaneFacts, modules::corvanFacts),
                         modules::testName);

}  // namespace
