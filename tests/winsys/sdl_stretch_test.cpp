// The presenter's nearest stretch gives SDL_SoftStretch's pixels, bit for
// bit, for shrinking and enlarging by little and by much, inside larger
// surfaces; its strip-wise conversion of I420 pictures gives what SDL's
// conversion of the whole picture, the texts laid over it and SDL's
// stretch give.
#include "compat/winsys/sdl_stretch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace lumvara::winsys {
namespace {

// Rectangles in SDL_Rect form, x, y, w, h.
struct StretchCase {
  SDL_Rect source;
  SDL_Rect destination;
};

// Fills every 32-bit pixel, including the byte RGB888 leaves unused, with random bits; rows are
// reached through pitch, which may exceed width * 4. The caller frees the surface.
SDL_Surface* NoisySurface(int width, int height, std::mt19937* random) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888);
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < width; ++x) row[x] = (*random)();
  }
  return surface;
}

TEST(SdlNearestStretch, PicksTheSamePixelsAsSdl) {
  const StretchCase cases[] = {
      {{0, 0, 1280, 720}, {1, 1, 1278, 718}},  // a picture inside a window's border
      {{0, 0, 1280, 720}, {0, 0, 1280, 718}},  // rows only
      {{0, 0, 1278, 718}, {1, 1, 1280, 720}},  // enlarged by a little
      {{3, 5, 320, 180}, {7, 2, 300, 170}},    // parts of larger surfaces
      {{0, 0, 64, 36}, {0, 0, 640, 360}},      // enlarged ten times
      {{0, 0, 640, 360}, {2, 2, 97, 55}},      // shrunk by much
      {{0, 0, 1, 1}, {0, 0, 5, 3}},
  };
  std::mt19937 random(7);
  for (const StretchCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source.w << "x" << c.source.h << " to " << c.destination.w << "x"
                                      << c.destination.h);
    // Each surface is a few pixels larger than its rectangle's far edge, so the rectangles sit
    // inside larger surfaces and pixels around them can be checked.
    SDL_Surface* from = NoisySurface(c.source.x + c.source.w + 4, c.source.y + c.source.h + 3, &random);
    SDL_Surface* expected =
        NoisySurface(c.destination.x + c.destination.w + 2, c.destination.y + c.destination.h + 6, &random);
    // got starts as a copy of expected's noise, taken before SDL_SoftStretch writes into expected,
    // so pixels outside the destination must also stay identical.
    SDL_Surface* got = SDL_ConvertSurface(expected, expected->format, 0);
    ASSERT_TRUE(from && expected && got);
    // SDL_SoftStretch takes non-const rectangle pointers, hence copies of the case's rectangles.
    SDL_Rect source = c.source;
    SDL_Rect destination = c.destination;
    ASSERT_EQ(SDL_SoftStretch(from, &source, expected, &destination), 0) << SDL_GetError();
    SdlNearestStretch stretch;
    // Twice: the second stretch of the same sizes reuses the first's plan.
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(stretch.Draw(from, c.source, got, c.destination)) << SDL_GetError();
      // Whole rows are compared, margins included, over w * 4 bytes, so pitch padding is ignored.
      for (int y = 0; y < got->h; ++y) {
        ASSERT_EQ(std::memcmp(static_cast<uint8_t*>(got->pixels) + y * got->pitch,
                              static_cast<uint8_t*>(expected->pixels) + y * expected->pitch, got->w * 4),
                  0)
            << "row " << y;
      }
    }
    SDL_FreeSurface(from);
    SDL_FreeSurface(expected);
    SDL_FreeSurface(got);
  }
}

// Compares a->w * 4 bytes of each of a's rows, so b must be at least as large; reports the first
// row that differs.
bool SameRows(const SDL_Surface* a, const SDL_Surface* b, int* first_different) {
  for (int y = 0; y < a->h; ++y) {
    if (std::memcmp(static_cast<const uint8_t*>(a->pixels) + y * a->pitch,
                    static_cast<const uint8_t*>(b->pixels) + y * b->pitch, a->w * 4) != 0) {
      *first_different = y;
      return false;
    }
  }
  return true;
}

TEST(SdlNearestStretch, ConvertsPicturesAsSdlDoesWhole) {
  struct PictureCase {
    int width;
    int height;
    SDL_Rect source;
    SDL_Rect destination;
    bool texts;
  };
  const PictureCase cases[] = {
      {1280, 720, {0, 0, 1280, 720}, {1, 1, 1278, 718}, false},
      {1280, 720, {0, 0, 1280, 720}, {1, 1, 1278, 718}, true},
      {1280, 720, {0, 0, 1280, 720}, {0, 0, 1280, 720}, false},  // at its size
      {1280, 720, {0, 0, 1280, 720}, {0, 0, 1280, 720}, true},
      {352, 288, {3, 7, 340, 270}, {5, 4, 344, 280}, true},  // a part, from an odd row
      {64, 36, {0, 0, 64, 36}, {2, 3, 70, 40}, false},       // enlarged
  };
  std::mt19937 random(11);
  // One stretch for every case, as one window's through resizes.
  SdlNearestStretch stretch;
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " to " << c.destination.w << "x"
                                      << c.destination.h << (c.texts ? " with texts" : ""));
    // Packed I420 of random samples.
    std::vector<uint8_t> packed(static_cast<size_t>(c.width) * c.height * 3 / 2);
    for (uint8_t& sample : packed) sample = static_cast<uint8_t>(random());
    video::Picture planes;
    planes.layout = video::PictureLayout::kI420;
    planes.width = c.width;
    planes.height = c.height;
    planes.planes[0] = packed.data();
    planes.planes[1] = packed.data() + c.width * c.height;
    planes.planes[2] = packed.data() + c.width * c.height * 5 / 4;
    planes.strides[0] = c.width;
    planes.strides[1] = c.width / 2;
    planes.strides[2] = c.width / 2;
    // Texts: random colours, half the pixels see-through, a quarter opaque.
    SDL_Surface* texts = nullptr;
    if (c.texts) {
      SDL_Surface* noise = NoisySurface(c.width, c.height, &random);
      texts = SDL_ConvertSurfaceFormat(noise, SDL_PIXELFORMAT_ARGB8888, 0);
      SDL_FreeSurface(noise);
      ASSERT_NE(texts, nullptr);
      auto* px = static_cast<uint32_t*>(texts->pixels);
      for (int i = 0; i < texts->w * texts->h; ++i) {
        // By pixel index mod 4: 0 and 1 are fully see-through, 2 is opaque, and 3 keeps the random
        // alpha from the noise.
        const uint32_t alpha = (i % 4 < 2) ? 0 : (i % 4 == 2 ? 0xFF : (px[i] >> 24));
        px[i] = (px[i] & 0xFFFFFF) | alpha << 24;
      }
      // Needed so the blit at 868 blends by alpha rather than copying the text pixels.
      SDL_SetSurfaceBlendMode(texts, SDL_BLENDMODE_BLEND);
    }
    SDL_Surface* window =
        NoisySurface(c.destination.x + c.destination.w + 3, c.destination.y + c.destination.h + 1, &random);
    // Copied before any drawing, so expected and window share the noise outside the destination.
    SDL_Surface* expected = SDL_ConvertSurface(window, window->format, 0);
    SDL_Surface* whole = SDL_CreateRGBSurfaceWithFormat(0, c.width, c.height, 32, SDL_PIXELFORMAT_RGB888);
    ASSERT_TRUE(window && expected && whole);
    // The reference converts the whole picture at once, lays the texts over it, then scales;
    // DrawI420 must reach the same pixels from the planes directly.
    ASSERT_EQ(SDL_ConvertPixels(c.width, c.height, SDL_PIXELFORMAT_IYUV, packed.data(), c.width, SDL_PIXELFORMAT_RGB888,
                                whole->pixels, whole->pitch),
              0);
    if (texts) {
      ASSERT_EQ(SDL_BlitSurface(texts, nullptr, whole, nullptr), 0);
    }
    SDL_Rect source = c.source;
    SDL_Rect destination = c.destination;
    // Equal sizes use a plain blit, since there is nothing to stretch.
    if (source.w == destination.w && source.h == destination.h) {
      ASSERT_EQ(SDL_BlitSurface(whole, &source, expected, &destination), 0);
    } else {
      ASSERT_EQ(SDL_SoftStretch(whole, &source, expected, &destination), 0);
    }
    ASSERT_TRUE(stretch.DrawI420(planes, texts, c.source, window, c.destination)) << SDL_GetError();
    int row = -1;
    EXPECT_TRUE(SameRows(window, expected, &row)) << "row " << row;
    SDL_FreeSurface(window);
    SDL_FreeSurface(expected);
    SDL_FreeSurface(whole);
    if (texts) SDL_FreeSurface(texts);
  }
}

TEST(SdlNearestStretch, RefusesRectanglesOutsideTheSurfaces) {
  SDL_Surface* from = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGB888);
  SDL_Surface* to = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_RGB888);
  ASSERT_TRUE(from && to);
  SdlNearestStretch stretch;
  // Each of the first three has one rectangle reaching outside its 16 x 16 surface: source width
  // 17, destination 1 + 16 = 17, source x of -1; the last fits and shrinks 16 to 8.
  EXPECT_FALSE(stretch.Draw(from, {0, 0, 17, 16}, to, {0, 0, 8, 8}));
  EXPECT_FALSE(stretch.Draw(from, {0, 0, 16, 16}, to, {1, 0, 16, 8}));
  EXPECT_FALSE(stretch.Draw(from, {-1, 0, 8, 8}, to, {0, 0, 8, 8}));
  EXPECT_TRUE(stretch.Draw(from, {0, 0, 16, 16}, to, {0, 0, 8, 8}));
  SDL_FreeSurface(from);
  SDL_FreeSurface(to);
}

}  // namespace
}  // namespace lumvara::winsys
