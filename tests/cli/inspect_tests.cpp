// gaugehost inspect on the built modules: the file, the record tables with their values, the
// JSON form of the same, and a convention broken in a patched copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/little_endian.h"
#include "json_schema.h"
#include "module_fixtures.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

using nlohmann::json;

// The lines of the record `label` in the text form: its title line and its field lines.
std::string recordBlock(const std::string& out, const std::string& label) {
    // A title line starts in column 0 and holds " label at 0x", and its field lines are indented
    // by four spaces. The result is empty when no title matches.
    std::string block;
    bool inside = false;
    for (const std::string& line : lines(out)) {
        // The end check runs before the title test, so the title line, which is not indented, is
        // never taken for the end of the block.
        if (inside && !line.starts_with("    ")) break;
        // The trailing " at 0x" keeps a label from matching a longer label that begins with it.
        if (!inside && line.find(" " + label + " at 0x") != std::string::npos &&
            !line.starts_with(" ")) {
            inside = true;
        }
        if (inside) block += line + "\n";
    }
    return block;
}

void expectField(const std::string& block, const std::string& pattern) {
    // The search runs anywhere in the text. In the default ECMAScript grammar ^ matches only at
    // the start of the input, so patterns that begin with ^ test the block's title line.
    EXPECT_TRUE(std::regex_search(block, std::regex(pattern))) << pattern << " in\n" << block;
}

const json& record(const json& document, const std::string& label) {
    return recordLabelled(document, label);
}

const json& field(const json& entry, const std::string& name) {
    return fieldNamed(entry, name);
}

// Each field line reads +offset, name, decimal value, then hex. For example, headerVersion 610 is
// shown as 0x00000262.
TEST(CliInspect, ShowsCorvanFileRecordsAndNoFindings) {
    const ToolRun run = runTool({"inspect", modulePath("corvan").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string& out = run.out;

    expectField(out, R"(machine +0x014c \(i386\))");
    // Any four hex digits are accepted. Only the decoded flags must end with DLL.
    expectField(out, R"(characteristics +0x[0-9a-f]{4} \(.*DLL\))");
    expectField(out, R"(OS version +4\.0)");
    expectField(out, R"(subsystem +2 \(Windows GUI\) 4\.0)");
    expectField(out, R"(exports of "corvan\.gau")");
    expectField(out, R"(\n +1 +ImportTable +0x)");
    expectField(out, R"(\n +2 +Linkage +0x)");
    expectField(out, R"(USER32\.dll!wsprintfA)");
    // The language column 1033 is the translation's 0x0409 in decimal, and the resource is 2184
    // bytes, as the JSON test checks too.
    expectField(out, R"(\n +#2 +#4096 +1033 +0 +2184\n)");
    expectField(out, R"(FileDescription +"Flight Simulator 98 Gauge")");
    expectField(out, R"(translation +language 0x0409, code page 1200)");

    const std::string header = recordBlock(out, "corvan.header");
    expectField(header, R"(^GaugeHeader corvan\.header at 0x[0-9a-f]{8}, 88 bytes)");
    expectField(header, R"(\+0 +headerVersion +610 +0x00000262)");
    // A pointer field names the record it points to after "->".
    expectField(header, R"(\+4 +gaugeName +0x[0-9a-f]{8} +-> corvan\.name)");
    expectField(header, R"(\+44 +nominalWidth +100 +0x00000064)");
    // The reserved field runs from +60 for 28 bytes, to 88, which is the header size given on its
    // title line.
    expectField(header, R"(\+60 +reserved +28 bytes, all zero)");

    const std::string text = recordBlock(out, "corvan.text");
    expectField(text, R"(^TextElement corvan\.text at 0x[0-9a-f]{8}, 312 bytes)");
    expectField(text, R"(\+60 +sources\[0\]\.varId +73 +0x00000049)");
    expectField(text, R"(\+88 +sources\[1\]\.varId +335 +0x0000014f)");
    // Fields marked *host* are filled in by the host. A 64-bit value shows all 16 hex digits.
    expectField(text, R"(\+100 +sources\[1\]\.value +0 +0x0000000000000000 +\*host\*)");
    expectField(text, R"(\+184 +textBuffer +null +0x00000000 +\*host\*)");
    // This 56 x 20 box equals the bitmap's size, which is why this module has no box-size finding.
    expectField(text, R"(\+192 +boxSize\.width +56 +0x00000038)");
    expectField(text, R"(\+196 +boxSize\.height +20 +0x00000014)");
    expectField(text, R"(\+208 +textColor +0x0000ff00 +red 0, green 255, blue 0)");
    expectField(text, R"(\+248 +fontName +"Courier New")");
    expectField(text, R"(\+288 +textFormat +37 +0x00000025)");
    expectField(text, R"(\+292 +charCount +5 +0x00000005)");

    const std::string bitmap = recordBlock(out, "corvan.bitmap");
    expectField(bitmap, R"(\+4 +resourceId +4096 +0x00001000)");
    expectField(bitmap, R"(\+40 +nextElements +0x[0-9a-f]{8} +-> corvan\.children)");
    expectField(bitmap, R"(\+60 +imageInfo +null +0x00000000 +\*host\*)");

    // Found only through the services the module calls.
    const std::string areas = recordBlock(out, "corvan.mouseAreas");
    expectField(areas, R"(^MouseAreaList corvan\.mouseAreas at 0x[0-9a-f]{8}, 220 bytes)");
    expectField(areas, R"(\+56 +areas\[1\]\.box\.width +50 +0x00000032)");
    // A signed field shows -1 beside its raw bits 0xffffffff.
    expectField(areas, R"(\+64 +areas\[1\]\.cursorId +-1 +0xffffffff)");
    expectField(areas, R"(\+68 +areas\[1\]\.helpId +41217 +0x0000a101)");
    expectField(areas, R"(\+176 +areas\[4\]\.areaKind +0 +0x00000000)");
    const std::string binding = recordBlock(out, "corvan.binding");
    expectField(binding, R"(^VarBinding corvan\.binding at 0x[0-9a-f]{8}, 28 bytes)");
    expectField(binding, R"(\+0 +varId +2 +0x00000002)");

    EXPECT_TRUE(out.ends_with("\nfindings: none\n")) << out;
}

TEST(CliInspect, ShowsTolvaneWithItsFailureRulesAndNoServiceRecords) {
    const ToolRun run = runTool({"inspect", modulePath("tolvane").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string text = recordBlock(run.out, "tolvane.text");
    expectField(text, R"(\+60 +sources\[0\]\.varId +86 +0x00000056)");
    expectField(text, R"(\+44 +failureRules +0x[0-9a-f]{8} +-> tolvane\.failureRules)");
    expectField(text, R"(\+192 +boxSize\.width +60 )");
    expectField(text, R"(\+196 +boxSize\.height +30 )");
    expectField(text, R"(\+208 +textColor +0x00ffff00 +red 0, green 255, blue 255)");
    expectField(text, R"(\+292 +charCount +3 +0x00000003)");
    const std::string rules = recordBlock(run.out, "tolvane.failureRules");
    expectField(rules, R"(\+0 +rules\[0\]\.failureKey +1 )");
    expectField(rules, R"(\+4 +rules\[0\]\.failureAction +3 )");
    expectField(rules, R"(\+8 +rules\[1\]\.failureKey +0 )");
    // An absent label gives an empty block, so these two checks prove that neither record is
    // printed for tolvane.
    EXPECT_EQ(recordBlock(run.out, "tolvane.mouseAreas"), "");
    EXPECT_EQ(recordBlock(run.out, "tolvane.binding"), "");
    EXPECT_TRUE(run.out.ends_with("\nfindings: none\n"));
}

TEST(CliInspect, JsonHoldsTheSameAsTheTables) {
    // The text form is kept for the cross-check at the end of this test. Its status is not
    // asserted here.
    const ToolRun text = runTool({"inspect", modulePath("corvan").string()});
    const ToolRun run = runTool({"inspect", modulePath("corvan").string(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json document = json::parse(run.out);

    EXPECT_EQ(document["file"]["name"], modulePath("corvan").string());
    EXPECT_EQ(document["file"]["machine"], 0x14c);
    EXPECT_EQ(document["file"]["osVersion"], "4.0");
    EXPECT_EQ(document["exports"]["dllName"], "corvan.gau");
    EXPECT_EQ(document["exports"]["entries"][1]["name"], "Linkage");
    EXPECT_EQ(document["exports"]["entries"][1]["ordinal"], 2);
    EXPECT_EQ(document["imports"][0]["functions"][0]["name"], "wsprintfA");
    EXPECT_EQ(document["resources"][0]["type"], 2);
    EXPECT_EQ(document["resources"][0]["id"], 4096);
    EXPECT_EQ(document["resources"][0]["size"], 2184);
    EXPECT_EQ(document["version"]["fixed"]["fileVersion"], "1.0.0.0");
    EXPECT_EQ(document["version"]["translations"][0]["codePage"], 1200);

    const json& header = record(document, "corvan.header");
    EXPECT_EQ(header["type"], "GaugeHeader");
    EXPECT_EQ(field(header, "headerVersion")["value"], 610);
    EXPECT_EQ(field(header, "nominalWidth")["value"], 100);
    const json& element = record(document, "corvan.text");
    EXPECT_EQ(field(element, "boxSize.width")["value"], 56);
    EXPECT_EQ(field(element, "boxSize.height")["value"], 20);
    EXPECT_EQ(field(element, "textColor")["hex"], "0x0000ff00");
    EXPECT_EQ(field(element, "fontName")["value"], "Courier New");
    EXPECT_EQ(field(element, "charCount")["value"], 5);
    EXPECT_EQ(field(element, "textBuffer")["role"], "hostFilled");
    EXPECT_EQ(field(element, "gauge")["target"], "corvan.header");
    EXPECT_EQ(field(element, "sources[0].value")["bits"], "0x0000000000000000");
    const json& areas = record(document, "corvan.mouseAreas");
    // 0xa101 is 41217, the value the text table shows for the same field.
    EXPECT_EQ(field(areas, "areas[1].helpId")["value"], 0xa101);
    EXPECT_EQ(field(areas, "areas[1].cursorId")["value"], -1);
    // No findings must give an empty array, not a missing key.
    EXPECT_EQ(document["findings"], json::array());

    // Every record and field of the JSON form is in the tables, at the same offset.
    for (const json& entry : document["records"]) {
        // Each JSON record must have a block in the text form.
        const std::string block = recordBlock(text.out, entry["label"].get<std::string>());
        EXPECT_NE(block, "") << entry["label"];
        for (const json& item : entry["fields"]) {
            // A field counts as shown when a line's first two whitespace-separated cells are
            // "+offset" and its name, for example "+192" and "boxSize.width". A title line starts
            // with its type name, so it never matches.
            const bool shown = std::ranges::any_of(lines(block), [&](const std::string& line) {
                std::istringstream cells(line);
                std::string offset, name;
                cells >> offset >> name;
                return offset.starts_with('+') &&
                       offset.substr(1) == std::to_string(item["offset"].get<int>()) &&
                       name == item["name"].get<std::string>();
            });
            EXPECT_TRUE(shown) << entry["label"] << " " << item["name"] << " in\n" << block;
        }
    }
}

TEST(CliInspect, FlagsABoxThatDiffersFromTheBitmap) {
    // corvanWithWideBox gives the text box a width of 64 against the bitmap's 56.
    const auto module = scratchFolder() / "corvan-wide.gau";
    writeBytes(module, corvanWithWideBox());
    const ToolRun run = runTool({"inspect", module.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "gaugehost: " + module.string() + ": 1 finding\n");
    expectField(recordBlock(run.out, "corvan.text"), R"(\+192 +boxSize\.width +64 )");
    EXPECT_TRUE(run.out.ends_with(
        "\nfindings: 1\n  corvan.text.boxSize: (64, 20) differs from the bitmap's 56 x 20 "
        "[box-size]\n"))
        << run.out;

    const ToolRun asJson = runTool({"inspect", module.string(), "--json"});
    EXPECT_EQ(asJson.status, 1);
    EXPECT_TRUE(matchesSchema(asJson.out));
    const json document = json::parse(asJson.out);
    ASSERT_EQ(document["findings"].size(), 1u);
    EXPECT_EQ(document["findings"][0]["where"], "corvan.text.boxSize");
    EXPECT_EQ(document["findings"][0]["code"], "box-size");
    // The verdict repeats the finding's code.
    EXPECT_EQ(document["verdict"]["codes"], json({"box-size"}));
}

// A module file's base relocation entries, read by byte offsets: those that patch a word, and
// the ABSOLUTE ones that only pad a block to a 4-byte size.
struct RelocationEntries {
    // Entries whose 4-bit type is not 0.
    std::size_t patching = 0;
    // Type 0 entries, which patch nothing.
    std::size_t padding = 0;
    // Stays 0 when no entry is read, which the test below relies on.
    std::size_t lastEntry = 0;  // file offset
};

RelocationEntries relocationEntries(const std::vector<std::uint8_t>& bytes) {
    // The PE header's file offset is stored at 0x3C. The optional header follows the 4-byte
    // signature and the 20-byte COFF header.
    const std::size_t pe = le32(bytes, 0x3C);
    const std::size_t optional = pe + 24;
    // Data directories start at byte 96 of a PE32 optional header and take 8 bytes each, so
    // directory 5 is at 96 + 5 * 8 = 136.
    const std::uint32_t rva = le32(bytes, optional + 136);  // data directory 5: base relocations
    const std::uint32_t size = le32(bytes, optional + 140);
    std::size_t start = 0;
    // The section table follows the optional header, whose size is stored at COFF offset 16, that
    // is pe + 20. The section count is at pe + 6.
    const std::size_t sectionTable = optional + le16(bytes, pe + 20);
    for (std::uint32_t i = 0; i < le16(bytes, pe + 6); ++i) {
        // Each section header is 40 bytes: virtual size at +8, virtual address at +12, and raw
        // data pointer at +20.
        const std::size_t header = sectionTable + 40 * i;
        const std::uint32_t address = le32(bytes, header + 12);
        if (rva >= address && rva - address < le32(bytes, header + 8)) {
            // The file offset is the section's raw data pointer plus the RVA's distance from the
            // section's virtual address.
            start = le32(bytes, header + 20) + (rva - address);
        }
    }
    EXPECT_NE(start, 0u) << "no section holds the base relocations";
    RelocationEntries entries;
    // Each block holds a page RVA at +0 and its size at +4, and that size includes the 8-byte
    // header. A start of 0 skips the walk.
    for (std::size_t block = start; start != 0 && block < start + size;) {
        const std::uint32_t blockSize = le32(bytes, block + 4);
        // A size below 8 would not move past the header, and a size of 0 would loop forever, so
        // the walk stops.
        if (blockSize < 8) {
            ADD_FAILURE() << "relocation block of " << blockSize << " bytes";
            break;
        }
        for (std::size_t entry = block + 8; entry < block + blockSize; entry += 2) {
            // Each 2-byte entry keeps its type in the top 4 bits and its page offset in the low
            // 12.
            ++(le16(bytes, entry) >> 12 == 0 ? entries.padding : entries.patching);
            entries.lastEntry = entry;
        }
        block += blockSize;
    }
    return entries;
}

// The padding entries relocate nothing and are not counted: the shipped modules, and a copy of
// corvan whose last entry was made one.
TEST(CliInspect, CountsRelocationsLeavingOutPadding) {
    std::vector<std::uint8_t> bytes = readBytes(modulePath("corvan"));
    const std::size_t lastEntry = relocationEntries(bytes).lastEntry;
    ASSERT_NE(lastEntry, 0u);
    // The high byte of the little-endian entry holds the type nibble. Clearing it gives type 0 and
    // keeps the 12-bit offset.
    bytes.at(lastEntry + 1) &= 0x0F;  // type 0, ABSOLUTE
    const auto padded = scratchFolder() / "corvan-padded.gau";
    writeBytes(padded, bytes);

    // For each module, the tool's relocation count in text and in JSON must equal the count of
    // entries that patch a word, computed here from the file's own bytes.
    for (const auto& module : {modulePath("tolvane"), modulePath("corvan"), padded}) {
        SCOPED_TRACE(module.filename().string());
        const RelocationEntries entries = relocationEntries(readBytes(module));
        if (module == padded) {
            EXPECT_GE(entries.padding, 1u);
        }
        const ToolRun text = runTool({"inspect", module.string()});
        ASSERT_EQ(text.status, 0) << text.err;
        // The pattern is built in an ordinary string, so each regex backslash is doubled.
        expectField(text.out, "\\n  relocations +" + std::to_string(entries.patching) + "\\n");
        const ToolRun run = runTool({"inspect", module.string(), "--json"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(json::parse(run.out)["file"]["relocations"], entries.patching);
    }
}

}  // namespace
}  // namespace gaugehost::cli::testing
