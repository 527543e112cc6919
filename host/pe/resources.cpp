// The resource tree: type / name / language directories over data entries.

#include <algorithm>

#include "pe/bytes.h"
#include "pe/image.h"
#include "pe/limits.h"
#include "pe/utf16.h"
#include "pe/version_info.h"

namespace gaugehost::pe {

namespace {

// Flattens the resource tree into one Resource per data entry and copies each entry's bytes out of
// the image. Image::resources fetches the directory's bytes and hands them to a TreeWalker. The
// walker recurses from offset 0 through three levels (type, name and language), keeping the id
// chosen at each level in ids_ and the chain of open directories in path_. Limits on entries,
// resources and copied bytes are counted across the whole walk, and the first error ends it.
// versionInfo builds on resources and parses the first version-type entry.
constexpr uint32_t kHighBit = 0x80000000;
constexpr uint32_t kDirectoryHeaderSize = 16;
constexpr uint32_t kEntrySize = 8;
constexpr uint32_t kDataEntrySize = 16;
constexpr char kStructure[] = "resource directory";
constexpr const char* kLevelNames[kMaxResourceDepth] = {"type", "name", "language"};

// Walks the tree depth first. Offsets are relative to the start of the resource directory,
// whose bytes (`tree`) hold every directory, entry and name.
class TreeWalker {
  public:
    TreeWalker(const Image& image, std::span<const uint8_t> tree, std::vector<Resource>& out)
        : image_(image), tree_(tree), out_(out) {}

    // Reads the directory at offset on the given level, where 0 is type, 1 is name and 2 is
    // language. A target with the high bit set is a subdirectory and is walked recursively; any
    // other target is a data entry, allowed only on the language level.
    Result<void> walk(uint32_t offset, unsigned level) {
        // Only ancestors are on path_, so this catches cycles. A directory reached again from a
        // sibling branch is walked again, and its entries count against the entry limit each time.
        if (std::find(path_.begin(), path_.end(), offset) != path_.end()) {
            return error("subdirectory at " + at(offset) + " loops back to an enclosing directory");
        }
        if (!fits(offset, kDirectoryHeaderSize, tree_.size())) {
            return error("directory at " + at(offset) + " runs past the resource directory");
        }
        // The named and numbered counts at +12 and +14 are summed as 32-bit values, so two counts
        // of 0xFFFF give 0x1FFFE rather than wrapping.
        const uint32_t count = uint32_t{le16(tree_, offset + 12)} + le16(tree_, offset + 14);
        const uint32_t entriesOffset = offset + kDirectoryHeaderSize;
        // The table size is computed in 64 bits; 8 × 0x1FFFE cannot overflow, so the bounds check
        // itself cannot wrap.
        if (!fits(entriesOffset, uint64_t{kEntrySize} * count, tree_.size())) {
            return error("directory at " + at(offset) + ": " + std::to_string(count) +
                         " entries run past the resource directory");
        }
        // Pushed only after the bounds checks, so that a child's loop check sees this directory as
        // an ancestor.
        path_.push_back(offset);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t entry = entriesOffset + kEntrySize * i;
            if (++entriesVisited_ > kMaxResourceEntries) {
                return error("entry at " + at(entry) + ": over the limit of " +
                             std::to_string(kMaxResourceEntries) + " directory entries");
            }
            auto id = readId(le32(tree_, entry), entry);
            if (!id) return passOn(id);
            // ids_[level] is overwritten for each entry, so slots 0 through level always describe
            // the entry being read.
            ids_[level] = std::move(*id);
            const uint32_t target = le32(tree_, entry + 4);
            if (target & kHighBit) {
                // level + 1 == kMaxResourceDepth holds only on the language level, where a
                // subdirectory would go one level too deep.
                if (level + 1 == kMaxResourceDepth) {
                    return error("entry at " + at(entry) + " (" + currentPath(level) +
                                 ") leads to a subdirectory below the language level (depth "
                                 "limit " +
                                 std::to_string(kMaxResourceDepth) + ")");
                }
                if (auto ok = walk(target & ~kHighBit, level + 1); !ok) return ok;
            } else {
                if (level + 1 != kMaxResourceDepth) {
                    return error("entry at " + at(entry) + " (" + currentPath(level) +
                                 ") leads to data at the " + kLevelNames[level] +
                                 " level, where a subdirectory belongs");
                }
                if (auto ok = readLeaf(target, entry); !ok) return ok;
            }
        }
        path_.pop_back();
        return {};
    }

  private:
    std::unexpected<Error> error(const std::string& detail) const {
        return fail(image_.message(kStructure, detail));
    }

    // An offset is shown both from the start of the tree and as an RVA. The RVA is summed in 64
    // bits, so a large directory RVA does not wrap.
    std::string at(uint32_t offset) const {
        return "+" + hex(offset) + " (RVA " +
               hex(uint64_t{image_.directory(kResourceDirectory).rva} + offset) + ")";
    }

    std::string currentPath(unsigned level) const {
        std::string out;
        for (unsigned l = 0; l <= level; ++l) {
            if (l) out += " / ";
            out += std::string(kLevelNames[l]) + " " + describe(ids_[l]);
        }
        return out;
    }

    // Without the high bit, the field itself is the numeric id. With it, the low 31 bits point at
    // a UTF-16 name inside the tree, prefixed by its length in 16-bit units; a length of 5 reads
    // 10 bytes starting at offset + 2.
    Result<ResourceId> readId(uint32_t field, uint32_t entry) const {
        if (!(field & kHighBit)) return ResourceId{field, {}};
        const uint32_t offset = field & ~kHighBit;
        if (!fits(offset, 2, tree_.size())) {
            return error("entry at " + at(entry) + ": name at " + at(offset) +
                         " runs past the resource directory");
        }
        const uint32_t bytes = 2u * le16(tree_, offset);
        if (bytes > kMaxStringBytes) {
            return error("entry at " + at(entry) + ": name at " + at(offset) + " of " +
                         std::to_string(bytes) + " bytes is over the string limit of " +
                         std::to_string(kMaxStringBytes));
        }
        if (!fits(offset + 2, bytes, tree_.size())) {
            return error("entry at " + at(entry) + ": name at " + at(offset) +
                         " runs past the resource directory");
        }
        auto name = utf16ToUtf8(tree_.subspan(offset + 2, bytes));
        if (!name) {
            return error("entry at " + at(entry) + ": name at " + at(offset) +
                         " is not valid UTF-16");
        }
        return ResourceId{std::nullopt, std::move(*name)};
    }

    Result<void> readLeaf(uint32_t offset, uint32_t entry) {
        const std::string where = "data entry at " + at(offset) + " (" + currentPath(2) + ")";
        // The language is stored as Resource::language, a plain number, so a named language cannot
        // be represented and is refused.
        if (!ids_[2].number) return error(where + ": the language is a name, not a number");
        if (!fits(offset, kDataEntrySize, tree_.size())) {
            return error(where + " runs past the resource directory");
        }
        // Checked before any copy is made, so out_ never holds more than kMaxResources entries.
        if (out_.size() == kMaxResources) {
            return error("entry at " + at(entry) + ": over the resource limit of " +
                         std::to_string(kMaxResources));
        }
        const uint32_t dataRva = le32(tree_, offset);
        const uint32_t size = le32(tree_, offset + 4);
        // Sizes accumulate across all leaves in a 64-bit counter, so even many 0xFFFFFFFF sizes
        // cannot wrap before the limit check.
        bytesCopied_ += size;
        if (bytesCopied_ > kMaxResourceBytes) {
            return error(where + ": over the limit of " + hex(kMaxResourceBytes) +
                         " bytes of resource data");
        }
        auto data = image_.bytesAt(dataRva, size, std::string(kStructure) + ": " + where);
        if (!data) return passOn(data);
        // The data entry holds the data RVA at +0, the size at +4 and the code page at +8. The
        // bytes are copied, so each Resource outlives the image's buffer.
        out_.push_back(Resource{ids_[0], ids_[1], *ids_[2].number, le32(tree_, offset + 8), dataRva,
                                std::vector<uint8_t>(data->begin(), data->end())});
        return {};
    }

    const Image& image_;
    std::span<const uint8_t> tree_;
    std::vector<Resource>& out_;
    std::vector<uint32_t> path_;  // directories from the root down to the one being read
    ResourceId ids_[kMaxResourceDepth];
    uint32_t entriesVisited_ = 0;
    uint64_t bytesCopied_ = 0;
};

}  // namespace

Result<std::vector<Resource>> Image::resources() const {
    std::vector<Resource> result;
    if (!hasDirectory(kResourceDirectory)) return result;
    const DataDirectory dir = directory(kResourceDirectory);
    auto tree = bytesAt(dir.rva, dir.size, kStructure);
    if (!tree) return passOn(tree);
    // The walker appends straight into result. On error the partly filled vector is dropped and
    // only the error is returned.
    if (auto ok = TreeWalker(*this, *tree, result).walk(0, 0); !ok) {
        return passOn(ok);
    }
    return result;
}

Result<std::optional<VersionInfo>> Image::versionInfo() const {
    auto all = resources();
    if (!all) return passOn(all);
    for (const Resource& r : *all) {
        // Resources arrive in tree order, and only the first whose numeric type equals
        // kVersionResource is parsed. A named type never matches, because its number is empty.
        if (r.type.number == kVersionResource) {
            auto info = parseVersionInfo(r.bytes, fileName_);
            if (!info) return passOn(info);
            return std::optional<VersionInfo>(std::move(*info));
        }
    }
    return std::nullopt;
}

}  // namespace gaugehost::pe
