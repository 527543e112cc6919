// Every field of every record of both modules, read from the mapped image by byte offset and
// followed pointer by pointer, at the preferred base and at another one.

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "mapped_image.h"
#include "module_files.h"

namespace {

using modules::MappedImage;

struct Binding {
    uint32_t varId;
};

struct MouseAreaRow {
    uint32_t areaKind;
    std::array<int32_t, 4> box;
    int32_t cursorId;
    uint32_t helpId;
};

struct GaugeTable {
    std::string name;
    std::array<uint32_t, 3> sources;
    int32_t boxWidth, boxHeight;
    uint32_t textColor;
    uint32_t charCount;
    std::vector<std::pair<uint32_t, uint32_t>> failureRules;  // empty: failureRules is null
    std::vector<MouseAreaRow> mouseAreas;                     // empty: no mouse areas
    std::optional<uint32_t> moduleBindingVarId;               // corvan's groundElevation
};

const GaugeTable tolvaneTable{
    .name = "tolvane",
    .sources = {86, 0, 0},
    .boxWidth = 60,
    .boxHeight = 30,
    .textColor = 0x00FFFF00,
    .charCount = 3,
    .failureRules = {{1, 3}},
    .mouseAreas = {},
    .moduleBindingVarId = std::nullopt,
};

const GaugeTable corvanTable{
    .name = "corvan",
    .sources = {73, 335, 0},
    .boxWidth = 56,
    .boxHeight = 20,
    .textColor = 0x0000FF00,
    .charCount = 5,
    .failureRules = {},
    .mouseAreas = {{1, {0, 0, 0, 0}, -1, 0},
                   {1, {0, 0, 50, 20}, -1, 0xA101},
                   {3, {0, 0, 0, 0}, -1, 0},
                   {3, {0, 0, 0, 0}, -1, 0},
                   {0, {0, 0, 0, 0}, -1, 0}},
    .moduleBindingVarId = 2,
};

struct Case {
    GaugeTable table;
    uint32_t baseShift;  // 0: the preferred base
};

class ModuleRecords : public testing::TestWithParam<Case> {
  protected:
    const GaugeTable& table = GetParam().table;
    gaugehost::pe::Image image = modules::loadModule(table.name);
    const uint32_t preferredBase = image.optionalHeader().imageBase;
    MappedImage mem{image, preferredBase + GetParam().baseShift};

    uint32_t exportAddress(const std::string& name) {
        auto exports = image.exports();
        EXPECT_TRUE(exports && exports->has_value());
        for (const auto& symbol : (**exports).exports) {
            if (symbol.name == name) return mem.base() + symbol.rva;
        }
        ADD_FAILURE() << name << " is not exported";
        return 0;
    }

    // Routines live in the executable section.
    void expectCode(uint32_t address, const char* field) {
        bool inCode = false;
        for (const auto& section : image.sections()) {
            const uint32_t start = mem.base() + section.virtualAddress;
            if ((section.characteristics & 0x20000000) && address >= start &&
                address < start + section.virtualExtent()) {
                inCode = true;
            }
        }
        EXPECT_TRUE(inCode) << field << " = 0x" << std::hex << address << " is not in code";
    }

    uint32_t linkMapAddress(const std::string& symbol) {
        return modules::linkMapAddress(table.name, symbol) - preferredBase + mem.base();
    }
};

TEST_P(ModuleRecords, ImportTableHasOneServicesEntryAndTheEndPair) {
    const uint32_t importTable = exportAddress("ImportTable");
    EXPECT_EQ(mem.u32(importTable + 0), 0x0Fu);
    EXPECT_EQ(mem.u32(importTable + 4), 0u) << "servicePointer is null until the host links";
    EXPECT_EQ(mem.u32(importTable + 8), 0u);
    EXPECT_EQ(mem.u32(importTable + 12), 0u);
}

TEST_P(ModuleRecords, TreeMatchesTheGaugeTables) {
    const uint32_t linkage = exportAddress("Linkage");
    EXPECT_EQ(mem.u32(linkage + 0), 0x13u);
    expectCode(mem.u32(linkage + 4), "moduleStart");
    expectCode(mem.u32(linkage + 8), "moduleStop");
    EXPECT_EQ(mem.u32(linkage + 12), 0u);
    EXPECT_EQ(mem.u32(linkage + 16), 0u);
    EXPECT_EQ(mem.u32(linkage + 20), 0u);
    const uint32_t header = mem.u32(linkage + 24);
    EXPECT_EQ(mem.u32(linkage + 28), 0u) << "the gauges list ends after one header";

    // GaugeHeader, 88 bytes.
    EXPECT_EQ(mem.u32(header + 0), 610u);
    EXPECT_EQ(mem.string(mem.u32(header + 4)), table.name);
    const uint32_t roots = mem.u32(header + 8);
    const char* routines[] = {"gaugeQuery",    "gaugeInstall", "gaugeInitialize", "gaugeUpdate",
                              "gaugeGenerate", "gaugeDraw",    "gaugeRelease"};
    for (int i = 0; i < 7; ++i) expectCode(mem.u32(header + 12 + 4 * i), routines[i]);
    EXPECT_EQ(mem.u32(header + 40), 0u);
    EXPECT_EQ(mem.u32(header + 44), 100u);
    EXPECT_EQ(mem.u32(header + 48), 0u);
    EXPECT_EQ(mem.u32(header + 52), 0u);
    EXPECT_EQ(mem.u32(header + 56), 0u);
    EXPECT_TRUE(mem.allZero(header + 60, 28));

    // The root array: one entry, the bitmap element.
    const uint32_t bitmap = mem.u32(roots);

    // BitmapElement, 80 bytes.
    EXPECT_EQ(mem.u32(bitmap + 0), 0u);
    EXPECT_EQ(mem.u32(bitmap + 4), 0x1000u);
    EXPECT_TRUE(mem.allZero(bitmap + 8, 24)) << "position, previousPosition, offset";
    EXPECT_EQ(mem.u32(bitmap + 32), header);
    EXPECT_EQ(mem.u32(bitmap + 36), 0u);
    const uint32_t children = mem.u32(bitmap + 40);
    EXPECT_EQ(mem.u32(bitmap + 44), 0u) << "the bitmap has no failure rules";
    EXPECT_EQ(mem.u32(bitmap + 48), 0u);
    EXPECT_EQ(mem.u32(bitmap + 52), 0u);
    EXPECT_EQ(mem.u32(bitmap + 56), 0u);
    EXPECT_EQ(mem.u32(bitmap + 60), 0u) << "imageInfo is the host's to fill";
    EXPECT_TRUE(mem.allZero(bitmap + 64, 16));

    // The child list: the text element, then null.
    const uint32_t text = mem.u32(children + 0);
    EXPECT_EQ(mem.u32(children + 4), 0u);

    // TextElement, 312 bytes.
    EXPECT_EQ(mem.u32(text + 0), 2u);
    EXPECT_EQ(mem.u32(text + 4), 0xFFFFFFFFu);
    EXPECT_TRUE(mem.allZero(text + 8, 24));
    EXPECT_EQ(mem.u32(text + 32), header);
    EXPECT_EQ(mem.u32(text + 36), 0u);
    EXPECT_EQ(mem.u32(text + 40), 0u) << "the text element has no children";
    const uint32_t failureRules = mem.u32(text + 44);
    EXPECT_EQ(mem.u32(text + 48), 6u);
    EXPECT_EQ(mem.u32(text + 52), 0u);
    EXPECT_EQ(mem.u32(text + 56), 0u);
    for (int i = 0; i < 3; ++i) {
        const uint32_t binding = text + 60 + 28 * i;
        EXPECT_EQ(mem.u32(binding + 0), table.sources[i]) << "source " << i;
        EXPECT_TRUE(mem.allZero(binding + 4, 24)) << "source " << i << ": only varId is set";
    }
    EXPECT_TRUE(mem.allZero(text + 144, 36));
    expectCode(mem.u32(text + 180), "textCallback");
    EXPECT_EQ(mem.u32(text + 184), 0u) << "textBuffer is the host's to fill";
    EXPECT_EQ(mem.u32(text + 188), 0u);
    EXPECT_EQ(mem.i32(text + 192), table.boxWidth);
    EXPECT_EQ(mem.i32(text + 196), table.boxHeight);
    EXPECT_TRUE(mem.allZero(text + 200, 8));
    EXPECT_EQ(mem.u32(text + 208), table.textColor);
    EXPECT_EQ(mem.u32(text + 212), 0u);
    EXPECT_EQ(mem.u32(text + 216), 0x005C5C5Cu);
    EXPECT_TRUE(mem.allZero(text + 220, 28));
    std::vector<uint8_t> fontName(32, 0);
    std::string courier = "Courier New";
    std::copy(courier.begin(), courier.end(), fontName.begin());
    EXPECT_EQ(mem.bytes(text + 248, 32), fontName) << "11 characters and 21 zero bytes";
    EXPECT_EQ(mem.u32(text + 280), 400u);
    EXPECT_EQ(mem.u32(text + 284), 1u);
    EXPECT_EQ(mem.u32(text + 288), 0x25u);
    EXPECT_EQ(mem.u32(text + 292), table.charCount);
    EXPECT_TRUE(mem.allZero(text + 296, 16));

    if (table.failureRules.empty()) {
        EXPECT_EQ(failureRules, 0u) << "no rules: null, not an empty list";
    } else {
        ASSERT_NE(failureRules, 0u);
        for (size_t i = 0; i < table.failureRules.size(); ++i) {
            EXPECT_EQ(mem.u32(failureRules + 8 * i), table.failureRules[i].first);
            EXPECT_EQ(mem.u32(failureRules + 8 * i + 4), table.failureRules[i].second);
        }
        EXPECT_TRUE(mem.allZero(failureRules + 8 * table.failureRules.size(), 8)) << "end entry";
    }
}

// The records that no other record points to; corvan alone has them.
class UnreferencedRecords : public ModuleRecords {};

TEST_P(UnreferencedRecords, MouseAreasAndModuleBindingMatchTheTables) {
    const uint32_t areas = linkMapAddress(table.name + "::mouseAreas");
    for (size_t i = 0; i < table.mouseAreas.size(); ++i) {
        const uint32_t area = areas + 44 * static_cast<uint32_t>(i);
        const MouseAreaRow& row = table.mouseAreas[i];
        EXPECT_EQ(mem.u32(area + 0), row.areaKind) << "area " << i;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(mem.i32(area + 4 + 4 * k), row.box[k]) << "area " << i;
        EXPECT_EQ(mem.i32(area + 20), row.cursorId) << "area " << i << ": -1, the end entry too";
        EXPECT_EQ(mem.u32(area + 24), row.helpId) << "area " << i;
        EXPECT_TRUE(mem.allZero(area + 28, 16)) << "area " << i << ": flags, event, handler";
    }
    const uint32_t binding = linkMapAddress(table.name + "::groundElevation");
    EXPECT_EQ(mem.u32(binding + 0), *table.moduleBindingVarId);
    EXPECT_TRUE(mem.allZero(binding + 4, 24)) << "value 0.0 until the host looks it up";
}

auto caseName = [](const testing::TestParamInfo<Case>& info) {
    return info.param.table.name + (info.param.baseShift ? "_relocated" : "_preferredBase");
};

INSTANTIATE_TEST_SUITE_P(Corvan, UnreferencedRecords,
                         testing::Values(Case{corvanTable, 0}, Case{corvanTable, 0x02340000}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(Modules, ModuleRecords,
                         testing::Values(Case{tolvaneTable, 0}, Case{corvanTable, 0},
                                         Case{tolvaneTable, 0x02340000},
                                         Case{corvanTable, 0x02340000}),
                         caseName);

}  // namespace
