#pragma once
// Brings every picture libavcodec's H.264 decoder gives to the one layout the
// player draws: 8-bit 4:2:0 in studio range (luma 16 ... 235). Streams in
// 4:4:4, 4:2:2 or 4:0:0, RGB streams (decoded as planar GBR), 9- and
// 10-bit streams and full-range streams are converted with libswscale; a
// picture that already is 8-bit studio-range 4:2:0 passes untouched.

#include <memory>

struct AVFrame;

namespace lumvara {

class Planar420Converter {
 public:
  Planar420Converter();
  ~Planar420Converter();
  Planar420Converter(const Planar420Converter&) = delete;
  Planar420Converter& operator=(const Planar420Converter&) = delete;

  // `frame` itself when it already is 8-bit studio-range 4:2:0, else its
  // conversion (same width and height; chroma planes of (width + 1) / 2 x
  // (height + 1) / 2 samples), which stays valid until the next call or the
  // converter's destruction. The conversion context is kept from picture to
  // picture and made anew when the input's format, size or range changes.
  // Null when libswscale cannot convert the picture; the first such picture
  // of a format and size is logged (format name and size), later ones of the
  // same kind are not.
  const AVFrame* toPlanar420(const AVFrame& frame);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumvara
