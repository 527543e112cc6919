// fontconfig's choices kept between runs: used while everything they rest on is as it was, and
// dropped when a file or directory fontconfig read, or the environment it reads, has changed.
#include "render/font_choice_cache.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace gaugehost::render {
namespace {

namespace fs = std::filesystem;

// trunc makes a rewrite replace the earlier text, so a changed file differs in content as well as
// time.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A configuration file, a font directory and a user file that is not there, as fontconfig's
// inputs; the choice stored over them.
struct Stored {
    fs::path folder, file, fonts, absent, cache;
    // Stored under family "Courier New" at weight 700. find must give back the whole value, path,
    // index and flag alike.
    FontChoice choice{"/fonts/mono.ttf", 1, true};
};

Stored storeOne(const std::string& name) {
    Stored stored;
    // Each test gets its own folder. remove_all clears anything a run before left there, so load
    // starts from no cache file.
    stored.folder = fs::path(::testing::TempDir()) / ("font_choice_cache_" + name);
    fs::remove_all(stored.folder);
    fs::create_directories(stored.folder / "fonts");
    stored.file = stored.folder / "fonts.conf";
    stored.fonts = stored.folder / "fonts";
    stored.absent = stored.folder / "user.conf";
    // The test never creates the "cache" subfolder, so store has to create it for the later loads
    // to find the choice.
    stored.cache = stored.folder / "cache" / "font-choices";
    writeFile(stored.file, "<fontconfig/>");
    // Stamped an hour back, so that a change now shows even where the clock's tick is coarse.
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(stored.file, hourAgo);
    fs::last_write_time(stored.fonts, hourAgo);
    FontChoiceCache cache = FontChoiceCache::load(stored.cache);
    // The absent user file is listed as an input, so its later creation counts as a change.
    cache.store("Courier New", 700, stored.choice,
                {stored.file.string(), stored.fonts.string(), stored.absent.string()});
    return stored;
}

TEST(FontChoiceCache, KeepsAChoiceWhileWhatItRestsOnHolds) {
    const Stored stored = storeOne("holds");
    const FontChoiceCache cache = FontChoiceCache::load(stored.cache);
    EXPECT_EQ(cache.find("Courier New", 700), stored.choice);
    // Lookups need both the family and the weight to match exactly, and the family's case matters,
    // as the next line shows.
    EXPECT_EQ(cache.find("Courier New", 400), std::nullopt);
    EXPECT_EQ(cache.find("courier new", 700), std::nullopt);
}

TEST(FontChoiceCache, DropsEveryChoiceWhenAnInputChanges) {
    const struct {
        const char* what;
        std::function<void(const Stored&)> change;
    } cases[] = {
        {"a configuration file rewritten",
         [](const Stored& s) { writeFile(s.file, "<fontconfig><dir>/x</dir></fontconfig>"); }},
        {"a font added to a font directory",
         [](const Stored& s) { writeFile(s.fonts / "new.ttf", "font"); }},
        {"a file that was not there created",
         [](const Stored& s) { writeFile(s.absent, "<fontconfig/>"); }},
        {"a configuration file removed", [](const Stored& s) { fs::remove(s.file); }},
        {"the language fontconfig matches for",
         [](const Stored&) { ::setenv("FC_LANG", "ja", 1); }},
        {"the cache file not of this form",
         [](const Stored& s) { writeFile(s.cache, "gaugehost font choices 1\nstamp zz\n"); }},
        {"the cache file cut short",
         [](const Stored& s) {
             // The file is read whole and half of it written back, so a record is left partly
             // written.
             std::ifstream in(s.cache, std::ios::binary);
             const std::string whole{std::istreambuf_iterator<char>(in), {}};
             writeFile(s.cache, whole.substr(0, whole.size() / 2));
         }},
    };
    // Each case starts again from storeOne, which clears the shared "changes" folder. FC_LANG is
    // unset after each check, and EXPECT does not stop the loop, so the variable cannot leak into
    // the next case.
    for (const auto& [what, change] : cases) {
        const Stored stored = storeOne("changes");
        change(stored);
        EXPECT_EQ(FontChoiceCache::load(stored.cache).find("Courier New", 700), std::nullopt)
            << what;
        ::unsetenv("FC_LANG");
    }
}

// storeOne has already stored one choice, so kMaxChoices more give one past the limit. The oldest,
// Courier New, must be the one dropped, and the first and last new ones must both remain.
TEST(FontChoiceCache, KeepsAtMostItsLimitOfChoicesTheNewestFirst) {
    const Stored stored = storeOne("limit");
    FontChoiceCache cache = FontChoiceCache::load(stored.cache);
    const std::vector<std::string> inputs{stored.file.string(), stored.fonts.string(),
                                          stored.absent.string()};
    for (std::uint32_t weight = 1; weight <= FontChoiceCache::kMaxChoices; ++weight) {
        // A family name holding a newline checks that such names survive the cache file.
        cache.store("family\n with a newline", weight, {"/f" + std::to_string(weight), 0, false},
                    inputs);
    }
    const FontChoiceCache read = FontChoiceCache::load(stored.cache);
    EXPECT_EQ(read.find("Courier New", 700), std::nullopt);  // the oldest, gone
    EXPECT_EQ(read.find("family\n with a newline", 1), (FontChoice{"/f1", 0, false}));
    // "/f64" is the path stored at weight kMaxChoices only while kMaxChoices is 64.
    EXPECT_EQ(read.find("family\n with a newline", FontChoiceCache::kMaxChoices),
              (FontChoice{"/f64", 0, false}));
}

}  // namespace
}  // namespace gaugehost::render
