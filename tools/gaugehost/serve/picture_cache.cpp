/*
 * Holds pictures for one generation at a time: find misses on any other, and keep either adds to
 * the current set or empties it first.
 */
#include "serve/picture_cache.h"

namespace gaugehost::cli {

SharedPng PictureCache::find(std::uint64_t generation, const std::string& text,
                             std::uint32_t scale) {
    const std::lock_guard lock(mutex_);
    if (generation != generation_) return nullptr;
    const auto found = kept_.find({text, scale});
    return found != kept_.end() ? found->second : nullptr;
}

void PictureCache::keep(std::uint64_t generation, const std::string& text, std::uint32_t scale,
                        SharedPng png) {
    if (!png || png->size() > kMostBytesEach) return;
    const std::lock_guard lock(mutex_);
    if (generation < generation_) return;  // drawn for a load that has since been replaced
    // With 511 kept, a 512th is added; the next keep finds 512 and clears them all before adding.
    // A repeated key keeps its first picture and its bytes.
    if (generation > generation_ || kept_.size() >= kMostPictures ||
        bytes_ + png->size() > kMostBytes) {
        kept_.clear();
        bytes_ = 0;
        generation_ = generation;
    }
    const auto [at, added] = kept_.try_emplace({text, scale}, std::move(png));
    if (added) bytes_ += at->second->size();
}

}  // namespace gaugehost::cli
