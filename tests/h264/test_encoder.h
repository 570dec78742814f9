#pragma once
// Encodes test pictures into H.264 access units with libx264 (through
// libavcodec), so that decoder tests have real camera-like input: Annex B
// byte stream, no B frames, a key frame every `keyInterval` pictures.

#include <cstdint>
#include <vector>

namespace lumvara::test {

struct EncodedUnit {
  std::vector<uint8_t> bytes;
  bool key = false;
};

// Picture n: luma ramps that move with n, flat chroma. Empty on failure.
std::vector<EncodedUnit> encodeTestPattern(int width, int height, int count, int keyInterval);

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
};

// The quadrant picture's colour at (x, y): top-left red, top-right green,
// bottom-left blue, bottom-right white.
Rgb quadrantRgb(int x, int y, int width, int height);

// The colour's BT.601 samples in 8 bits, studio range: what a decoded
// 4:2:0 picture should carry for it.
struct StudioYCbCr {
  int y = 0;
  int cb = 0;
  int cr = 0;
};
StudioYCbCr studioYCbCr(Rgb colour);

// How a quadrant stream is coded: libx264 takes planar YUV and grey formats
// ("yuv444p", "yuv422p", "yuvj420p", "yuv420p10le", "gray"), libx264rgb
// packed RGB ("bgr0"; such a stream decodes as planar GBR). `fullRange`
// marks a YUV stream as full range (the yuvj formats are full range anyway).
struct QuadrantStream {
  const char* encoder = "libx264";
  const char* pixelFormat = "yuv420p";
  bool fullRange = false;
};

// `count` pictures of the quadrant colours, every one a key frame, each
// sample written from the colours with the BT.601 matrix in the format's
// range and depth. Empty when the encoder is missing or refuses the format
// or size.
std::vector<EncodedUnit> encodeQuadrants(const QuadrantStream& stream, int width, int height, int count);

}  // namespace lumvara::test
