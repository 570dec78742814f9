#pragma once
// Pictures onto SDL window surfaces without a picture-sized pass between:
// an I420 picture is converted by SDL two rows at a time (one row of its
// chroma planes) into a strip that stays in the processor's cache, and each
// window row takes its nearest picture row's pixels from there, the very
// rows and columns SDL_SoftStretch picks, copied as runs of consecutive
// pixels. The window gets, bit for bit, what SDL's conversion of the whole
// picture followed by SDL_SoftStretch gives, without writing and reading a
// picture-sized surface for each picture. Used on the SDL thread only.

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/video/picture.h"

namespace lumvara::winsys {

class SdlNearestStretch {
 public:
  SdlNearestStretch() = default;
  SdlNearestStretch(const SdlNearestStretch&) = delete;
  SdlNearestStretch& operator=(const SdlNearestStretch&) = delete;
  ~SdlNearestStretch() {
    if (strip_) SDL_FreeSurface(strip_);
  }

  // Stretches `source` of `from` onto `destination` of `to`. Both surfaces
  // have the same 4-byte format. False (with SDL's error set) when a
  // rectangle leaves its surface or SDL cannot say which pixels it picks.
  bool Draw(const SDL_Surface* from, const SDL_Rect& source, SDL_Surface* to, const SDL_Rect& destination);

  // Converts `source` of an I420 picture of even width and height to `to`'s
  // 4-byte format with SDL's conversion, lays `texts` (a picture-sized
  // ARGB8888 surface, or none) over it, and stretches it onto `destination`.
  // False (with SDL's error set) when something does not fit.
  bool DrawI420(const video::Picture& planes, SDL_Surface* texts, const SDL_Rect& source, SDL_Surface* to,
                const SDL_Rect& destination);

 private:
  // A stretch from `length` pixels to `stretched`, as SDL does it: the
  // source index of every destination index.
  static bool Map(int length, int stretched, std::vector<int>* indices);
  bool Plan(int source_w, int source_h, int destination_w, int destination_h);
  static bool Inside(const SDL_Rect& r, int width, int height);
  // Asks for the picture rows of the strip starting at row `pair`.
  static void Prefetch(const video::Picture& planes, int pair);
  // One destination row from the source row `row` (at the source's left).
  void CopyRow(const uint8_t* row, uint8_t* out, int width) const;

  // Consecutive destination columns taken from consecutive source columns.
  struct Run {
    int to = 0;
    int from = 0;
    int length = 0;
  };
  int source_w_ = 0;
  int source_h_ = 0;
  int destination_w_ = 0;
  int destination_h_ = 0;
  std::vector<int> rows_;
  std::vector<int> columns_;
  // Empty when the runs are too short to pay (enlarging): then pixel by
  // pixel through columns_.
  std::vector<Run> runs_;
  // DrawI420's two picture rows: as SDL's I420 layout of a picture two rows
  // high, and converted.
  std::vector<uint8_t> stripPlanes_;
  SDL_Surface* strip_ = nullptr;
};

}  // namespace lumvara::winsys
