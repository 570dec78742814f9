#pragma once
// Pictures as data: what a player decoded or received, with the stamps of
// the camera frame it came from. A picture owns (shares) its bytes, so it can
// be handed to another thread or kept as the last picture without a copy.
//
// Layouts:
//   kI420  three planes, luma width x height, each chroma (width / 2) x
//          (height / 2); rows `stride[i]` bytes apart.
//   kJpeg  the camera's JPEG bytes, unchanged (plane 0, `bytes` long).
//   kBgrx  32-bit pixels, bytes blue, green, red, unused (plane 0).
//   kBgra  32-bit pixels, bytes blue, green, red, alpha; colours not
//          multiplied by alpha (plane 0).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumvara::video {

// Where a picture came from, in time.
struct PictureStamp {
  int64_t time = 0;        // the camera's clock: seconds since 1970 (frame header)
  int8_t zone = 0;         // the camera's time zone in hours (frame header)
  double inputMillis = 0;  // when its frame reached the player: CLOCK_REALTIME ms, 0 unknown
};

enum class PictureLayout { kI420, kJpeg, kBgrx, kBgra };

struct Picture {
  PictureLayout layout = PictureLayout::kI420;
  int32_t width = 0;  // 0 for a JPEG picture not yet decoded
  int32_t height = 0;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int32_t strides[3] = {0, 0, 0};
  size_t bytes = 0;  // the JPEG's length; for the other layouts the planes' total
  PictureStamp stamp;
  // Keeps the planes alive for as long as any copy of the picture exists.
  std::shared_ptr<const void> owner;
  // The planes never change while `owner` lives: a consumer may keep the
  // picture past the call that handed it over without copying the planes.
  // False: the bytes are only good until that call returns.
  bool fixed = false;

  explicit operator bool() const { return planes[0] != nullptr; }
};

// A packed I420 picture in `buffer` (luma rows, then the two chroma planes,
// each row exactly as wide as its plane), sharing the buffer's ownership.
Picture PackedI420Picture(std::shared_ptr<const uint8_t[]> buffer, int32_t width, int32_t height,
                          const PictureStamp& stamp);

// A JPEG picture over `jpeg`, sharing its ownership.
Picture JpegPicture(std::shared_ptr<const void> owner, const uint8_t* jpeg, size_t bytes, const PictureStamp& stamp);

}  // namespace lumvara::video
