#include "render/png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/printable.h"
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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A read begun on `image` (its header read) carried to the end, as 8-bit RGBA. The size is
// checked before the pixels are allocated: a header may claim any size.
Result<Canvas> finishRead(png_image& image, const std::string& name) {
    const uint64_t pixels = uint64_t{image.width} * image.height;
    if (pixels > kMaxPixels) {
        png_image_free(&image);
        return fail(concat(name, ": ", image.width, " x ", image.height, " is ", pixels,
                           " pixels, over the limit of ", kMaxPixels));
    }
    image.format = PNG_FORMAT_RGBA;
    Canvas canvas(image.width, image.height, Rgba{});
    // On failure libpng frees what it holds of the image itself.
    if (!png_image_finish_read(&image, nullptr, canvas.pixels().data(),
                               static_cast<png_int_32>(image.width * 4), nullptr)) {
        return fail(concat(name, ": not a readable PNG: ", printable(image.message)));
    }
    return canvas;
}

}  // namespace

Result<std::vector<uint8_t>> encodePng(const Canvas& canvas) {
    if (canvas.width() == 0 || canvas.height() == 0) {
        return fail(concat("encodePng: canvas is ", canvas.width(), "x", canvas.height(),
                           ", a PNG needs at least 1x1"));
    }
    // The simplified libpng API reports errors in the image rather than by longjmp. Written
    // once, into room for the largest PNG the image can make: sizing it first would compress
    // the picture twice.
    const auto* rows = reinterpret_cast<const uint8_t*>(canvas.pixels().data());
    const auto stride = static_cast<png_int_32>(canvas.width() * 4);
    png_image image = describe(canvas);
    png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
    // Left uninitialised: only what libpng writes is read, and most of the room is never used.
    const std::unique_ptr<uint8_t[]> room(new uint8_t[size]);
    if (!png_image_write_to_memory(&image, room.get(), &size, 0, rows, stride, nullptr)) {
        return fail(concat("encodePng: libpng could not encode a ", canvas.width(), "x",
                           canvas.height(), " image: ", image.message));
    }
    return std::vector<uint8_t>(room.get(), room.get() + size);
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

Result<Canvas> readPng(const std::filesystem::path& path) {
    const std::string name = printable(path.string());
    // Not blocking on open, so that a FIFO is refused rather than waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(concat("cannot read ", name, ": ", std::strerror(errno)));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return fail(concat("cannot read ", name, ": not a regular file"));
    }
    File file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return fail(concat("cannot read ", name, ": ", std::strerror(errno)));
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&image, file.get())) {
        return fail(concat(name, ": not a readable PNG: ", printable(image.message)));
    }
    return finishRead(image, name);
}

Result<Canvas> decodePng(std::span<const uint8_t> bytes, const std::string& name) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return fail(concat(name, ": not a readable PNG: ", printable(image.message)));
    }
    return finishRead(image, name);
}

}  // namespace gaugehost::render
