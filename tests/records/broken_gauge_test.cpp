// The fixture gauge broken one convention at a time: each break gives exactly its finding
// and the walk goes on; hostile memory never crashes or hangs the reader.

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "gauge_fixture.h"

namespace {

using namespace gaugehost::records;
using records_test::GaugeImage;
namespace at = records_test::at;

constexpr std::uint32_t kBase = GaugeImage::kBase;

// One break of the valid gauge: `apply` edits the image, `where` is the exact label path the
// finding must carry, and `limits` tightens the reader for the cases that test a cap.
struct Break {
    std::string name;
    std::function<void(GaugeImage&)> apply;
    std::string where;
    std::string message;  // a part of the finding's message
    ReaderLimits limits = {};
};

// GoogleTest prints the parameter through this in failure output.
std::ostream& operator<<(std::ostream& out, const Break& broken) {
    return out << broken.name;
}

class BrokenGauge : public testing::TestWithParam<Break> {};

// The read must still succeed with exactly one finding, so a break that also trips a second check,
// or stops the walk with an error, fails here.
TEST_P(BrokenGauge, GivesItsOneFinding) {
    GaugeImage image;
    GetParam().apply(image);
    auto view = records_test::readGauge(image, GetParam().limits);
    ASSERT_TRUE(view.has_value()) << view.error().message;
    ASSERT_EQ(view->findings.size(), 1u);
    EXPECT_EQ(view->findings[0].where, GetParam().where) << view->findings[0].message;
    EXPECT_NE(view->findings[0].message.find(GetParam().message), std::string::npos)
        << view->findings[0].message;
    // Programs match the code, not the English: short, lower case, words joined by '-'.
    EXPECT_TRUE(std::regex_match(view->findings[0].code, std::regex("[a-z]+(-[a-z]+)*")))
        << "code '" << view->findings[0].code << "'";
}

// Offsets are relative to the base 0x10000000, so a pointer to at::kBinding reads 0x10000800, past
// the 0x400 bytes of code. LinkageGaugesWithoutNull and HeaderListedTwice share one patch,
// pointing the Linkage terminator at +28 back at the header: with maxGauges 1 the missing null is
// found first, without it the second entry is a duplicate. FontNameTailNotZero writes text + 276,
// byte 28 of the name at +248; UnknownMouseAreaKind writes areas + 44, the kind of the second
// 44-byte area.
const Break kBreaks[] = {
    {"RootArrayOutsideTheImage", [](GaugeImage& image) { image.pointer(at::kHeader + 8, 0x2000); },
     "tolvane.header.elementRoots", "0x10002000 (4 bytes) lies outside the image"},
    {"ChildListEndsPastTheImage",
     [](GaugeImage& image) {
         // The list moves to the image's last word, which holds the text element, so entry 0 reads
         // and entry 1, at the image end, is the first outside.
         image.pointer(at::kBitmap + 40, at::kImageSize - 4);
         image.pointer(at::kImageSize - 4, at::kText);
     },
     "tolvane.children", "entry 1 of the list at 0x10000ffc lies outside the image"},
    {"RoutineOutsideCode", [](GaugeImage& image) { image.pointer(at::kHeader + 32, at::kBinding); },
     "tolvane.header.gaugeDraw", "routine 0x10000800 is not inside a code range"},
    {"TextCallbackOutsideCode", [](GaugeImage& image) { image.word(at::kText + 180, 0x7FFF0000); },
     "tolvane.text.textCallback", "not inside a code range"},
    {"ChildListWithoutNullWithinTheLimit",
     [](GaugeImage& image) { image.pointer(at::kChildren + 4, at::kText); }, "tolvane.children",
     "no null entry within 1 entries", ReaderLimits{.maxChildren = 1}},
    {"ChildListPointsBackAtTheBitmap",
     [](GaugeImage& image) { image.pointer(at::kChildren, at::kBitmap); },
     "tolvane.children.entries[0]", "element 0x10000500 is seen twice"},
    {"UnknownElementKind", [](GaugeImage& image) { image.word(at::kText, 7); },
     "tolvane.element.elementKind", "unknown elementKind 7"},
    {"GaugeBackPointerWrong",
     [](GaugeImage& image) { image.pointer(at::kText + 32, at::kLinkage); }, "tolvane.text.gauge",
     "0x10000400 does not point back to its header 0x10000440"},
    {"PreviousElementSet", [](GaugeImage& image) { image.pointer(at::kText + 36, at::kBitmap); },
     "tolvane.text.previousElement", "is not null"},
    {"NullRootEntry", [](GaugeImage& image) { image.word(at::kRoots, 0); },
     "tolvane.roots.entries[0]", "is null"},
    {"NullElementRoots", [](GaugeImage& image) { image.word(at::kHeader + 8, 0); },
     "tolvane.header.elementRoots", "is null"},
    {"TextReservedWord", [](GaugeImage& image) { image.word(at::kText + 148, 5); },
     "tolvane.text.reserved", "reserved word at +148 is 0x00000005"},
    {"HeaderReservedWord", [](GaugeImage& image) { image.word(at::kHeader + 84, 1); },
     "tolvane.header.reserved", "+84"},
    {"BitmapReservedWord", [](GaugeImage& image) { image.word(at::kBitmap + 64, 1); },
     "tolvane.bitmap.reserved", "+64"},
    {"ZeroCharCount", [](GaugeImage& image) { image.word(at::kText + 292, 0); },
     "tolvane.text.charCount", "is 0"},
    {"FontNameWithoutNul",
     [](GaugeImage& image) { image.string(at::kText + 248, std::string(32, 'A')); },
     "tolvane.text.fontName", "no NUL within its 32 bytes"},
    {"FontNameTailNotZero", [](GaugeImage& image) { image.word(at::kText + 276, 1); },
     "tolvane.text.fontName", "byte +28 after the NUL is not 0"},
    {"VarPointerOutsideTheImage", [](GaugeImage& image) { image.word(at::kText + 64, 4); },
     "tolvane.text.sources[0].varPointer", "0x00000004 lies outside the image"},
    {"GaugeNameWithoutNulWithinTheLimit", [](GaugeImage&) {}, "gauge0.header.gaugeName",
     "does not end within 4 bytes", ReaderLimits{.maxNameLength = 4}},
    {"GaugeNameRunsToTheImageEnd",
     [](GaugeImage& image) {
         // The name starts four bytes before the end and all four are 'A', so no NUL can follow.
         image.pointer(at::kHeader + 4, at::kImageSize - 4);
         image.word(at::kImageSize - 4, 0x41414141);
     },
     "gauge0.header.gaugeName", "runs to the image end without a NUL"},
    {"UnexpectedModuleId", [](GaugeImage& image) { image.word(at::kLinkage, 0x14); },
     "Linkage.moduleId", "0x00000014 is not the expected 0x00000013"},
    {"UnexpectedHeaderVersion", [](GaugeImage& image) { image.word(at::kHeader, 600); },
     "tolvane.header.headerVersion", "600 is not the expected 610"},
    {"LinkageGaugesWithoutNull",
     [](GaugeImage& image) { image.pointer(at::kLinkage + 28, at::kHeader); }, "Linkage.gauges",
     "no null entry within 1 entries", ReaderLimits{.maxGauges = 1}},
    {"HeaderListedTwice", [](GaugeImage& image) { image.pointer(at::kLinkage + 28, at::kHeader); },
     "Linkage.gauges[1]", "header 0x10000440 is listed twice"},
    {"FailureRulesHoldOnlyTheEndEntry",
     [](GaugeImage& image) { image.pointer(at::kText + 44, at::kRules + 8); },
     "tolvane.failureRules", "holds only the end entry"},
    {"FailureRulesWithoutEndWithinTheLimit",
     [](GaugeImage& image) { image.word(at::kRules + 12, 1); }, "tolvane.failureRules",
     "no {0, 0} end entry within 1 entries", ReaderLimits{.maxFailureRules = 1}},
    {"ElementsPastTheLimit", [](GaugeImage&) {}, "tolvane.children.entries[0]",
     "more than 1 elements", ReaderLimits{.maxElements = 1}},
    {"MisalignedChildList",
     [](GaugeImage& image) {
         // The list is rebuilt at the misaligned address with the text element and a null, so only
         // its alignment is at fault.
         image.pointer(at::kBitmap + 40, at::kChildren + 2);
         image.pointer(at::kChildren + 2, at::kText);
         image.word(at::kChildren + 6, 0);
     },
     "tolvane.bitmap.nextElements", "0x10000562 is not 4-byte aligned"},
    {"BoxSizeUnlikeTheBitmap", [](GaugeImage& image) { image.word(at::kText + 192, 64); },
     "tolvane.text.boxSize", "(64, 30) differs from the bitmap's 60 x 30"},
    {"BitmapResourceUnknown", [](GaugeImage& image) { image.word(at::kBitmap + 4, 0x1001); },
     "tolvane.bitmap.resourceId", "bitmap resource 0x00001001 is not in the module"},
    {"MouseAreasWithoutEndWithinTheLimit", [](GaugeImage&) {}, "tolvane.mouseAreas",
     "no end entry (areaKind 0) within 1 entries", ReaderLimits{.maxMouseAreas = 1}},
    {"UnknownMouseAreaKind", [](GaugeImage& image) { image.word(at::kAreas + 44, 2); },
     "tolvane.mouseAreas.areas[1].areaKind", "unknown areaKind 2"},
    {"MouseHandlerOutsideCode",
     [](GaugeImage& image) { image.pointer(at::kAreas + 36, at::kBinding); },
     "tolvane.mouseAreas.areas[0].mouseHandler", "not inside a code range"},
    {"HandlerDataOutsideTheImage",
     [](GaugeImage& image) { image.word(at::kAreas + 40, 0x20000000); },
     "tolvane.mouseAreas.areas[0].handlerData", "0x20000000 lies outside the image"},
};

INSTANTIATE_TEST_SUITE_P(Records, BrokenGauge, testing::ValuesIn(kBreaks),
                         [](const auto& info) { return info.param.name; });

// Only 8 bytes of the 32-byte Linkage record are readable, so the root record fails as a whole: an
// error value, not a finding.
TEST(LinkageRecord, UnreadableIsAnErrorValue) {
    const GaugeImage image;
    const auto view =
        readModuleRecords(image.reader(at::kLinkage + 8), kBase + at::kLinkage, image.bounds());
    ASSERT_FALSE(view.has_value());
    EXPECT_NE(view.error().message.find("Linkage record at 0x10000400 cannot be read"),
              std::string::npos)
        << view.error().message;
}

TEST(LinkageRecord, ShortReadIsAnErrorValue) {
    // Returns half the bytes asked for, rounded down; the message must report the count it gave.
    const MemoryReader shortReads = [](std::uint32_t, std::uint32_t size) {
        return gaugehost::Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(size / 2));
    };
    const auto view = readModuleRecords(shortReads, kBase, GaugeImage().bounds());
    ASSERT_FALSE(view.has_value());
    EXPECT_NE(view.error().message.find("gave 12"), std::string::npos) << view.error().message;
}

// Memory the image claims but the reader cannot give: the walk flags it and reads on.
TEST(UnreadableMemory, InsideTheImageIsAFinding) {
    // Readable memory ends at text + 100, inside the 312-byte text element at 0x580, so every
    // record before it in the tree reads and the text element does not.
    GaugeImage image;
    const auto memory = image.reader(at::kText + 100);
    auto view = readModuleRecords(memory, kBase + at::kLinkage, image.bounds());
    ASSERT_TRUE(view.has_value()) << view.error().message;
    ASSERT_EQ(view->findings.size(), 1u);
    EXPECT_EQ(view->findings[0].where, "tolvane.children.entries[0]");
    EXPECT_NE(view->findings[0].message.find("element at 0x10000580 cannot be read"),
              std::string::npos)
        << view->findings[0].message;
    ASSERT_EQ(view->gauges.size(), 1u);
    EXPECT_EQ(view->gauges[0].elements.size(), 1u) << "the bitmap is still there";

    // The mouse areas at 0x700 and the binding at 0x800 lie wholly past the readable end; unlike
    // an element in the tree, these calls return an error value.
    const auto areas = readMouseAreas(memory, kBase + at::kAreas, image.bounds(), {}, *view);
    ASSERT_FALSE(areas.has_value());
    EXPECT_NE(areas.error().message.find("MouseArea list at 0x10000700"), std::string::npos);
    const auto binding = readModuleBinding(memory, kBase + at::kBinding, image.bounds(), *view);
    ASSERT_FALSE(binding.has_value());
    EXPECT_NE(binding.error().message.find("VarBinding at 0x10000800"), std::string::npos);
}

// Every word of the records overwritten in turn with values that lead nowhere, back into the
// tree, or into itself: the reader always returns, with a finding for each break it follows.
TEST(HostileMemory, EveryWordOverwrittenStillReads) {
    // Each word from the Linkage record to the end of the 28-byte binding, 263 words from 0x400 up
    // to 0x818, is tried with each of seven values.
    for (std::uint32_t offset = at::kLinkage; offset < at::kBinding + 28; offset += 4) {
        // The self pointer plus two is misaligned, and the bitmap and child list are already in
        // the tree, so revisits must be caught rather than followed.
        const std::uint32_t values[] = {0,
                                        0xFFFFFFFF,
                                        kBase + offset,
                                        kBase + offset + 2,
                                        kBase + at::kBitmap,
                                        kBase + at::kChildren,
                                        kBase + at::kImageSize - 4};
        for (const std::uint32_t value : values) {
            // A fresh image each time, so only one word differs from the valid gauge.
            GaugeImage image;
            image.word(offset, value);
            const auto view = records_test::readGauge(image);
            ASSERT_TRUE(view.has_value()) << "+" << offset << ": " << view.error().message;
            // The valid gauge has ten records; the cap of 64 shows no cycle makes the walk add
            // records without bound.
            ASSERT_LE(view->records.size(), 64u) << "+" << offset;
        }
    }
}

}  // namespace
