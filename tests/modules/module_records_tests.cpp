// Every field of every record of every module, read from the mapped image by byte offset and
// followed pointer by pointer, at the preferred base and at another one, against the values its
// gauge folder's expectations.json gives.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "catalog/shared_expectations.h"
#include "mapped_image.h"
#include "module_files.h"

namespace {

using modules::MappedImage;
namespace shared = catalog::shared;

// One test instance: a gauge, and how far its mapping is moved from the preferred base.
struct Case {
    std::string gauge;
    uint32_t baseShift;  // 0: the preferred base
};

// gtest uses this to print the parameter in failure messages.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.gauge << (c.baseShift ? " relocated" : " at its preferred base");
}

class ModuleRecords : public testing::TestWithParam<Case> {
  protected:
    // The members are initialized in declaration order, and each one uses the one before: gauge,
    // then image, then preferredBase, then mem.
    const catalog::Gauge& gauge = catalog::gauge(GetParam().gauge);
    gaugehost::pe::Image image = modules::loadModule(gauge.name);
    const uint32_t preferredBase = image.optionalHeader().imageBase;
    // With a nonzero shift, every pointer read below only matches the addresses computed from
    // mem.base() if it was moved by the base relocations.
    MappedImage mem{image, preferredBase + GetParam().baseShift};

    uint32_t exportAddress(const std::string& name) {
        auto exports = image.exports();
        EXPECT_TRUE(exports && exports->has_value());
        for (const auto& symbol : (**exports).exports) {
            // The export's RVA plus the mapped base, so the address is right at either base.
            if (symbol.name == name) return mem.base() + symbol.rva;
        }
        ADD_FAILURE() << name << " is not exported";
        return 0;
    }

    // Routines live in the executable section.
    void expectCode(uint32_t address, const char* field) {
        bool inCode = false;
        for (const auto& section : image.sections()) {
            // Section starts are taken at the mapped base, the same base the pointers being
            // checked were read at.
            const uint32_t start = mem.base() + section.virtualAddress;
            if ((section.characteristics & 0x20000000) && address >= start &&
                address < start + section.virtualExtent()) {
                inCode = true;
            }
        }
        EXPECT_TRUE(inCode) << field << " = 0x" << std::hex << address << " is not in code";
    }

    uint32_t linkMapAddress(const std::string& symbol) {
        // The map records addresses at the preferred base, so they are rebased. For example,
        // 0x10003040 with preferred base 0x10000000 and shift 0x02340000 becomes 0x12343040.
        return modules::linkMapAddress(gauge.name, symbol) - preferredBase + mem.base();
    }
};

TEST_P(ModuleRecords, ImportTableHasOneServicesEntryAndTheEndPair) {
    const uint32_t importTable = exportAddress("ImportTable");
    EXPECT_EQ(mem.u32(importTable + 0), 0x0Fu);
    // The table is checked as four 32-bit words, with the last two zero.
    EXPECT_EQ(mem.u32(importTable + 4), 0u) << "servicePointer is null until the host links";
    EXPECT_EQ(mem.u32(importTable + 8), 0u);
    EXPECT_EQ(mem.u32(importTable + 12), 0u);
}

TEST_P(ModuleRecords, TreeMatchesTheGaugeTables) {
    REQUIRE_EXPECTATION(gauge, records);
    const catalog::Records& table = *gauge.records;
    const uint32_t linkage = exportAddress("Linkage");
    EXPECT_EQ(mem.u32(linkage + 0), 0x13u);
    expectCode(mem.u32(linkage + 4), "moduleStart");
    expectCode(mem.u32(linkage + 8), "moduleStop");
    EXPECT_EQ(mem.u32(linkage + 12), 0u);
    EXPECT_EQ(mem.u32(linkage + 16), 0u);
    EXPECT_EQ(mem.u32(linkage + 20), 0u);
    // The header pointer is followed below, field by field.
    const uint32_t header = mem.u32(linkage + 24);
    EXPECT_EQ(mem.u32(linkage + 28), 0u) << "the gauges list ends after one header";

    // GaugeHeader, 88 bytes.
    EXPECT_EQ(mem.u32(header + 0), shared::headerVersion);
    // The name is read by following its pointer to a NUL-terminated string.
    EXPECT_EQ(mem.string(mem.u32(header + 4)), gauge.name);
    const uint32_t roots = mem.u32(header + 8);
    const char* routines[] = {"gaugeQuery",    "gaugeInstall", "gaugeInitialize", "gaugeUpdate",
                              "gaugeGenerate", "gaugeDraw",    "gaugeRelease"};
    // Seven routine pointers fill offsets 12 through 39, each of which must point into code.
    for (int i = 0; i < 7; ++i) expectCode(mem.u32(header + 12 + 4 * i), routines[i]);
    EXPECT_EQ(mem.u32(header + 40), 0u);
    EXPECT_EQ(mem.u32(header + 44), shared::nominalWidth);
    EXPECT_EQ(mem.u32(header + 48), 0u);
    EXPECT_EQ(mem.u32(header + 52), 0u);
    EXPECT_EQ(mem.u32(header + 56), 0u);
    // 60 + 28 = 88, the end of the header.
    EXPECT_TRUE(mem.allZero(header + 60, 28));

    // The root array: one entry, the bitmap element.
    const uint32_t bitmap = mem.u32(roots);

    // BitmapElement, 80 bytes.
    EXPECT_EQ(mem.u32(bitmap + 0), 0u);
    EXPECT_EQ(mem.u32(bitmap + 4), shared::backgroundResourceId);
    EXPECT_TRUE(mem.allZero(bitmap + 8, 24)) << "position, previousPosition, offset";
    // The element points back at its header.
    EXPECT_EQ(mem.u32(bitmap + 32), header);
    EXPECT_EQ(mem.u32(bitmap + 36), 0u);
    const uint32_t children = mem.u32(bitmap + 40);
    EXPECT_EQ(mem.u32(bitmap + 44), 0u) << "the bitmap has no failure rules";
    EXPECT_EQ(mem.u32(bitmap + 48), 0u);
    EXPECT_EQ(mem.u32(bitmap + 52), 0u);
    EXPECT_EQ(mem.u32(bitmap + 56), 0u);
    EXPECT_EQ(mem.u32(bitmap + 60), 0u) << "imageInfo is the host's to fill";
    // 64 + 16 = 80, the end of the element.
    EXPECT_TRUE(mem.allZero(bitmap + 64, 16));

    // The child list: the text element, then null.
    const uint32_t text = mem.u32(children + 0);
    // The child list holds one pointer, then a null.
    EXPECT_EQ(mem.u32(children + 4), 0u);

    // TextElement, 312 bytes.
    EXPECT_EQ(mem.u32(text + 0), 2u);
    EXPECT_EQ(mem.u32(text + 4), shared::textResourceId);
    EXPECT_TRUE(mem.allZero(text + 8, 24));
    EXPECT_EQ(mem.u32(text + 32), header);
    EXPECT_EQ(mem.u32(text + 36), 0u);
    EXPECT_EQ(mem.u32(text + 40), 0u) << "the text element has no children";
    const uint32_t failureRules = mem.u32(text + 44);
    EXPECT_EQ(mem.u32(text + 48), shared::textImageFlags);
    EXPECT_EQ(mem.u32(text + 52), 0u);
    EXPECT_EQ(mem.u32(text + 56), 0u);
    for (int i = 0; i < 3; ++i) {
        // There are three 28-byte bindings, at offsets 60, 88 and 116, so they end at 144 where
        // the next zero run starts.
        const uint32_t binding = text + 60 + 28 * i;
        EXPECT_EQ(mem.u32(binding + 0), table.sources[i]) << "source " << i;
        EXPECT_TRUE(mem.allZero(binding + 4, 24)) << "source " << i << ": only varId is set";
    }
    // 144 + 36 = 180, the callback's offset.
    EXPECT_TRUE(mem.allZero(text + 144, 36));
    expectCode(mem.u32(text + 180), "textCallback");
    EXPECT_EQ(mem.u32(text + 184), 0u) << "textBuffer is the host's to fill";
    EXPECT_EQ(mem.u32(text + 188), 0u);
    EXPECT_EQ(mem.i32(text + 192), table.boxWidth);
    EXPECT_EQ(mem.i32(text + 196), table.boxHeight);
    EXPECT_TRUE(mem.allZero(text + 200, 8));
    EXPECT_EQ(mem.u32(text + 208), table.textColor);
    EXPECT_EQ(mem.u32(text + 212), shared::textBackColor);
    EXPECT_EQ(mem.u32(text + 216), shared::textHighlightColor);
    EXPECT_TRUE(mem.allZero(text + 220, 28));
    std::vector<uint8_t> fontName(32, 0);
    const std::string font = shared::fontName;
    // The font name is laid over 32 zero bytes, giving the expected NUL padding.
    std::copy(font.begin(), font.end(), fontName.begin());
    EXPECT_EQ(mem.bytes(text + 248, 32), fontName) << "the name, then zero bytes to 32";
    EXPECT_EQ(mem.u32(text + 280), shared::fontWeight);
    EXPECT_EQ(mem.u32(text + 284), shared::fontCharset);
    EXPECT_EQ(mem.u32(text + 288), shared::textFormat);
    EXPECT_EQ(mem.u32(text + 292), table.charCount);
    // 296 + 16 = 312, the end of the element.
    EXPECT_TRUE(mem.allZero(text + 296, 16));

    // No rules must be stored as a null pointer, not as a pointer to only an end entry.
    if (table.failureRules.empty()) {
        EXPECT_EQ(failureRules, 0u) << "no rules: null, not an empty list";
    } else {
        ASSERT_NE(failureRules, 0u);
        for (size_t i = 0; i < table.failureRules.size(); ++i) {
            // Each rule is 8 bytes: a key, then an action.
            EXPECT_EQ(mem.u32(failureRules + 8 * i), table.failureRules[i].key);
            EXPECT_EQ(mem.u32(failureRules + 8 * i + 4), table.failureRules[i].action);
        }
        // The list ends with an 8-byte zero entry after the last rule.
        EXPECT_TRUE(mem.allZero(failureRules + 8 * table.failureRules.size(), 8)) << "end entry";
    }
}

// The records that no other record points to, found through the link map: a mouse area list
// and module-level bindings, where the gauge has them.
TEST_P(ModuleRecords, MouseAreasAndModuleBindingsMatchTheTables) {
    REQUIRE_EXPECTATION(gauge, records);
    const catalog::Records& table = *gauge.records;
    // A gauge with neither kind of record has nothing here to check, so the test is skipped.
    if (table.mouseAreas.empty() && table.bindings.empty()) {
        GTEST_SKIP() << gauge.name << " has no mouse areas and no module-level bindings";
    }
    if (!table.mouseAreas.empty()) {
        // Link map symbols are demangled and qualified by the gauge name, as in
        // "NAME::mouseAreas".
        const uint32_t areas = linkMapAddress(gauge.name + "::" + table.mouseAreasSymbol);
        for (size_t i = 0; i < table.mouseAreas.size(); ++i) {
            // Areas are 44 bytes apart: 28 bytes of checked fields, then 16 zero bytes.
            const uint32_t area = areas + 44 * static_cast<uint32_t>(i);
            const catalog::MouseArea& row = table.mouseAreas[i];
            EXPECT_EQ(mem.u32(area + 0), row.areaKind) << "area " << i;
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(mem.i32(area + 4 + 4 * k), row.box[k]) << "area " << i;
            EXPECT_EQ(mem.i32(area + 20), row.cursorId)
                << "area " << i << ": -1, the end entry too";
            EXPECT_EQ(mem.u32(area + 24), row.helpId) << "area " << i;
            EXPECT_TRUE(mem.allZero(area + 28, 16)) << "area " << i << ": flags, event, handler";
        }
    }
    for (const catalog::Binding& expected : table.bindings) {
        // Each module-level binding is 28 bytes: the variable id, then 24 zero bytes.
        const uint32_t binding = linkMapAddress(gauge.name + "::" + expected.symbol);
        EXPECT_EQ(mem.u32(binding + 0), expected.varId) << expected.symbol;
        EXPECT_TRUE(mem.allZero(binding + 4, 24))
            << expected.symbol << ": value 0.0 until the host looks it up";
    }
}

// Every gauge runs twice: at its preferred base, and shifted by 0x02340000, a multiple of 64 KiB.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleRecords, testing::ValuesIn([] {
                             std::vector<Case> cases;
                             for (const std::string& name : catalog::gaugeNames()) {
                                 cases.push_back({name, 0});
                                 cases.push_back({name, 0x02340000});
                             }
                             return cases;
                         }()),
                         [](const testing::TestParamInfo<Case>& info) {
                             // The suffix keeps the two instances of a gauge apart in test names.
                             return catalog::testName(info.param.gauge) +
                                    (info.param.baseShift ? "_relocated" : "_preferredBase");
                         });

}  // namespace
