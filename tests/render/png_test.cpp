/*
 * Tests encodePng, writePng, readPng and decodePng. Encoded bytes are checked by decoding them
 * with libpng's own simplified reader, and written files by comparing them with a fresh encode.
 * Bad input is made by rewriting a valid PNG's IHDR size fields with a new CRC, or by breaking the
 * image data's CRC. Each failure must give a single-line message that begins with the path, for
 * readPng, or with the given name, for decodePng. Missing files, folders and a FIFO must also fail
 * without blocking.
 */
#include "render/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "scratch_folder.h"

namespace gaugehost::render {
namespace {

// Decodes with libpng's own reader, independently of the encoder under test.
Canvas decodeWithLibpng(const std::vector<uint8_t>& bytes) {
    // libpng's simplified API needs the struct zeroed and its version set before begin_read.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        << image.message;
    // libpng converts whatever format the file holds to 8-bit RGBA, so PNG_IMAGE_SIZE is width *
    // height * 4 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows are packed one after another. The background and colormap are
    // not needed.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) << image.message;
    Canvas canvas(image.width, image.height, Rgba{});
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            // size_t{y} widens before the multiply, so the index cannot wrap in 32 bits.
            const size_t i = (size_t{y} * image.width + x) * 4;
            canvas.set(x, y, Rgba{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
        }
    }
    return canvas;
}

// Alpha 255 - x changes in each column, so a round trip that dropped or premultiplied alpha would
// show. x*50 reaches at most 200, which fits a byte.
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
    EXPECT_EQ(decodeWithLibpng(*bytes), canvas);
}

TEST(Png, EmptyCanvasIsAnError) {
    // A default Canvas is 0x0, and the message must say so.
    auto bytes = encodePng(Canvas{});
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().message.find("0x0"), std::string::npos) << bytes.error().message;
}

TEST(Png, WriteStoresTheEncodedBytes) {
    const auto path = std::filesystem::path(testing::TempDir()) / "render_png_write.png";
    ASSERT_TRUE(writePng(path, pattern()));
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> written{std::istreambuf_iterator<char>(file), {}};
    // The file must equal a fresh encode of the same canvas, which requires encoding to give the
    // same bytes every time.
    EXPECT_EQ(written, *encodePng(pattern()));
    std::filesystem::remove(path);
}

TEST(Png, WriteErrorNamesThePath) {
    // The parent directory does not exist, so the write fails, and the error must begin with the
    // path.
    const std::filesystem::path path = "/nonexistent-directory/gauge.png";
    auto written = writePng(path, pattern());
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().message.starts_with(path.string())) << written.error().message;
}

std::filesystem::path scratchFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = testsupport::testScratchFolder() / name;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

void putBigEndian32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    // PNG stores integers most significant byte first: i = 0 takes bits 24..31. at() checks the
    // range.
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A PNG whose header claims width x height: the 8-byte signature, then the IHDR chunk's length
// and type (8 bytes), its width at 16 and height at 20, and its CRC over type and data at 29.
std::vector<uint8_t> claimingSize(uint32_t width, uint32_t height) {
    // A valid 1x1 encode provides the signature and an IHDR at offset 8 to rewrite.
    std::vector<uint8_t> bytes = *encodePng(Canvas(1, 1, Rgba{1, 2, 3, 255}));
    putBigEndian32(bytes, 16, width);
    putBigEndian32(bytes, 20, height);
    // The CRC covers the 4-byte type at 12 and 13 data bytes, 17 bytes in all, so it sits at 12 +
    // 17 = 29. Without it libpng would reject the CRC before ever seeing the size.
    putBigEndian32(bytes, 29, static_cast<uint32_t>(crc32(0, bytes.data() + 12, 17)));
    return bytes;
}

// The bytes with one of the last chunk before IEND (the image data) changed: its CRC fails.
std::vector<uint8_t> corrupted(std::vector<uint8_t> bytes) {
    // IEND takes the last 12 bytes (length, type, CRC, no data). The 4 bytes before it are the
    // previous chunk's CRC, and one byte further back is that chunk's last data byte. Flipping it
    // breaks the CRC.
    bytes.at(bytes.size() - 12 - 4 - 1) ^= 0xFF;
    return bytes;
}

TEST(ReadPng, GivesBackWhatWasWritten) {
    const auto path = std::filesystem::path(testing::TempDir()) / "render_png_read.png";
    ASSERT_TRUE(writePng(path, pattern()));
    auto read = readPng(path);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, pattern());
    std::filesystem::remove(path);
}

TEST(ReadPng, GreyPictureIsReadAsOpaqueRgba) {
    const std::vector<uint8_t> grey = {0, 128, 255};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 1;
    // One grey byte per pixel, so the row stride passed below is 3.
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> bytes(256);
    // size goes in as the buffer's capacity and comes back as the PNG's length, and the vector is
    // then cut to that length.
    png_alloc_size_t size = bytes.size();
    ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, grey.data(), 3, nullptr));
    bytes.resize(size);
    auto read = decodePng(bytes, "grey.png");
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_EQ(read->width(), 3u);
    for (uint32_t x = 0; x < 3; ++x) {
        // Each grey value must appear in red, green and blue, with alpha 255.
        EXPECT_EQ(read->at(x, 0), (Rgba{grey[x], grey[x], grey[x], 255})) << x;
    }
}

// Each bad file gives one line that names it and says what is wrong.
TEST(ReadPng, BadFilesAreErrorsNamingThem) {
    const std::vector<uint8_t> good = *encodePng(pattern());
    const struct {
        std::string name;
        std::vector<uint8_t> bytes;
        std::string says;
    } cases[] = {
        {"empty.png", {}, ": not a readable PNG: "},
        {"text.png", {'h', 'e', 'l', 'l', 'o', '\n'}, ": not a readable PNG: "},
        {"truncated.png",
         {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)},
         ": not a readable PNG: "},
        {"corrupt.png", corrupted(good), ": not a readable PNG: "},
        // 8193 x 8193 is just over 64 Mi pixels; 100000 x 100000 would take 40 GB to hold.
        {"over-limit.png", claimingSize(8193, 8193),
         ": 8193 x 8193 is 67125249 pixels, over the limit of 67108864"},
        {"huge.png", claimingSize(100000, 100000),
         ": 100000 x 100000 is 10000000000 pixels, over the limit of 67108864"},
        {"beyond-libpng.png", claimingSize(0x7FFFFFFF, 1), ": not a readable PNG: "},
        {"zero-wide.png", claimingSize(0, 5), ": not a readable PNG: "},
    };
    // Each case goes through readPng, from a scratch file whose message starts with the path, and
    // through decodePng, whose message starts with the given name.
    for (const auto& bad : cases) {
        const auto path = scratchFile(bad.name, bad.bytes);
        auto read = readPng(path);
        ASSERT_FALSE(read) << bad.name;
        const std::string& message = read.error().message;
        // A message must be one line, so it holds no newline.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_TRUE(message.starts_with(path.string() + bad.says)) << message;
        auto decoded = decodePng(bad.bytes, bad.name);
        ASSERT_FALSE(decoded) << bad.name;
        EXPECT_TRUE(decoded.error().message.starts_with(bad.name + bad.says))
            << decoded.error().message;
        std::filesystem::remove(path);
    }
}

TEST(ReadPng, WhatIsNoFileIsAnErrorNamingIt) {
    const auto scratch = testsupport::testScratchFolder();
    const auto folder = scratch / "folder";
    std::filesystem::create_directories(folder);
    const auto fifo = scratch / "fifo";
    // The FIFO is made with mode 0600 and never opened for writing, so reading it would block if
    // readPng opened it before checking what it is.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto missing = folder / "missing.png";
    const struct {
        std::filesystem::path path;
        std::string says;
    } cases[] = {
        {missing, "cannot read " + missing.string() + ": No such file or directory"},
        {folder, "cannot read " + folder.string() + ": not a regular file"},
        // Nobody writes to it: opening it must not wait for a writer.
        {fifo, "cannot read " + fifo.string() + ": not a regular file"},
    };
    for (const auto& bad : cases) {
        // Each message is "cannot read ", the path, then either the system's text for the error or
        // "not a regular file".
        auto read = readPng(bad.path);
        ASSERT_FALSE(read) << bad.path;
        EXPECT_EQ(read.error().message, bad.says);
    }
    // Only the FIFO is removed; the folder stays in the scratch folder.
    std::filesystem::remove(fifo);
}

}  // namespace
}  // namespace gaugehost::render
