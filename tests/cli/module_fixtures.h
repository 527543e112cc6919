#pragma once
// Patched copies of the built modules: where a record or routine lies in the file, found
// through `gaugehost inspect --json` (addresses and the section table), then byte offsets.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace gaugehost::cli::testing {

inline nlohmann::json inspectJson(const std::filesystem::path& module) {
    const ToolRun run = runTool({"inspect", module.string(), "--json"});
    return nlohmann::json::parse(run.out);
}

inline const nlohmann::json& recordLabelled(const nlohmann::json& document,
                                            const std::string& label) {
    for (const nlohmann::json& entry : document["records"]) {
        if (entry["label"] == label) return entry;
    }
    ADD_FAILURE() << "no record " << label;
    static const nlohmann::json none = nlohmann::json::object();
    return none;
}

inline const nlohmann::json& fieldNamed(const nlohmann::json& record, const std::string& name) {
    for (const nlohmann::json& item : record["fields"]) {
        if (item["name"] == name) return item;
    }
    ADD_FAILURE() << "no field " << name << " in " << record.value("label", "?");
    static const nlohmann::json none = nlohmann::json::object();
    return none;
}

// File offset of a loaded address, through the sections of the inspect document.
inline std::size_t fileOffsetOf(const nlohmann::json& document, std::uint32_t address) {
    const std::uint32_t rva = address - document["file"]["imageBase"].get<std::uint32_t>();
    for (const nlohmann::json& section : document["sections"]) {
        const std::uint32_t start = section["virtualAddress"];
        if (rva >= start && rva < start + section["virtualSize"].get<std::uint32_t>()) {
            return section["rawOffset"].get<std::uint32_t>() + (rva - start);
        }
    }
    ADD_FAILURE() << "address " << address << " is in no section";
    return 0;
}

// ud2, an invalid instruction: written over a routine's first bytes, it faults when called.
inline const std::vector<std::uint8_t> kUd2 = {0x0F, 0x0B};

// NAME.gau whose routine that `field` of the record labelled `record` points to starts with
// `code`.
inline std::vector<std::uint8_t> withCodeAtField(const std::string& module,
                                                 const std::string& record,
                                                 const std::string& field,
                                                 const std::vector<std::uint8_t>& code) {
    const auto document = inspectJson(modulePath(module));
    const std::uint32_t address = fieldNamed(recordLabelled(document, record), field)["value"];
    const std::size_t offset = fileOffsetOf(document, address);
    std::vector<std::uint8_t> bytes = readBytes(modulePath(module));
    std::ranges::copy(code, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

// NAME.gau whose `routine` (a field of its header record, NAME.header) starts with `code`.
inline std::vector<std::uint8_t> withRoutineCode(const std::string& module,
                                                 const std::string& routine,
                                                 const std::vector<std::uint8_t>& code) {
    return withCodeAtField(module, module + ".header", routine, code);
}

// tolvane.gau whose text routine is `code` (a whole routine, over the first bytes of its own).
inline std::vector<std::uint8_t> tolvaneWithTextRoutine(const std::vector<std::uint8_t>& code) {
    return withCodeAtField("tolvane", "tolvane.text", "textCallback", code);
}

// tolvane.gau whose text element calls a stub first that faults (ud2) when the argument's high
// word is zero, as for +0 (the argument of a call with every variable unset), and else jumps to
// the text routine. The stub lies in the padding after moduleStart's one-byte `ret`.
inline std::vector<std::uint8_t> tolvaneFaultingOnZero() {
    const auto document = inspectJson(modulePath("tolvane"));
    const std::uint32_t stub =
        fieldNamed(recordLabelled(document, "Linkage"), "moduleStart")["value"]
            .get<std::uint32_t>() +
        1;
    const nlohmann::json& text = recordLabelled(document, "tolvane.text");
    const nlohmann::json& callback = fieldNamed(text, "textCallback");
    const std::uint32_t routine = callback["value"];
    // cmp dword [esp+8], 0; jne routine; ud2
    const std::vector<std::uint8_t> code = {
        0x83, 0x7C, 0x24, 0x08, 0x00, 0x75, static_cast<std::uint8_t>(routine - (stub + 7)),
        0x0F, 0x0B};
    std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
    const std::size_t at = fileOffsetOf(document, stub);
    EXPECT_EQ(bytes.at(at - 1), 0xC3) << "moduleStart is not a lone ret";
    std::ranges::copy(code, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    const std::size_t field = fileOffsetOf(
        document, text["address"].get<std::uint32_t>() + callback["offset"].get<std::uint32_t>());
    for (int i = 0; i < 4; ++i) bytes.at(field + i) = static_cast<std::uint8_t>(stub >> (8 * i));
    return bytes;
}

// tolvane.gau whose Linkage lists its gauge again in place of the null that ends its gauges, so
// that the module has several gauges (and the reader goes on into the header for more).
inline std::vector<std::uint8_t> tolvaneListingItsGaugeTwice() {
    const auto document = inspectJson(modulePath("tolvane"));
    const nlohmann::json& linkage = recordLabelled(document, "Linkage");
    const std::uint32_t first = fieldNamed(linkage, "gauges[0]")["value"];
    const std::size_t offset =
        fileOffsetOf(document, linkage["address"].get<std::uint32_t>() +
                                   fieldNamed(linkage, "gauges[1]")["offset"].get<std::uint32_t>());
    std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bytes.at(offset + i), 0) << "gauges[1] is not null";
        bytes.at(offset + i) = static_cast<std::uint8_t>(first >> (8 * i));
    }
    return bytes;
}

// corvan.gau whose text element's boxSize.width is 64, one that no longer matches the 56 x 20
// bitmap.
inline std::vector<std::uint8_t> corvanWithWideBox() {
    const auto document = inspectJson(modulePath("corvan"));
    const nlohmann::json& text = recordLabelled(document, "corvan.text");
    const std::uint32_t address = text["address"].get<std::uint32_t>() +
                                  fieldNamed(text, "boxSize.width")["offset"].get<std::uint32_t>();
    const std::size_t offset = fileOffsetOf(document, address);
    std::vector<std::uint8_t> bytes = readBytes(modulePath("corvan"));
    EXPECT_EQ(bytes.at(offset), 56);
    bytes.at(offset) = 64;
    return bytes;
}

// NAME.gau whose text element (the record NAME.text) draws in `colorref` (0x00BBGGRR) instead.
inline std::vector<std::uint8_t> withTextColor(const std::string& module, std::uint32_t colorref) {
    const auto document = inspectJson(modulePath(module));
    const nlohmann::json& text = recordLabelled(document, module + ".text");
    const std::uint32_t address = text["address"].get<std::uint32_t>() +
                                  fieldNamed(text, "textColor")["offset"].get<std::uint32_t>();
    const std::size_t offset = fileOffsetOf(document, address);
    std::vector<std::uint8_t> bytes = readBytes(modulePath(module));
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<std::uint8_t>(colorref >> (8 * i));
    return bytes;
}

// NAME.gau whose bitmap resource's header says `width` x `height` where the bitmap is `from`
// wide and high, its pixels left as they are: the header found by biSize (40) and that size.
inline std::vector<std::uint8_t> withBitmapSize(const std::string& module,
                                                std::pair<std::uint32_t, std::uint32_t> from,
                                                std::uint32_t width, std::uint32_t height) {
    const auto le32 = [](std::uint32_t value) {
        return std::vector<std::uint8_t>{
            static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    };
    std::vector<std::uint8_t> bytes = readBytes(modulePath(module));
    std::vector<std::uint8_t> header = le32(40);
    std::ranges::copy(le32(from.first), std::back_inserter(header));
    std::ranges::copy(le32(from.second), std::back_inserter(header));
    const auto at = std::search(bytes.begin(), bytes.end(), header.begin(), header.end());
    EXPECT_NE(at, bytes.end()) << module << " has no " << from.first << " x " << from.second
                               << " bitmap header";
    if (at == bytes.end()) return bytes;
    std::ranges::copy(le32(width), at + 4);
    std::ranges::copy(le32(height), at + 8);
    return bytes;
}

// NAME.gau printing with `format` (at most `original`'s length and 3) in place of its format
// `original` ("%.5d").
inline std::vector<std::uint8_t> printingWith(const std::string& module,
                                              const std::string& original,
                                              const std::string& format) {
    std::vector<std::uint8_t> bytes = readBytes(modulePath(module));
    const std::string terminated = original + '\0';
    const auto at = std::search(bytes.begin(), bytes.end(), terminated.begin(), terminated.end());
    EXPECT_NE(at, bytes.end()) << module << " has no \"" << original << "\"";
    if (at == bytes.end()) return bytes;
    // A longer format may only take the zero padding that follows in .rdata: it stays
    // terminated, and no constant is overwritten.
    const auto end = at + static_cast<std::ptrdiff_t>(terminated.size());
    const std::size_t longer =
        format.size() + 1 > terminated.size() ? format.size() + 1 - terminated.size() : 0;
    EXPECT_TRUE(std::all_of(end, end + static_cast<std::ptrdiff_t>(longer),
                            [](std::uint8_t b) { return b == 0; }))
        << module << ": no room after \"" << original << "\" for \"" << format << "\"";
    std::ranges::copy(format, at);
    if (format.size() < original.size()) *(at + static_cast<std::ptrdiff_t>(format.size())) = 0;
    return bytes;
}

// corvan.gau printing with `format` (at most 7 characters) in place of "%.5d": "%35d" writes 35
// characters into the host's 32-byte buffer, "%999d" writes over the host's records too.
inline std::vector<std::uint8_t> corvanPrinting(const std::string& format) {
    return printingWith("corvan", "%.5d", format);
}

// NAME.gau whose gauge is named `name` (as long as the gauge's own name): a gauge that has no
// built-in scenario.
inline std::vector<std::uint8_t> withGaugeName(const std::string& module, const std::string& name) {
    std::vector<std::uint8_t> bytes = readBytes(modulePath(module));
    const std::string terminated = module + '\0';
    const auto at = std::search(bytes.begin(), bytes.end(), terminated.begin(), terminated.end());
    EXPECT_NE(at, bytes.end());
    EXPECT_EQ(std::search(at + 1, bytes.end(), terminated.begin(), terminated.end()), bytes.end())
        << module << " holds its name more than once";
    EXPECT_EQ(name.size(), module.size());
    if (at != bytes.end()) std::ranges::copy(name, at);
    return bytes;
}

// tolvane.gau with the first `from` in the first 64 bytes of the routine that `field` of the
// record labelled `record` points to made `to`, written into `folder` as `fileName`.
inline std::filesystem::path tolvaneWithRoutinePatched(const std::filesystem::path& folder,
                                                       const std::string& fileName,
                                                       const std::string& record,
                                                       const std::string& field,
                                                       const std::vector<std::uint8_t>& from,
                                                       const std::vector<std::uint8_t>& to) {
    const auto document = inspectJson(modulePath("tolvane"));
    const std::uint32_t routine = fieldNamed(recordLabelled(document, record), field)["value"];
    const std::size_t start = fileOffsetOf(document, routine);
    std::vector<std::uint8_t> bytes = readBytes(modulePath("tolvane"));
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(start + 64);
    const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(start), end,
                                from.begin(), from.end());
    if (at == end) {
        ADD_FAILURE() << field << " has no such instruction";
        return modulePath("tolvane");
    }
    std::ranges::copy(to, at);
    writeBytes(folder / fileName, bytes);
    return folder / fileName;
}

// tolvane.gau with the first `from` in its text routine's first 64 bytes made `to`.
inline std::filesystem::path tolvaneWithReadoutTextPatched(const std::filesystem::path& folder,
                                                           const std::string& fileName,
                                                           const std::vector<std::uint8_t>& from,
                                                           const std::vector<std::uint8_t>& to) {
    return tolvaneWithRoutinePatched(folder, fileName, "tolvane.text", "textCallback", from, to);
}

}  // namespace gaugehost::cli::testing
