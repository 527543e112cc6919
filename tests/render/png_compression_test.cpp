// How often encodePng compresses a picture, counted by standing in for zlib's deflateInit2_,
// which libpng calls once for each compressed stream it starts. Its own executable: the stand-in
// sees every compression in the process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>

#include "render/png.h"

namespace {
std::atomic<int> compressions = 0;
}

extern "C" int deflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel,
                             int strategy, const char* version, int streamSize) {
    using Init = int (*)(z_streamp, int, int, int, int, int, const char*, int);
    static const auto zlib = reinterpret_cast<Init>(dlsym(RTLD_NEXT, "deflateInit2_"));
    ++compressions;
    return zlib(stream, level, method, windowBits, memLevel, strategy, version, streamSize);
}

namespace gaugehost::render {
namespace {

TEST(PngCompression, APictureIsCompressedOnce) {
    for (const uint32_t side : {1u, 56u, 900u}) {
        Canvas canvas(side, side / 2 + 1, Rgba{8, 8, 8, 255});
        canvas.fillRect(0, 0, side / 3 + 1, 1, Rgba{0, 255, 0, 255});
        compressions = 0;
        auto bytes = encodePng(canvas);
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(compressions, 1) << side;
        auto decoded = decodePng(*bytes, "the picture");
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(*decoded, canvas) << side;
    }
}

}  // namespace
}  // namespace gaugehost::render
