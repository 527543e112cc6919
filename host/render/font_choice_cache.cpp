/*
 * Keeps fontconfig's (family, weight) answers in a text file between runs. load reads the file in
 * a fixed order: a header line, then a stamp line that must equal the current environmentStamp,
 * then "input" lines whose recorded stat state must still match, then "choice" lines. Any mismatch
 * or malformed line gives an empty cache that still holds the file path. store replaces the entry
 * for a key, trims the list to kMaxChoices and rewrites the whole file through a partial file that
 * this process renames into place.
 */
#include "render/font_choice_cache.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>

#include "common/hex.h"

namespace gaugehost::render {
namespace {

// The first line must equal this exactly; a file with any other header is ignored whole.
constexpr const char* kHeader = "gaugehost font choices 1";
// A file larger than this is no file of ours.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// What fontconfig reads from the environment: where its configuration, fonts and caches are,
// the language it matches for, and the program's name, which a configuration may match on.
constexpr const char* kEnvironment[] = {"FONTCONFIG_FILE",
                                        "FONTCONFIG_PATH",
                                        "FONTCONFIG_SYSROOT",
                                        "HOME",
                                        "XDG_CONFIG_HOME",
                                        "XDG_DATA_HOME",
                                        "XDG_CACHE_HOME",
                                        "FC_LANG",
                                        "LC_ALL",
                                        "LC_CTYPE",
                                        "LANG"};

// Empty text is written as "-" so every field has at least one character and operator>> still
// finds it; decode maps "-" back to the empty string.
std::string encode(const std::string& text) {
    return text.empty() ? "-"
                        : hexBytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                             text.size()));
}

// Pairs of lowercase hex digits, each pair one byte: "4a" gives 4*16+10 = 74. An odd length or any
// other character, uppercase included, gives nullopt, and load then treats the file as malformed.
std::optional<std::string> decode(const std::string& text) {
    if (text == "-") return std::string();
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int value = 0;
        for (std::size_t k = i; k < i + 2; ++k) {
            const char c = text[k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// fontconfig's version and the environment it reads, as one word.
std::string environmentStamp() {
    std::string stamp = "fontconfig " + std::to_string(FcGetVersion());
    for (const char* name : kEnvironment) {
        const char* value = std::getenv(name);
        // An unset variable is written "NAME unset" and a set one "NAME=value", so unset and empty
        // stamp differently.
        stamp += std::string("\n") + name + (value ? "=" + std::string(value) : " unset");
    }
    char program[4096];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program);
    // Only the executable's file name enters the stamp, so the same program run from another
    // directory keeps its answers.
    stamp +=
        "\nprogram " +
        (length > 0 ? std::filesystem::path(std::string(program, static_cast<std::size_t>(length)))
                          .filename()
                          .string()
                    : std::string("unknown"));
    // The stamp holds newlines and spaces, so it is encoded to fit on the single stamp line.
    return encode(stamp);
}

// The state of a file or directory as its stamp keeps it.
std::string stateOf(const std::string& path) {
    struct stat status {};
    // A missing path stamps as "absent", so creating it later changes its state and voids the
    // cache.
    if (::stat(path.c_str(), &status) != 0) return "absent";
    std::ostringstream out;
    // Device and inode catch a file replaced by another; ctime catches changes that keep mtime.
    // The fields are joined without spaces, so the state reads back as one word.
    out << status.st_dev << ':' << status.st_ino << ':' << status.st_mode << ':' << status.st_size
        << ':' << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec << ':'
        << status.st_ctim.tv_sec << '.' << status.st_ctim.tv_nsec;
    return out.str();
}

}  // namespace

std::optional<std::filesystem::path> FontChoiceCache::defaultPath() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path base;
    // Only absolute values count; a relative XDG_CACHE_HOME falls back to HOME.
    if (cache && cache[0] == '/') {
        base = cache;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::filesystem::path(home) / ".cache";
    } else {
        return std::nullopt;
    }
    return base / "gaugehost" / "font-choices";
}

FontChoiceCache FontChoiceCache::load(std::optional<std::filesystem::path> file) {
    FontChoiceCache cache;
    cache.file_ = std::move(file);
    // With no path, the cache lives in memory only, and store never writes.
    if (!cache.file_) return cache;
    std::error_code error;
    const auto size = std::filesystem::file_size(*cache.file_, error);
    // A missing file fails file_size. The size is checked before anything is read.
    if (error || size > kMaxFileBytes) return cache;
    std::ifstream in(*cache.file_, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != kHeader) return cache;
    if (!std::getline(in, line) || line != "stamp " + environmentStamp()) return cache;
    std::vector<std::string> inputs;
    std::vector<Entry> entries;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string kind, first;
        fields >> kind >> first;
        const auto name = decode(first);
        if (!name) return cache;
        if (kind == "input") {
            std::string state;
            fields >> state;
            // Each input is stat'ed again now and compared with the state recorded when the file
            // was written.
            if (stateOf(*name) != state) return cache;  // stale: fontconfig may answer otherwise
            inputs.push_back(*name);
            continue;
        }
        std::string path;
        Entry entry{*name, 0, {}};
        int embolden = 0;
        // Any kind other than input or choice, or missing numeric fields, rejects the whole file.
        if (kind != "choice" ||
            !(fields >> entry.weight >> path >> entry.choice.faceIndex >> embolden)) {
            return cache;
        }
        auto decodedPath = decode(path);
        if (!decodedPath) return cache;
        entry.choice.path = std::move(*decodedPath);
        entry.choice.embolden = embolden != 0;
        entries.push_back(std::move(entry));
    }
    // A file with no input lines is treated as not of this form.
    if (inputs.empty()) return cache;
    // Members are set only after every line has passed, so a partly bad file yields nothing.
    cache.inputs_ = std::move(inputs);
    cache.entries_ = std::move(entries);
    return cache;
}

std::optional<FontChoice> FontChoiceCache::find(const std::string& family,
                                                std::uint32_t weight) const {
    for (const Entry& entry : entries_) {
        // A linear scan, bounded by kMaxChoices entries.
        if (entry.family == family && entry.weight == weight) return entry.choice;
    }
    return std::nullopt;
}

void FontChoiceCache::store(const std::string& family, std::uint32_t weight,
                            const FontChoice& choice, const std::vector<std::string>& inputs) {
    // Vector equality is order-sensitive. fontconfigInputs sorts, so the same set compares equal.
    // Answers stamped over another set are dropped.
    if (inputs != inputs_) entries_.clear();
    inputs_ = inputs;
    // An existing answer for the key is removed and the new one appended, so the oldest entries
    // sit at the front.
    std::erase_if(entries_, [&](const Entry& entry) {
        return entry.family == family && entry.weight == weight;
    });
    entries_.push_back({family, weight, choice});
    if (entries_.size() > kMaxChoices) {
        // Keeps the newest kMaxChoices; with 65 entries, only the first is erased.
        entries_.erase(entries_.begin(), entries_.end() - kMaxChoices);
    }
    if (!file_) return;

    std::ostringstream out;
    // The stamp and each input's state are taken now, at write time.
    out << kHeader << "\nstamp " << environmentStamp() << "\n";
    for (const std::string& input : inputs_) {
        out << "input " << encode(input) << " " << stateOf(input) << "\n";
    }
    for (const Entry& entry : entries_) {
        out << "choice " << encode(entry.family) << " " << entry.weight << " "
            << encode(entry.choice.path) << " " << entry.choice.faceIndex << " "
            << (entry.choice.embolden ? 1 : 0) << "\n";
    }
    std::error_code error;
    std::filesystem::create_directories(file_->parent_path(), error);
    if (error) return;
    // A name of this process's own, renamed over the file once whole.
    std::filesystem::path partial = *file_;
    // The process id keeps two processes from writing the same partial file.
    partial += "." + std::to_string(::getpid()) + ".partial";
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file << out.str();
        file.close();
        // Checked after close, so a failed final flush also counts as failure.
        if (!file) {
            std::filesystem::remove(partial, error);
            return;
        }
    }
    // On failure the partial file is removed; the answer stays in memory for this process.
    std::filesystem::rename(partial, *file_, error);
    if (error) std::filesystem::remove(partial, error);
}

}  // namespace gaugehost::render
