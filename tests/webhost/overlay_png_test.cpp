// The overlay's PNG: what the page decodes must be the layer's exact pixels,
// alpha included, at any size.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "apps/webhost/overlay_message.h"

namespace lumvara::webhost {
namespace {

// Decodes with libpng's simplified API, asking for RGBA whatever the file stores, and returns an
// empty vector on any failure; `width` and `height` are written only after a successful read.
std::vector<unsigned char> Decode(const std::string& png, int* width, int* height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGBA;
  // The size is taken after the format is set to RGBA, so it is 4 bytes a pixel: a 3 x 2 picture
  // gives 24 bytes, the same length as the buffer `Layer` builds.
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for rows packed with no padding, so the result compares byte for byte
  // with the layer.
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return {};
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return pixels;
}

// Transparent, with an opaque message area, a half-transparent edge and
// text-like single pixels: what an overlay holds.
std::vector<unsigned char> Layer(int width, int height) {
  // Every byte starts at zero, so any pixel no branch below sets stays fully transparent black.
  std::vector<unsigned char> rgba(static_cast<size_t>(width) * height * 4, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      // The bottom quarter is opaque: for height 180 that is rows 135 to 179, and for height 1 the
      // limit is 3/4 = 0, so the only pixel is opaque.
      if (y >= height * 3 / 4) {
        p[0] = 0x20, p[1] = 0x30, p[2] = 0x40, p[3] = 255;
      } else if (x == width / 2) {
        p[0] = p[1] = p[2] = 0x80, p[3] = 0x80;
      } else if ((x * 7 + y * 13) % 29 == 0) {
        p[0] = static_cast<unsigned char>(x), p[1] = static_cast<unsigned char>(y), p[2] = 0xFF, p[3] = 0xFF;
      }
    }
  }
  return rgba;
}

// The sizes run from a single pixel to odd, non-round sizes, so no row length lines up with any
// block size.
TEST(OverlayPng, DecodesToTheLayersExactPixels) {
  const struct {
    int width;
    int height;
  } sizes[] = {{1, 1}, {3, 2}, {320, 180}, {902, 507}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const std::vector<unsigned char> layer = Layer(size.width, size.height);
    const std::string png = EncodePng(layer, size.width, size.height);
    ASSERT_FALSE(png.empty());
    int width = 0;
    int height = 0;
    EXPECT_EQ(Decode(png, &width, &height), layer);
    EXPECT_EQ(width, size.width);
    EXPECT_EQ(height, size.height);
  }
}

// Four bytes are exactly one RGBA pixel: 2 x 1 needs 8, and zero or negative sizes are refused
// whatever the buffer holds.
TEST(OverlayPng, RefusesPixelsThatDoNotFillTheSize) {
  const std::vector<unsigned char> four(4, 0xFF);
  EXPECT_TRUE(EncodePng(four, 2, 1).empty());
  EXPECT_TRUE(EncodePng(four, 0, 1).empty());
  EXPECT_TRUE(EncodePng(four, 1, -1).empty());
  EXPECT_FALSE(EncodePng(four, 1, 1).empty());
}

}  // namespace
}  // namespace lumvara::webhost
