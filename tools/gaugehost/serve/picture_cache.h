#pragma once
// The pictures serve has encoded, by the load of the module they were drawn for, the text drawn
// and the scale: a gauge draws nothing but its text over its bitmap, so a state that shows a
// text again (a slider moved back, a page reloaded, many pages on one state) is answered with
// the PNG already made, neither drawn nor encoded again. Bounded in count and bytes; safe from
// any thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace gaugehost::cli {

using SharedPng = std::shared_ptr<const std::vector<std::uint8_t>>;

class PictureCache {
  public:
    // The picture of `text` at `scale` for load `generation`, or none.
    SharedPng find(std::uint64_t generation, const std::string& text, std::uint32_t scale);
    // Keeps `png` unless it is larger than kMostBytesEach; a new generation drops every older
    // picture, and a full cache is emptied before it takes more.
    void keep(std::uint64_t generation, const std::string& text, std::uint32_t scale,
              SharedPng png);

    static constexpr std::size_t kMostPictures = 512;
    static constexpr std::size_t kMostBytes = 32u << 20;
    static constexpr std::size_t kMostBytesEach = 1u << 20;

  private:
    std::mutex mutex_;
    std::uint64_t generation_ = 0;
    std::size_t bytes_ = 0;
    std::map<std::tuple<std::string, std::uint32_t>, SharedPng> kept_;
};

}  // namespace gaugehost::cli
