// The pictures serve keeps: found again only for the load, text and scale they were drawn for,
// never outliving a new load of the module, and bounded in count and bytes.
#include <gtest/gtest.h>

#include "serve/picture_cache.h"

namespace gaugehost::cli {
namespace {

SharedPng png(std::size_t bytes, std::uint8_t fill = 1) {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes, fill);
}

TEST(PictureCache, FindsAPictureOnlyForItsLoadTextAndScale) {
    PictureCache cache;
    const SharedPng kept = png(100);
    cache.keep(1, "00328", 4, kept);
    EXPECT_EQ(cache.find(1, "00328", 4), kept);
    EXPECT_EQ(cache.find(1, "00328", 2), nullptr);
    EXPECT_EQ(cache.find(1, "00329", 4), nullptr);
    EXPECT_EQ(cache.find(2, "00328", 4), nullptr);
    // A new load drops what was drawn for the old; a picture drawn for the old one late is not
    // kept over the new.
    cache.keep(2, "00100", 1, png(10));
    cache.keep(1, "00328", 4, kept);
    EXPECT_EQ(cache.find(1, "00328", 4), nullptr);
    EXPECT_NE(cache.find(2, "00100", 1), nullptr);
}

TEST(PictureCache, StaysWithinItsCountAndBytes) {
    PictureCache cache;
    cache.keep(1, "large", 1, png(PictureCache::kMostBytesEach + 1));
    EXPECT_EQ(cache.find(1, "large", 1), nullptr);
    for (std::size_t i = 0; i <= PictureCache::kMostPictures; ++i) {
        cache.keep(1, std::to_string(i), 1, png(16));
    }
    // Full, it was emptied before it took the last.
    EXPECT_EQ(cache.find(1, "0", 1), nullptr);
    EXPECT_NE(cache.find(1, std::to_string(PictureCache::kMostPictures), 1), nullptr);
    const std::size_t each = PictureCache::kMostBytesEach;
    for (std::size_t i = 0; i * each <= PictureCache::kMostBytes; ++i) {
        cache.keep(2, "b" + std::to_string(i), 1, png(each));
    }
    EXPECT_EQ(cache.find(2, "b0", 1), nullptr);
}

}  // namespace
}  // namespace gaugehost::cli
