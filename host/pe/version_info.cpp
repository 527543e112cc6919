/*
 * Parses a version resource in two passes. First BlockReader::read builds the whole block tree,
 * checking every header, key and value against its parent's end and bounding the nesting depth.
 * Then parseVersionInfo requires the root key VS_VERSION_INFO and decodes the root's 52-byte value
 * as FixedFileInfo. It hands StringFileInfo and VarFileInfo children to their readers, which fill
 * one VersionInfo. Offsets are 64-bit throughout, so adding 16-bit lengths to them cannot wrap,
 * and errors are formatted by BlockReader with offsets relative to the resource bytes.
 */
#include "pe/version_info.h"

#include <memory>
#include <vector>

#include "pe/bytes.h"
#include "pe/limits.h"
#include "pe/utf16.h"

namespace gaugehost::pe {

namespace {

constexpr uint32_t kBlockHeaderSize = 6;  // wLength, wValueLength, wType
constexpr uint32_t kFixedFileInfoSize = 52;
constexpr uint16_t kTextValue = 1;  // wType: the value is UTF-16 text, sized in characters

// One parsed block: offset and end are absolute positions in the resource bytes, value is a view
// into those bytes, and children are kept in file order.
struct Block {
    uint64_t offset = 0, end = 0;
    std::string key;
    uint16_t type = 0;
    std::span<const uint8_t> value;
    std::vector<Block> children;
};

class BlockReader {
  public:
    BlockReader(std::span<const uint8_t> bytes, const std::string& fileName)
        : bytes_(bytes), fileName_(fileName) {}

    std::unexpected<Error> error(uint64_t offset, const std::string& key,
                                 const std::string& detail) const {
        std::string where = "block at +";
        where += hex(offset);
        if (!key.empty()) {
            where += ' ';
            where += doubleQuoted(key);
        }
        return fail(fileName_ + ": version info: " + where + ": " + detail);
    }

    // The block at `offset`, which must end by parentEnd, with all its descendants.
    Result<Block> read(uint64_t offset, uint64_t parentEnd, unsigned depth) const {
        // The root is read at depth 1, so kMaxVersionNesting counts the root itself.
        if (depth > kMaxVersionNesting) {
            return error(offset, "",
                         "nested deeper than the limit of " + std::to_string(kMaxVersionNesting) +
                             " blocks");
        }
        if (!fits(offset, kBlockHeaderSize, parentEnd)) {
            return error(offset, "",
                         "header runs past its parent, which ends at +" + hex(parentEnd));
        }
        Block block;
        block.offset = offset;
        const uint16_t length = le16(bytes_, offset);
        const uint16_t valueLength = le16(bytes_, offset + 2);
        block.type = le16(bytes_, offset + 4);
        // A length below 6 would put the end inside the header; it would also let a zero length
        // stall the parent's child loop.
        if (length < kBlockHeaderSize) {
            return error(offset, "", "length " + hex(length) + " is shorter than its header");
        }
        if (!fits(offset, length, parentEnd)) {
            return error(offset, "",
                         "length " + hex(length) + " runs past its parent, which ends at +" +
                             hex(parentEnd));
        }
        block.end = offset + length;

        auto keyEnd = readKey(block);
        if (!keyEnd) return passOn(keyEnd);

        // The value starts at the next 4-byte boundary after the key's NUL, so a key ending at
        // +0x1A puts the value at +0x1C.
        const uint64_t valueOffset = alignUp4(*keyEnd);
        // For text values wValueLength counts UTF-16 characters, so 5 means 10 bytes; for any
        // other type it is already a byte count.
        const uint64_t valueBytes =
            block.type == kTextValue ? 2 * uint64_t{valueLength} : valueLength;
        if (valueBytes != 0) {
            if (!fits(valueOffset, valueBytes, block.end)) {
                return error(offset, block.key,
                             "value " + hexRange(valueOffset, valueBytes) +
                                 " runs past the block, which ends at +" + hex(block.end));
            }
            block.value = bytes_.subspan(valueOffset, valueBytes);
        }

        // Each child starts on a 4-byte boundary after the previous one. When alignment lands at
        // or past block.end the loop ends, while a child whose length would cross block.end fails
        // inside read.
        for (uint64_t child = alignUp4(valueOffset + valueBytes); child < block.end;) {
            auto next = read(child, block.end, depth + 1);
            if (!next) return passOn(next);
            child = alignUp4(next->end);
            block.children.push_back(std::move(*next));
        }
        return block;
    }

  private:
    // Reads the NUL-terminated UTF-16 key after the header; returns the offset past the NUL.
    Result<uint64_t> readKey(Block& block) const {
        // Example: with the block at +0, the key "ab" occupies +6 to +9 and has its NUL at +10, so
        // readKey returns +12.
        const uint64_t start = block.offset + kBlockHeaderSize;
        uint64_t at = start;
        while (true) {
            if (!fits(at, 2, block.end)) {
                return error(block.offset, "",
                             "key has no NUL before the block ends at +" + hex(block.end));
            }
            if (le16(bytes_, at) == 0) break;
            at += 2;
            // The limit is tested inside the scan, so a long unterminated key fails at the string
            // limit instead of being walked to the block's end.
            if (at - start > kMaxStringBytes) {
                return error(block.offset, "",
                             "key is over the string limit of " + std::to_string(kMaxStringBytes) +
                                 " bytes");
            }
        }
        auto key = utf16ToUtf8(bytes_.subspan(start, at - start));
        if (!key) return error(block.offset, "", "key is not valid UTF-16");
        block.key = std::move(*key);
        return at + 2;
    }

    std::span<const uint8_t> bytes_;
    const std::string& fileName_;
};

// A string value: UTF-16 up to its first NUL.
Result<std::string> textValue(const BlockReader& reader, const Block& block) {
    // The value is cut at its first NUL, so a terminator counted in wValueLength is dropped. The
    // value bytes are read as UTF-16 whatever the block's type says.
    if (block.value.size() % 2 != 0) {
        return reader.error(block.offset, block.key, "text value has an odd number of bytes");
    }
    size_t units = 0;
    while (units < block.value.size() / 2 && le16(block.value, 2 * units) != 0) ++units;
    if (2 * units > kMaxStringBytes) {
        return reader.error(
            block.offset, block.key,
            "value is over the string limit of " + std::to_string(kMaxStringBytes) + " bytes");
    }
    auto text = utf16ToUtf8(block.value.first(2 * units));
    if (!text) return reader.error(block.offset, block.key, "value is not valid UTF-16");
    return std::move(*text);
}

Result<FixedFileInfo> fixedFileInfo(const BlockReader& reader, const Block& root) {
    if (root.value.size() != kFixedFileInfoSize) {
        return reader.error(
            root.offset, root.key,
            "fixed file information is " + std::to_string(root.value.size()) + " bytes, not 52");
    }
    uint32_t f[13];
    // The 52 bytes are thirteen little-endian 32-bit words, assigned in FixedFileInfo's field
    // order.
    for (size_t i = 0; i < 13; ++i) f[i] = le32(root.value, 4 * i);
    FixedFileInfo info{f[0], f[1], f[2], f[3],  f[4],  f[5], f[6],
                       f[7], f[8], f[9], f[10], f[11], f[12]};
    if (info.signature != kFixedFileInfoSignature) {
        return reader.error(
            root.offset, root.key,
            "fixed file information signature " + hex(info.signature) + " is not 0xfeef04bd");
    }
    return info;
}

Result<void> readStringFileInfo(const BlockReader& reader, const Block& block, VersionInfo& out) {
    for (const Block& tableBlock : block.children) {
        // Each child of StringFileInfo is one table keyed by its own key, and that table's
        // children are the key/value string pairs.
        StringTable table{tableBlock.key, {}};
        for (const Block& entry : tableBlock.children) {
            auto value = textValue(reader, entry);
            if (!value) return passOn(value);
            table.strings.emplace_back(entry.key, std::move(*value));
        }
        out.stringTables.push_back(std::move(table));
    }
    return {};
}

Result<void> readVarFileInfo(const BlockReader& reader, const Block& block, VersionInfo& out) {
    for (const Block& var : block.children) {
        // Only vars keyed Translation are read. Their value is a list of 4-byte pairs with the
        // language first, so an 8-byte value yields two translations.
        if (var.key != "Translation") continue;
        if (var.value.size() % 4 != 0) {
            return reader.error(var.offset, var.key,
                                "value of " + std::to_string(var.value.size()) +
                                    " bytes is not a list of 4-byte language/code page pairs");
        }
        for (size_t at = 0; at < var.value.size(); at += 4) {
            out.translations.push_back({le16(var.value, at), le16(var.value, at + 2)});
        }
    }
    return {};
}

}  // namespace

Result<VersionInfo> parseVersionInfo(std::span<const uint8_t> resourceBytes,
                                     const std::string& fileName) {
    const BlockReader reader(resourceBytes, fileName);
    // The root may extend to the end of the resource bytes; any bytes after its stated length are
    // never read.
    auto root = reader.read(0, resourceBytes.size(), 1);
    if (!root) return passOn(root);
    if (root->key != "VS_VERSION_INFO") {
        return reader.error(0, root->key, "is not a VS_VERSION_INFO block");
    }
    VersionInfo info{};
    auto fixed = fixedFileInfo(reader, *root);
    if (!fixed) return passOn(fixed);
    info.fixed = *fixed;
    // Other top-level blocks carry nothing this reader reports and are passed over.
    for (const Block& child : root->children) {
        Result<void> ok;
        // Both keys are tested for every child, so repeated StringFileInfo or VarFileInfo blocks
        // each add to info in file order.
        if (child.key == "StringFileInfo") ok = readStringFileInfo(reader, child, info);
        if (child.key == "VarFileInfo") ok = readVarFileInfo(reader, child, info);
        if (!ok) return passOn(ok);
    }
    return info;
}

}  // namespace gaugehost::pe
