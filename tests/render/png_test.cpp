#include "render/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace gaugehost::render {
namespace {

// Decodes with libpng's own reader, independently of the encoder under test.
Canvas decodePng(const std::vector<uint8_t>& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        << image.message;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) << image.message;
    Canvas canvas(image.width, image.height, Rgba{});
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const size_t i = (size_t{y} * image.width + x) * 4;
            canvas.set(x, y, Rgba{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
        }
    }
    return canvas;
}

Canvas pattern() {
    Canvas canvas(5, 3, Rgba{});
    for (uint32_t y = 0; y < 3; ++y) {
        for (uint32_t x = 0; x < 5; ++x) {
            canvas.set(x, y,
                       Rgba{static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 100),
                            static_cast<uint8_t>(x + y), static_cast<uint8_t>(255 - x)});
        }
    }
    return canvas;
}

TEST(Png, RoundTripKeepsSizeAndPixels) {
    const Canvas canvas = pattern();
    auto bytes = encodePng(canvas);
    ASSERT_TRUE(bytes) << bytes.error().message;
    EXPECT_EQ(decodePng(*bytes), canvas);
}

TEST(Png, EmptyCanvasIsAnError) {
    auto bytes = encodePng(Canvas{});
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().message.find("0x0"), std::string::npos) << bytes.error().message;
}

TEST(Png, WriteStoresTheEncodedBytes) {
    const auto path = std::filesystem::path(testing::TempDir()) / "render_png_write.png";
    ASSERT_TRUE(writePng(path, pattern()));
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(written, *encodePng(pattern()));
    std::filesystem::remove(path);
}

TEST(Png, WriteErrorNamesThePath) {
    const std::filesystem::path path = "/nonexistent-directory/gauge.png";
    auto written = writePng(path, pattern());
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message.starts_with(path.string())) << written.error().message;
}

}  // namespace
}  // namespace gaugehost::render
