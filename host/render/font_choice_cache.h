#pragma once
// fontconfig's font choices kept between runs, so that a run that draws text does not parse
// fontconfig's whole XML configuration to learn what the last run learnt.
//
// The file holds every (family, weight) answer with a stamp of everything fontconfig's answer
// rests on: its version, the environment it reads (configuration and data paths, language,
// the program's name) and the state (device, inode, size, modification and change times, or
// absence) of every configuration file and directory and every font directory it read. The
// answers are used only while the stamp still holds, so they are fontconfig's own: a font or a
// configuration file added, removed or changed makes the next run ask fontconfig again.
// Internal to the renderer: font_library.cpp is its only user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gaugehost::render {

// The installed font that fontconfig picks for a requested family and weight.
struct FontChoice {
    std::string path;
    int faceIndex = 0;
    bool embolden = false;  // no bold face installed: thicken the regular one instead

    bool operator==(const FontChoice&) const = default;
};

class FontChoiceCache {
  public:
    // At most this many answers are kept: a module names any family it likes.
    static constexpr std::size_t kMaxChoices = 64;

    // $XDG_CACHE_HOME/gaugehost/font-choices, or ~/.cache/gaugehost/font-choices; none without
    // either variable.
    static std::optional<std::filesystem::path> defaultPath();

    // The answers of `file` whose stamp still holds; none from a file that is missing, stale or
    // not of this form. With no file, a cache that keeps nothing.
    static FontChoiceCache load(std::optional<std::filesystem::path> file);

    std::optional<FontChoice> find(const std::string& family, std::uint32_t weight) const;

    // Adds fontconfig's answer and writes the file again (a whole new file put in place, so a
    // reader never sees half of one), stamped now over `inputs`, the files and directories
    // fontconfig read. Answers kept under another stamp are dropped. A file that cannot be
    // written leaves the cache to this process alone: it only costs the next run the parse.
    void store(const std::string& family, std::uint32_t weight, const FontChoice& choice,
               const std::vector<std::string>& inputs);

  private:
    struct Entry {
        std::string family;
        std::uint32_t weight;
        FontChoice choice;
    };

    std::optional<std::filesystem::path> file_;
    std::vector<std::string> inputs_;  // the paths stamped, when the file's stamp holds
    std::vector<Entry> entries_;
};

}  // namespace gaugehost::render
