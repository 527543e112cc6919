// Exports, imports, base relocations and resources of a well-formed image.

#include <gtest/gtest.h>

#include "byte_writer.h"
#include "pe/image.h"
#include "pe_fixture.h"

namespace {

using namespace gaugehost::pe;
using namespace pe_test::layout;

class Directories : public testing::Test {
  protected:
    // A member initialiser cannot use ASSERT macros, which need a void function. A parse failure
    // therefore throws with the parser's message, and every test in the fixture fails.
    Image image = [] {
        auto parsed = Image::parse(pe_test::fixtureDll(), "fixture.dll");
        if (!parsed) throw std::runtime_error(parsed.error().message);
        return std::move(*parsed);
    }();
};

TEST_F(Directories, ExportsByOrdinalWithGapsForwardersAndUnnamedSlots) {
    auto exports = image.exports();
    ASSERT_TRUE(exports) << exports.error().message;
    ASSERT_TRUE(exports->has_value());
    // The outer result is success or error, and the inner optional holds the directory only when
    // the image has one.
    const ExportDirectory& directory = **exports;
    EXPECT_EQ(directory.dllName, "fixture.dll");
    EXPECT_EQ(directory.ordinalBase, 5u);
    EXPECT_EQ(directory.timeDateStamp, 0x12345678u);

    struct Expected {
        std::optional<std::string> name;
        uint32_t ordinal, rva;
        std::optional<std::string> forwarder;
    };
    // With ordinal base 5, ordinals 5, 7, 8 and 9 are listed but 6 is not, so an empty address
    // slot is skipped. Ordinal 9 has no name, and Forwarded carries its forwarder text alongside
    // its RVA.
    const Expected expected[] = {
        {"Start", 5, 0x1000, std::nullopt},
        {"Forwarded", 7, 0x2090, "OTHER.Thing"},
        {"Data", 8, 0x1010, std::nullopt},
        {std::nullopt, 9, 0x1020, std::nullopt},
    };
    ASSERT_EQ(directory.exports.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Export& e = directory.exports[i];
        EXPECT_EQ(e.name, expected[i].name) << i;
        EXPECT_EQ(e.ordinal, expected[i].ordinal) << i;
        EXPECT_EQ(e.rva, expected[i].rva) << i;
        EXPECT_EQ(e.forwarder, expected[i].forwarder) << i;
    }
}

TEST_F(Directories, ImageWithoutExportDirectoryHasNoExports) {
    auto bytes = pe_test::fixtureDll();
    // Offset +4 of data directory 0 is the export directory's size. Zeroing it makes exports()
    // succeed with an empty optional rather than fail.
    pe_test::put32(bytes, kDataDirectories + 4, 0);
    auto stripped = Image::parse(std::move(bytes), "fixture.dll");
    ASSERT_TRUE(stripped) << stripped.error().message;
    auto exports = stripped->exports();
    ASSERT_TRUE(exports) << exports.error().message;
    EXPECT_FALSE(exports->has_value());
}

TEST_F(Directories, ImportsByNameAndOrdinalWithTheirIatSlots) {
    auto imports = image.imports();
    ASSERT_TRUE(imports) << imports.error().message;
    ASSERT_EQ(imports->size(), 2u);

    const ImportedDll& user32 = (*imports)[0];
    EXPECT_EQ(user32.name, "USER32.dll");
    ASSERT_EQ(user32.functions.size(), 2u);
    EXPECT_EQ(user32.functions[0].name, "wsprintfA");
    EXPECT_EQ(user32.functions[0].hint, 0x2AB);
    // The first USER32 entry is imported by name and hint, the second by ordinal 0x11 only. Their
    // IAT slots sit 4 bytes apart, one 32-bit entry each.
    EXPECT_FALSE(user32.functions[0].ordinal);
    EXPECT_EQ(user32.functions[0].iatRva, kUser32IatRva);
    EXPECT_FALSE(user32.functions[1].name);
    EXPECT_EQ(user32.functions[1].ordinal, 0x11);
    EXPECT_EQ(user32.functions[1].iatRva, kUser32IatRva + 4);

    // No lookup table: the names come from the IAT itself.
    const ImportedDll& kernel32 = (*imports)[1];
    EXPECT_EQ(kernel32.name, "KERNEL32.dll");
    ASSERT_EQ(kernel32.functions.size(), 1u);
    EXPECT_EQ(kernel32.functions[0].name, "Sleep");
    EXPECT_EQ(kernel32.functions[0].hint, 0x42);
    EXPECT_EQ(kernel32.functions[0].iatRva, kKernel32IatRva);
}

TEST_F(Directories, RelocationsListEveryEntryOfEveryBlock) {
    auto relocations = image.relocations();
    ASSERT_TRUE(relocations) << relocations.error().message;
    // Pairs of (RVA, type). Type 3 entries are HIGHLOW. The type 0 entries at the page bases
    // 0x1000 and 0x2000 are ABSOLUTE and are still listed, in block order.
    const std::vector<std::pair<uint32_t, uint8_t>> expected = {
        {0x1001, 3}, {0x1010, 3}, {0x1018, 3}, {0x1000, 0}, {kRdataPointerRva, 3}, {0x2000, 0}};
    ASSERT_EQ(relocations->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*relocations)[i].rva, expected[i].first) << i;
        EXPECT_EQ((*relocations)[i].type, expected[i].second) << i;
    }
}

TEST_F(Directories, ResourcesWalkTypeNameLanguageWithNamedIds) {
    auto resources = image.resources();
    ASSERT_TRUE(resources) << resources.error().message;
    ASSERT_EQ(resources->size(), 2u);

    const Resource& config = (*resources)[0];
    // A named type containing a non-ASCII letter checks that UTF-16 names decode. A named id
    // carries no number, and a numbered id carries an empty name.
    EXPECT_EQ(config.type, (ResourceId{std::nullopt, "CONFIG\u03A9"}));
    EXPECT_EQ(describe(config.type), "CONFIG\u03A9");
    EXPECT_EQ(config.id, (ResourceId{1u, ""}));
    EXPECT_EQ(config.language, 1033u);
    EXPECT_EQ(config.codePage, 1252u);
    EXPECT_EQ(config.dataRva, kConfigDataRva);
    EXPECT_EQ(config.bytes, (std::vector<uint8_t>{'a', 'b', 'c', 0}));

    const Resource& version = (*resources)[1];
    // Numbered ids are described with a leading '#'.
    EXPECT_EQ(describe(version.type), "#16");
    EXPECT_EQ(version.id.number, 1u);
    EXPECT_EQ(version.dataRva, kVersionDataRva);
    // The raw resource bytes must equal the encoding of the same version block the fixture was
    // built from.
    EXPECT_EQ(version.bytes, pe_test::encodeVersionBlock(pe_test::fixtureVersionBlock()));
}

TEST_F(Directories, VersionInfoComesFromTheVersionResource) {
    auto info = image.versionInfo();
    ASSERT_TRUE(info) << info.error().message;
    ASSERT_TRUE(info->has_value());
    // These values come from the version resource listed by resources(), decoded into fixed info
    // and string tables.
    EXPECT_EQ((*info)->fixed.fileVersionLS, 0x00030004u);
    ASSERT_EQ((*info)->stringTables.size(), 1u);
    EXPECT_EQ((*info)->stringTables[0].strings[0].second, "Gaugebench");
}

}  // namespace
