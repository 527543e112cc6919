// The version resource: fixed file information, string tables, translations, and the
// length and alignment rules of its blocks.

#include <gtest/gtest.h>

#include <functional>

#include "byte_writer.h"
#include "pe/version_info.h"
#include "pe_fixture.h"

namespace {

using namespace gaugehost::pe;
using gaugehost::Result;
using pe_test::encodeVersionBlock;
using pe_test::fixtureVersionBlock;
using pe_test::VersionBlock;

// Offsets in the encoded fixture block.
constexpr size_t kFixedInfo = 40;       // after the header and "VS_VERSION_INFO", aligned
// Each offset follows from the one before: the fixed information is 52 bytes, so 40 + 52 = 92, and
// StringFileInfo's 6-byte header plus its 15-unit key with NUL make 36 bytes, so 92 + 36 = 128.
constexpr size_t kStringFileInfo = 92;  // the root's first child
constexpr size_t kStringTable = 128;    // "040904b0"
// The table's 6-byte header and its 9-unit key with NUL take 24 bytes, so its first string starts
// at 128 + 24 = 152, which is 0x98.
constexpr size_t kCompanyName = 152;    // its first string

// Every parse names the file fixture.dll, so every error message is expected to begin with it.
Result<VersionInfo> parse(const std::vector<uint8_t>& bytes) {
    return parseVersionInfo(bytes, "fixture.dll");
}

TEST(VersionInfo, ReadsFixedInfoStringsAndTranslationsInOrder) {
    auto info = parse(encodeVersionBlock(fixtureVersionBlock()));
    ASSERT_TRUE(info) << info.error().message;
    const FixedFileInfo& f = info->fixed;
    EXPECT_EQ(f.signature, 0xFEEF04BDu);
    EXPECT_EQ(f.structVersion, 0x00010000u);
    EXPECT_EQ(f.fileVersionMS, 0x00010002u);
    EXPECT_EQ(f.fileVersionLS, 0x00030004u);
    EXPECT_EQ(f.productVersionMS, 0x00010000u);
    EXPECT_EQ(f.productVersionLS, 0u);
    EXPECT_EQ(f.flagsMask, 0x3Fu);
    EXPECT_EQ(f.flags, 0u);
    EXPECT_EQ(f.os, 0x00040004u);
    EXPECT_EQ(f.type, 2u);
    EXPECT_EQ(f.subtype, 0u);
    EXPECT_EQ(f.dateMS, 0u);
    EXPECT_EQ(f.dateLS, 0u);

    // Strings come back in resource order as UTF-8 pairs, and an empty value such as Comments is
    // kept, not dropped.
    ASSERT_EQ(info->stringTables.size(), 1u);
    EXPECT_EQ(info->stringTables[0].key, "040904b0");
    using Strings = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        info->stringTables[0].strings,
        (Strings{{"CompanyName", "Gaugebench"}, {"FileDescription", "Test"}, {"Comments", ""}}));

    // The Translation value is read as consecutive 16-bit language and code page pairs, kept in
    // their stored order.
    ASSERT_EQ(info->translations.size(), 2u);
    EXPECT_EQ(info->translations[0].language, 0x0409);
    EXPECT_EQ(info->translations[0].codePage, 1200);
    EXPECT_EQ(info->translations[1].language, 0x0407);
    EXPECT_EQ(info->translations[1].codePage, 1252);
}

TEST(VersionInfo, HandlesSeveralTablesNonAsciiTextAndTrailingPadding) {
    VersionBlock root = fixtureVersionBlock();
    VersionBlock german{u"040704e4",
                        1,
                        {},
                        0,
                        {pe_test::textBlock(u"Beschreibung", u"Gr\u00F6\u00DFe \U0001F6E9")}};
    // The second table goes under StringFileInfo after the first, so it must come back as
    // stringTables[1]; its value holds a character beyond 16 bits, which UTF-16 stores as a
    // surrogate pair that must be joined before conversion to UTF-8.
    root.children[0].children.push_back(german);
    // A string whose value has no NUL and a block with no value at all.
    VersionBlock bare = pe_test::textBlock(u"Bare", u"xyz");
    // Cutting the value to 6 bytes keeps three UTF-16 units, and the declared length of 3 counts
    // those units, not bytes.
    bare.value.resize(6);
    bare.valueLength = 3;
    root.children[0].children[0].children.push_back(bare);
    // A root child whose key the parser does not know, holding a 4-byte value; the parse must
    // still succeed with two tables, so such a block is passed over.
    root.children.push_back(VersionBlock{u"Unknown", 0, {1, 2, 3, 4}, 4, {}});
    auto bytes = encodeVersionBlock(root);
    bytes.insert(bytes.end(), {0, 0, 0, 0});  // resource data padded past the root block

    auto info = parse(bytes);
    ASSERT_TRUE(info) << info.error().message;
    ASSERT_EQ(info->stringTables.size(), 2u);
    EXPECT_EQ(info->stringTables[0].strings.back(),
              (std::pair<std::string, std::string>{"Bare", "xyz"}));
    EXPECT_EQ(info->stringTables[1].key, "040704e4");
    ASSERT_EQ(info->stringTables[1].strings.size(), 1u);
    EXPECT_EQ(info->stringTables[1].strings[0].second, "Gr\u00F6\u00DFe \U0001F6E9");
}

struct ErrorCase {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
    const char* message;
};

// GoogleTest prints a failing parameter through PrintTo; only the name is printed because the
// std::function member has no printable form.
void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

// Encodes the valid fixture and then applies `patch`, so the k offsets above name the bytes each
// case overwrites.
std::vector<uint8_t> patched(std::function<void(std::vector<uint8_t>&)> patch) {
    auto bytes = encodeVersionBlock(fixtureVersionBlock());
    patch(bytes);
    return bytes;
}

// Builds a chain of `depth` blocks, each holding the previous one as its only child: depth 1 is
// one block, depth 3 is three levels.
VersionBlock nested(int depth) {
    VersionBlock block{u"Deep", 1, {}, 0, {}};
    for (int i = 1; i < depth; ++i) block = VersionBlock{u"Deep", 1, {}, 0, {block}};
    return block;
}

// Each message is a fragment found anywhere in the full text. RootLongerThanResource cuts 8 bytes,
// leaving 0x160 while the root still claims 0x168. KeyWithoutNul sets the length to 14, leaving 8
// bytes of key after the header, four units of "040904b0" with no NUL, ending at 0x80 + 14 = 0x8e.
// ValuePastBlock sets CompanyName's value length to 100 units, which is 0xc8 bytes from 0xb8, past
// the block's end at 0xce.
const ErrorCase kErrorCases[] = {
    {"EmptyResource", [] { return std::vector<uint8_t>{}; },
     "fixture.dll: version info: block at +0x0: header runs past its parent, which ends at +0x0"},
    {"RootLongerThanResource", [] { return patched([](auto& b) { b.resize(b.size() - 8); }); },
     "block at +0x0: length 0x168 runs past its parent, which ends at +0x160"},
    {"ChildRunsPastParent",
     [] { return patched([](auto& b) { pe_test::put16(b, kCompanyName, 0x100); }); },
     "block at +0x98: length 0x100 runs past its parent, which ends at +0x11e"},
    {"LengthShorterThanHeader",
     [] { return patched([](auto& b) { pe_test::put16(b, kStringTable, 4); }); },
     "block at +0x80: length 0x4 is shorter than its header"},
    {"KeyWithoutNul",
     [] { return patched([](auto& b) { pe_test::put16(b, kStringTable, 6 + 8); }); },
     "block at +0x80: key has no NUL before the block ends at +0x8e"},
    {"ValuePastBlock",
     [] { return patched([](auto& b) { pe_test::put16(b, kCompanyName + 2, 100); }); },
     "block at +0x98 \"CompanyName\": value 0xb8+0xc8 runs past the block, which ends at +0xce"},
    {"FixedInfoSignature",
     [] { return patched([](auto& b) { pe_test::put32(b, kFixedInfo, 0xFEEF04BC); }); },
     "block at +0x0 \"VS_VERSION_INFO\": fixed file information signature 0xfeef04bc is not "
     "0xfeef04bd"},
    {"FixedInfoSize",
     [] {
         // The value and its declared length shrink together, so only the 52-byte size rule can
         // refuse it.
         VersionBlock root = fixtureVersionBlock();
         root.value.resize(48);
         root.valueLength = 48;
         return encodeVersionBlock(root);
     },
     "fixed file information is 48 bytes, not 52"},
    {"RootKey",
     [] {
         VersionBlock root = fixtureVersionBlock();
         root.key = u"VS_VERSION_INFX";
         return encodeVersionBlock(root);
     },
     "block at +0x0 \"VS_VERSION_INFX\": is not a VS_VERSION_INFO block"},
    {"NestingBeyondLimit",
     [] {
         // One level more than EightLevelsOfNestingAreAllowed, which reaches the limit exactly.
         VersionBlock root = fixtureVersionBlock();
         root.children.push_back(nested(8));  // the root makes nine levels
         return encodeVersionBlock(root);
     },
     "nested deeper than the limit of 8 blocks"},
    {"TranslationListOddSize",
     [] {
         // children[1] holds the translation list; 6 bytes make one pair and half of another.
         VersionBlock root = fixtureVersionBlock();
         root.children[1].children[0].value.resize(6);
         root.children[1].children[0].valueLength = 6;
         return encodeVersionBlock(root);
     },
     "\"Translation\": value of 6 bytes is not a list of 4-byte language/code page pairs"},
    {"TextNotUtf16",
     [] {
         // The high surrogate 0xD800 is followed by 'z' rather than a low surrogate, so the text
         // has an unpaired surrogate.
         VersionBlock root = fixtureVersionBlock();
         root.children[0].children[0].children[0] = pe_test::textBlock(u"Bad", u"a\xD800z");
         return encodeVersionBlock(root);
     },
     "\"Bad\": value is not valid UTF-16"},
};

class VersionInfoErrors : public testing::TestWithParam<ErrorCase> {};

// Each case must be refused outright; its message must contain the fragment, begin with the file
// and "version info" prefix, and fit on one line.
TEST_P(VersionInfoErrors, AreRefusedWithTheBlockAndItsOffset) {
    auto info = parse(GetParam().bytes());
    ASSERT_FALSE(info) << GetParam().name;
    const std::string& message = info.error().message;
    EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
    // rfind starting at position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(message.rfind("fixture.dll: version info: ", 0), 0u) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, VersionInfoErrors, testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Seven levels under the root make eight, the deepest the parser accepts.
TEST(VersionInfo, EightLevelsOfNestingAreAllowed) {
    VersionBlock root = fixtureVersionBlock();
    root.children.push_back(nested(7));
    auto info = parse(encodeVersionBlock(root));
    EXPECT_TRUE(info) << info.error().message;
}

}  // namespace
