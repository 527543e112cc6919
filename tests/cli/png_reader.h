#pragma once
// PNG files read back as RGBA pixels, for checking what gaugehost drew, and written from them,
// as pictures for gaugehost to compare with.

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace gaugehost::cli::testing {

struct Pixels {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // row-major, top row first

    std::uint32_t at(std::uint32_t x, std::uint32_t y) const {  // 0xRRGGBB
        const std::size_t i = (std::size_t{y} * width + x) * 4;
        return std::uint32_t{rgba[i]} << 16 | std::uint32_t{rgba[i + 1]} << 8 | rgba[i + 2];
    }
};

namespace detail {

// The pixels of a read begun on `image`, as RGBA; nothing when they cannot be read.
inline std::optional<Pixels> finishRgbaRead(png_image& image) {
    image.format = PNG_FORMAT_RGBA;
    Pixels pixels{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, pixels.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return pixels;
}

}  // namespace detail

inline std::optional<Pixels> readPng(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    return detail::finishRgbaRead(image);
}

// A PNG file's bytes, held in memory.
inline std::optional<Pixels> readPng(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    return detail::finishRgbaRead(image);
}

inline bool writePng(const std::filesystem::path& path, const Pixels& pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = pixels.width;
    image.height = pixels.height;
    image.format = PNG_FORMAT_RGBA;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.rgba.data(), 0, nullptr) != 0;
}

}  // namespace gaugehost::cli::testing
