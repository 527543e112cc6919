#include "render/png.h"

#include <png.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "render/message.h"

namespace gaugehost::render {
namespace {

png_image describe(const Canvas& canvas) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = canvas.width();
    image.height = canvas.height();
    image.format = PNG_FORMAT_RGBA;
    return image;
}

}  // namespace

Result<std::vector<uint8_t>> encodePng(const Canvas& canvas) {
    if (canvas.width() == 0 || canvas.height() == 0) {
        return fail(concat("encodePng: canvas is ", canvas.width(), "x", canvas.height(),
                           ", a PNG needs at least 1x1"));
    }
    // The simplified libpng API reports errors in the image rather than by longjmp.
    const auto* rows = reinterpret_cast<const uint8_t*>(canvas.pixels().data());
    const auto stride = static_cast<png_int_32>(canvas.width() * 4);
    png_image image = describe(canvas);
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rows, stride, nullptr)) {
        return fail(concat("encodePng: libpng could not size a ", canvas.width(), "x",
                           canvas.height(), " image: ", image.message));
    }
    std::vector<uint8_t> bytes(size);
    image = describe(canvas);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rows, stride, nullptr)) {
        return fail(concat("encodePng: libpng could not encode a ", canvas.width(), "x",
                           canvas.height(), " image: ", image.message));
    }
    bytes.resize(size);
    return bytes;
}

Result<void> writePng(const std::filesystem::path& path, const Canvas& canvas) {
    auto bytes = encodePng(canvas);
    if (!bytes) return fail(concat(path.string(), ": ", bytes.error().message));
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return fail(concat(path.string(), ": cannot open for writing: ", std::strerror(errno)));
    }
    file.write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    file.close();
    if (!file) return fail(concat(path.string(), ": writing ", bytes->size(), " bytes failed"));
    return {};
}

}  // namespace gaugehost::render
