// The valid fixture gauge: its typed view, and its records with every field named, placed,
// given a role and, for pointers, the label of what they point to.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "gauge_fixture.h"

namespace {

using namespace gaugehost::records;
using records_test::GaugeImage;
namespace at = records_test::at;

constexpr std::uint32_t kBase = GaugeImage::kBase;

// Finds the first record with this label and throws when none matches; GoogleTest reports the
// uncaught exception as a failure of the current test.
const Record& recordLabelled(const ModuleView& view, const std::string& label) {
    const auto found = std::find_if(view.records.begin(), view.records.end(),
                                    [&](const Record& record) { return record.label == label; });
    if (found == view.records.end()) throw std::runtime_error("no record " + label);
    return *found;
}

// The first field with the name wins, so among several reserved fields only the first can be found
// this way.
const Field& fieldNamed(const Record& record, const std::string& name) {
    const auto found = std::find_if(record.fields.begin(), record.fields.end(),
                                    [&](const Field& field) { return field.name == name; });
    if (found == record.fields.end()) throw std::runtime_error("no field " + name);
    return *found;
}

class ValidGauge : public testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test sees an empty view.
    void SetUp() override {
        auto read = records_test::readGauge(GaugeImage());
        ASSERT_TRUE(read.has_value()) << read.error().message;
        view = std::move(*read);
    }
    ModuleView view;
};

TEST_F(ValidGauge, HasNoFindings) {
    // One failure per finding, so a broken fixture lists every finding rather than a count.
    for (const Finding& finding : view.findings) {
        ADD_FAILURE() << finding.where << ": " << finding.message;
    }
}

TEST_F(ValidGauge, TypedViewFollowsTheTree) {
    EXPECT_EQ(view.linkageAddress, kBase + at::kLinkage);
    EXPECT_EQ(view.moduleId, 0x13u);
    EXPECT_EQ(view.moduleStart, kBase + at::kModuleStart);
    EXPECT_EQ(view.moduleStop, kBase + at::kModuleStop);
    ASSERT_EQ(view.gauges.size(), 1u);

    const GaugeView& gauge = view.gauges[0];
    EXPECT_EQ(gauge.headerAddress, kBase + at::kHeader);
    EXPECT_EQ(gauge.headerVersion, 610u);
    EXPECT_EQ(gauge.name, "tolvane");
    EXPECT_EQ(gauge.elementRoots, kBase + at::kRoots);
    for (std::uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(gauge.routines[i], kBase + at::kGaugeRoutines + 0x10 * i)
            << kGaugeRoutineNames[i];
    }
    EXPECT_EQ(gauge.nominalWidth, 100u);
    // root and text are indices into elements: the bitmap first, as the tree's root, then the text
    // element reached through its child list.
    ASSERT_EQ(gauge.elements.size(), 2u);
    EXPECT_EQ(gauge.root, 0u);
    EXPECT_EQ(gauge.text, 1u);

    const ElementView& bitmap = gauge.elements[0];
    EXPECT_EQ(bitmap.address, kBase + at::kBitmap);
    EXPECT_EQ(bitmap.elementKind, 0u);
    EXPECT_EQ(bitmap.resourceId, 0x1000u);
    EXPECT_EQ(bitmap.gauge, kBase + at::kHeader);
    EXPECT_EQ(bitmap.nextElements, kBase + at::kChildren);
    EXPECT_EQ(bitmap.children, std::vector<std::uint32_t>{kBase + at::kText});
    EXPECT_EQ(bitmap.failureRulesAddress, 0u);
    EXPECT_TRUE(bitmap.sources.empty());

    const ElementView& text = gauge.elements[1];
    EXPECT_EQ(text.address, kBase + at::kText);
    EXPECT_EQ(text.elementKind, 2u);
    EXPECT_EQ(text.resourceId, 0xFFFFFFFFu);
    // The word 0xFFFFFFFD written by the fixture reads back as -3.
    EXPECT_EQ(text.positionX, -3);
    EXPECT_EQ(text.positionY, 35);
    EXPECT_TRUE(text.children.empty());
    EXPECT_EQ(text.failureRulesAddress, kBase + at::kRules);
    ASSERT_EQ(text.failureRules.size(), 1u);
    EXPECT_EQ(text.failureRules[0].failureKey, 1u);
    EXPECT_EQ(text.failureRules[0].failureAction, 3u);
    EXPECT_EQ(text.imageFlags, 6u);
    // Three source slots 28 bytes apart from text + 60, at 60, 88 and 116; the third was never
    // written, so its varId is 0.
    ASSERT_EQ(text.sources.size(), 3u);
    EXPECT_EQ(text.sources[0].address, kBase + at::kText + 60);
    EXPECT_EQ(text.sources[0].varId, 86u);
    EXPECT_EQ(text.sources[0].value, 12.5);
    EXPECT_EQ(text.sources[1].address, kBase + at::kText + 88);
    EXPECT_EQ(text.sources[1].varId, 335u);
    EXPECT_EQ(text.sources[2].varId, 0u);
    EXPECT_EQ(text.textCallback, kBase + at::kTextCallback);
    EXPECT_EQ(text.textBuffer, 0u);
    EXPECT_EQ(text.boxWidth, 60);
    EXPECT_EQ(text.boxHeight, 30);
    EXPECT_EQ(text.textColor, 0x00FFFF00u);
    // The fixture leaves text + 212 zero.
    EXPECT_EQ(text.backColor, 0u);
    EXPECT_EQ(text.highlightColor, 0x005C5C5Cu);
    EXPECT_EQ(text.fontName, "Courier New");
    EXPECT_EQ(text.fontWeight, 400u);
    EXPECT_EQ(text.fontCharset, 1u);
    EXPECT_EQ(text.textFormat, 0x25u);
    EXPECT_EQ(text.charCount, 3u);
}

TEST_F(ValidGauge, RecordsComeInTheOrderFoundWithTheirSizes) {
    struct Expected {
        std::string type, label;
        std::uint32_t offset, size;
    };
    // Records come in the order reached: the Linkage record, the header and what it points to, the
    // elements, the text element's failure rules, then the mouse areas and binding read afterwards
    // by readGauge. Sizes follow the contents: the name is "tolvane" and its NUL, 8 bytes; the
    // child list and rule list each hold one entry and an end entry; there are three 44-byte
    // areas.
    const std::vector<Expected> expected = {
        {"LinkageRecord", "Linkage", at::kLinkage, 32},
        {"GaugeHeader", "tolvane.header", at::kHeader, 88},
        {"GaugeName", "tolvane.name", at::kName, 8},
        {"ElementRoots", "tolvane.roots", at::kRoots, 4},
        {"BitmapElement", "tolvane.bitmap", at::kBitmap, 80},
        {"ChildList", "tolvane.children", at::kChildren, 8},
        {"TextElement", "tolvane.text", at::kText, 312},
        {"FailureRuleList", "tolvane.failureRules", at::kRules, 16},
        {"MouseAreaList", "tolvane.mouseAreas", at::kAreas, 3 * 44},
        {"VarBinding", "tolvane.binding", at::kBinding, 28},
    };
    ASSERT_EQ(view.records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(view.records[i].type, expected[i].type);
        EXPECT_EQ(view.records[i].label, expected[i].label);
        EXPECT_EQ(view.records[i].address, kBase + expected[i].offset);
        EXPECT_EQ(view.records[i].size, expected[i].size);
    }
}

// Fields cover each record from its first byte to its last, without gaps or overlaps, and
// no two share a name but the reserved stretches.
TEST_F(ValidGauge, FieldsTileEveryRecord) {
    for (const Record& record : view.records) {
        SCOPED_TRACE(record.label);
        // A map keyed by offset is walked in ascending order, which lets the loop below detect
        // gaps and overlaps.
        std::map<std::uint32_t, const Field*> byOffset;
        std::set<std::string> names;
        for (const Field& field : record.fields) {
            // A second field at the same offset is an overlap the map cannot hold, so it is
            // reported here.
            EXPECT_TRUE(byOffset.emplace(field.offset, &field).second) << field.name;
            if (field.name != "reserved") {
                EXPECT_TRUE(names.insert(field.name).second) << field.name;
            }
            EXPECT_EQ(field.raw.size(), field.size) << field.name;
        }
        // next is where the previous field ended: each field must start exactly there, so a 4-byte
        // field at 0 moves next to 4, and the last must end at the record's size.
        std::uint32_t next = 0;
        for (const auto& [offset, field] : byOffset) {
            EXPECT_EQ(offset, next) << "before " << field->name;
            next = offset + field->size;
        }
        EXPECT_EQ(next, record.size);
    }
}

TEST_F(ValidGauge, FieldsCarryOffsetRoleKindAndValue) {
    struct Expected {
        std::string record, field;
        std::uint32_t offset, size;
        FieldRole role;
        FieldKind kind;
    };
    // Offsets are within the record; each source's value sits 12 bytes into its 28-byte slot, so
    // sources[1].value is at 88 + 12 = 100, and roles differ within one slot, as varId is fixed
    // while value is hostFilled.
    const std::vector<Expected> table = {
        {"Linkage", "moduleStart", 4, 4, FieldRole::fixed, FieldKind::routine},
        {"tolvane.header", "headerVersion", 0, 4, FieldRole::fixed, FieldKind::unsignedWord},
        {"tolvane.header", "gaugeDraw", 32, 4, FieldRole::fixed, FieldKind::routine},
        {"tolvane.header", "nominalWidth", 44, 4, FieldRole::fixed, FieldKind::unsignedWord},
        {"tolvane.bitmap", "imageInfo", 60, 4, FieldRole::hostFilled, FieldKind::pointer},
        {"tolvane.text", "position.x", 8, 4, FieldRole::fixed, FieldKind::signedWord},
        {"tolvane.text", "sources[0].varId", 60, 4, FieldRole::fixed, FieldKind::unsignedWord},
        {"tolvane.text", "sources[0].value", 72, 8, FieldRole::hostFilled, FieldKind::float64},
        {"tolvane.text", "sources[1].value", 100, 8, FieldRole::hostFilled, FieldKind::float64},
        {"tolvane.text", "sources[2].priorValue", 136, 8, FieldRole::fixed, FieldKind::bytes},
        {"tolvane.text", "textBuffer", 184, 4, FieldRole::hostFilled, FieldKind::pointer},
        {"tolvane.text", "boxSize.height", 196, 4, FieldRole::fixed, FieldKind::signedWord},
        {"tolvane.text", "textColor", 208, 4, FieldRole::fixed, FieldKind::colour},
        {"tolvane.text", "fontName", 248, 32, FieldRole::fixed, FieldKind::text},
        {"tolvane.text", "charCount", 292, 4, FieldRole::fixed, FieldKind::unsignedWord},
        {"tolvane.failureRules", "rules[1].failureAction", 12, 4, FieldRole::fixed,
         FieldKind::unsignedWord},
        {"tolvane.mouseAreas", "areas[1].areaKind", 44, 4, FieldRole::fixed,
         FieldKind::unsignedWord},
        {"tolvane.mouseAreas", "areas[0].mouseHandler", 36, 4, FieldRole::fixed,
         FieldKind::routine},
        {"tolvane.binding", "value", 12, 8, FieldRole::hostFilled, FieldKind::float64},
    };
    for (const Expected& row : table) {
        SCOPED_TRACE(row.record + "." + row.field);
        const Field& field = fieldNamed(recordLabelled(view, row.record), row.field);
        EXPECT_EQ(field.offset, row.offset);
        EXPECT_EQ(field.size, row.size);
        EXPECT_EQ(field.role, row.role);
        EXPECT_EQ(field.kind, row.kind);
    }

    const Record& text = recordLabelled(view, "tolvane.text");
    // A signedWord keeps its raw bits in `word`.
    EXPECT_EQ(fieldNamed(text, "position.x").word, 0xFFFFFFFDu) << "signed words keep their bits";
    EXPECT_EQ(fieldNamed(text, "sources[0].value").number, 12.5);
    EXPECT_EQ(fieldNamed(text, "fontName").text, "Courier New");
    EXPECT_EQ(fieldNamed(text, "textColor").word, 0x00FFFF00u);
    EXPECT_EQ(fieldNamed(recordLabelled(view, "tolvane.name"), "text").text, "tolvane");
    EXPECT_EQ(fieldNamed(recordLabelled(view, "tolvane.mouseAreas"), "areas[0].box.width").word,
              50u);
    EXPECT_EQ(fieldNamed(recordLabelled(view, "tolvane.binding"), "varId").word, 2u);
    EXPECT_EQ(fieldNamed(recordLabelled(view, "tolvane.binding"), "value").number, 412.0);
}

TEST_F(ValidGauge, ReservedStretchesAreMarked) {
    // Offsets where each reserved field starts, in field order; one stretch may span several
    // words, as text + 144 covers the +148 word.
    const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> table = {
        {"tolvane.header", {40, 60}},
        {"tolvane.bitmap", {64}},
        {"tolvane.text", {144, 188, 200, 220, 296}},
    };
    for (const auto& [label, offsets] : table) {
        std::vector<std::uint32_t> reserved;
        for (const Field& field : recordLabelled(view, label).fields) {
            if (field.role == FieldRole::reserved) reserved.push_back(field.offset);
        }
        EXPECT_EQ(reserved, offsets) << label;
    }
}

TEST_F(ValidGauge, PointersNameTheRecordsTheyLeadTo) {
    // A null pointer has an empty target, as the Linkage list's terminator and the bitmap's unset
    // failureRules show.
    const std::vector<std::tuple<std::string, std::string, std::string>> table = {
        {"Linkage", "gauges[0]", "tolvane.header"},
        {"Linkage", "gauges[1]", ""},
        {"tolvane.header", "gaugeName", "tolvane.name"},
        {"tolvane.header", "elementRoots", "tolvane.roots"},
        {"tolvane.roots", "entries[0]", "tolvane.bitmap"},
        {"tolvane.bitmap", "gauge", "tolvane.header"},
        {"tolvane.bitmap", "nextElements", "tolvane.children"},
        {"tolvane.bitmap", "failureRules", ""},
        {"tolvane.children", "entries[0]", "tolvane.text"},
        {"tolvane.text", "gauge", "tolvane.header"},
        {"tolvane.text", "failureRules", "tolvane.failureRules"},
    };
    for (const auto& [label, name, target] : table) {
        EXPECT_EQ(fieldNamed(recordLabelled(view, label), name).target, target)
            << label << "." << name;
    }
}

// readGauge has already read the mouse areas and binding into this view; reading them again at the
// same addresses must add no record.
TEST(ServiceRecords, AreReadOnceEach) {
    const GaugeImage image;
    auto view = records_test::readGauge(image);
    ASSERT_TRUE(view.has_value()) << view.error().message;
    const std::size_t records = view->records.size();
    ASSERT_TRUE(readMouseAreas(image.reader(), kBase + at::kAreas, image.bounds(), {}, *view));
    ASSERT_TRUE(readModuleBinding(image.reader(), kBase + at::kBinding, image.bounds(), *view));
    EXPECT_EQ(view->records.size(), records);
}

}  // namespace
