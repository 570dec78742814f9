/*
 * Draws a picture region onto an SDL surface by nearest-neighbour stretching that picks exactly
 * the pixels SDL_SoftStretch would pick. Map learns those picks by having SDL stretch a line of
 * numbered pixels. Plan caches the row and column picks for one pair of sizes and groups the
 * columns into runs. Draw and DrawI420 call Plan and then fill each destination row through
 * CopyRow. DrawI420 first converts the picture two rows at a time into the cached strip_ surface,
 * which it keeps across calls.
 */
#include "compat/winsys/sdl_stretch.h"

#include <cstdint>
#include <cstring>

namespace lumvara::winsys {

namespace {

// Runs shorter than this on average are copied pixel by pixel.
constexpr size_t kShortestRun = 8;

}  // namespace

// SDL's nearest stretch treats rows and columns alike and each on its own,
// so one line of numbered pixels stretched by SDL itself tells which source
// index lands on every destination index, whatever SDL's version rounds.
bool SdlNearestStretch::Map(int length, int stretched, std::vector<int>* indices) {
  // Both lines are one pixel high and 32 bits per pixel, so each source pixel can hold its own
  // index and every destination pixel shows which index was copied to it.
  SDL_Surface* line = SDL_CreateRGBSurfaceWithFormat(0, length, 1, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, stretched, 1, 32, SDL_PIXELFORMAT_ARGB8888);
  bool ok = line && out;
  if (ok) {
    auto* numbers = static_cast<uint32_t*>(line->pixels);
    for (int i = 0; i < length; ++i) numbers[i] = static_cast<uint32_t>(i);
    ok = SDL_SoftStretch(line, nullptr, out, nullptr) == 0;
  }
  if (ok) {
    const auto* picked = static_cast<const uint32_t*>(out->pixels);
    indices->resize(stretched);
    for (int i = 0; i < stretched && ok; ++i) {
      // Any picked value at or above `length` makes Map fail, so indices that reach CopyRow and
      // Draw always stay inside the source.
      ok = picked[i] < static_cast<uint32_t>(length);
      (*indices)[i] = static_cast<int>(picked[i]);
    }
  }
  // Both surfaces are freed on every path, even when only one of them was allocated.
  if (line) SDL_FreeSurface(line);
  if (out) SDL_FreeSurface(out);
  return ok;
}

bool SdlNearestStretch::Plan(int source_w, int source_h, int destination_w, int destination_h) {
  // The same four sizes as the last successful plan reuse rows_, columns_ and runs_ unchanged.
  if (source_w == source_w_ && source_h == source_h_ && destination_w == destination_w_ &&
      destination_h == destination_h_) {
    return true;
  }
  // The cache is cleared before mapping, so if mapping fails the next call maps again instead of
  // using half-built vectors.
  source_w_ = source_h_ = destination_w_ = destination_h_ = 0;
  if (!Map(source_w, destination_w, &columns_) || !Map(source_h, destination_h, &rows_)) return false;
  runs_.clear();
  for (int x = 0; x < destination_w; ++x) {
    // A column extends the current run when its source is the one right after the run's last.
    // Columns 0,1,2,4 give the runs {to 0, from 0, length 3} and {to 3, from 4, length 1}.
    if (!runs_.empty() && runs_.back().from + runs_.back().length == columns_[x]) {
      ++runs_.back().length;
    } else {
      runs_.push_back({x, columns_[x], 1});
    }
  }
  // A run must cover eight columns on average to be kept. For 100 to 100 there is one run, and 8
  // is not more than 100, so it stays. For 50 to 100 there are 50 runs of two columns, and 400 is
  // more than 100, so they are cleared.
  if (runs_.size() * kShortestRun > static_cast<size_t>(destination_w)) runs_.clear();
  source_w_ = source_w;
  source_h_ = source_h;
  destination_w_ = destination_w;
  destination_h_ = destination_h;
  return true;
}

bool SdlNearestStretch::Inside(const SDL_Rect& r, int width, int height) {
  // A zero-sized rectangle lying within the bounds also counts as inside.
  return r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0 && r.x + r.w <= width && r.y + r.h <= height;
}

void SdlNearestStretch::CopyRow(const uint8_t* row, uint8_t* out, int width) const {
  // The runs together cover each destination column exactly once, because Plan either extends a
  // run or starts a new one for every x.
  for (const Run& run : runs_) {
    std::memcpy(out + static_cast<size_t>(run.to) * 4, row + static_cast<size_t>(run.from) * 4,
                static_cast<size_t>(run.length) * 4);
  }
  // Here `width` equals the destination width that Plan mapped, so columns_ has an entry for every
  // x.
  if (runs_.empty()) {
    for (int x = 0; x < width; ++x) {
      std::memcpy(out + static_cast<size_t>(x) * 4, row + static_cast<size_t>(columns_[x]) * 4, 4);
    }
  }
}

bool SdlNearestStretch::Draw(const SDL_Surface* from, const SDL_Rect& source, SDL_Surface* to,
                             const SDL_Rect& destination) {
  if (!Inside(source, from->w, from->h) || !Inside(destination, to->w, to->h)) {
    SDL_SetError("stretch rectangle outside its surface");
    return false;
  }
  // Empty rectangles succeed without drawing anything. This also keeps Map from being asked for
  // zero-sized surfaces.
  if (source.w == 0 || source.h == 0 || destination.w == 0 || destination.h == 0) return true;
  if (!Plan(source.w, source.h, destination.w, destination.h)) return false;
  // The entries of rows_ and columns_ count from the source rectangle's corner, so both pointers
  // start at the rectangles' top-left pixels.
  const auto* first = static_cast<const uint8_t*>(from->pixels) + static_cast<size_t>(source.y) * from->pitch +
                      static_cast<size_t>(source.x) * 4;
  auto* out = static_cast<uint8_t*>(to->pixels) + static_cast<size_t>(destination.y) * to->pitch +
              static_cast<size_t>(destination.x) * 4;
  for (int y = 0; y < destination.h; ++y, out += to->pitch) {
    // Two destination rows that come from the same source row are identical, so the second one
    // copies the row already written instead of going through CopyRow again.
    if (y > 0 && rows_[y] == rows_[y - 1]) {
      // A repeated row: the row just written.
      std::memcpy(out, out - to->pitch, static_cast<size_t>(destination.w) * 4);
    } else {
      CopyRow(first + static_cast<size_t>(rows_[y]) * from->pitch, out, destination.w);
    }
  }
  return true;
}

// Touches one address every 64 bytes along the two luma rows at `pair`, and along the single blue
// and red rows at `pair / 2`.
void SdlNearestStretch::Prefetch(const video::Picture& planes, int pair) {
  constexpr int kLine = 64;
  for (int r = 0; r < 2; ++r) {
    const uint8_t* row = planes.planes[0] + static_cast<size_t>(pair + r) * planes.strides[0];
    for (int x = 0; x < planes.width; x += kLine) __builtin_prefetch(row + x);
  }
  for (int plane = 1; plane < 3; ++plane) {
    const uint8_t* row = planes.planes[plane] + static_cast<size_t>(pair / 2) * planes.strides[plane];
    for (int x = 0; x < planes.width / 2; x += kLine) __builtin_prefetch(row + x);
  }
}

bool SdlNearestStretch::DrawI420(const video::Picture& planes, SDL_Surface* texts, const SDL_Rect& source,
                                 SDL_Surface* to, const SDL_Rect& destination) {
  const int width = planes.width;
  const int height = planes.height;
  // Even sizes are needed because each I420 chroma sample covers two columns and two rows.
  if (planes.layout != video::PictureLayout::kI420 || width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 ||
      to->format->BytesPerPixel != 4 || !Inside(source, width, height) || !Inside(destination, to->w, to->h)) {
    SDL_SetError("picture does not fit the stretch");
    return false;
  }
  if (source.w == 0 || source.h == 0 || destination.w == 0 || destination.h == 0) return true;
  if (!Plan(source.w, source.h, destination.w, destination.h)) return false;
  const Uint32 format = to->format->format;
  // The strip is rebuilt only when the picture width or the target format changes. Otherwise it is
  // kept across calls and freed by the destructor.
  if (!strip_ || strip_->w != width || strip_->format->format != format) {
    if (strip_) SDL_FreeSurface(strip_);
    strip_ = SDL_CreateRGBSurfaceWithFormat(0, width, 2, 32, format);
    if (!strip_) return false;
  }
  const int chroma = width / 2;
  // The buffer holds two luma rows, then one blue and one red chroma row, in IYUV order with luma
  // pitch `width`. For width 640 that is 1280 luma bytes, blue at 1280, red at 1600, 1920 bytes in
  // all.
  stripPlanes_.resize(static_cast<size_t>(width) * 2 + static_cast<size_t>(chroma) * 2);
  uint8_t* luma = stripPlanes_.data();
  uint8_t* blue = luma + static_cast<size_t>(width) * 2;
  uint8_t* red = blue + chroma;
  auto* out = static_cast<uint8_t*>(to->pixels) + static_cast<size_t>(destination.y) * to->pitch +
              static_cast<size_t>(destination.x) * 4;
  // -1 matches no even row, so the first destination row always converts.
  int converted = -1;  // the first picture row the strip holds
  for (int y = 0; y < destination.h; ++y, out += to->pitch) {
    const int row = source.y + rows_[y];
    // Clearing the low bit gives the strip's first row: row 7 gives 6, so the strip holds rows 6
    // and 7 and chroma row 3.
    const int pair = row & ~1;
    if (pair != converted) {
      // The picture's rows come from another thread's cache or from memory:
      // the next strip's are asked for while this one is converted.
      if (pair + 2 < height) Prefetch(planes, pair + 2);
      for (int r = 0; r < 2; ++r) {
        std::memcpy(luma + static_cast<size_t>(r) * width,
                    planes.planes[0] + static_cast<size_t>(pair + r) * planes.strides[0], width);
      }
      std::memcpy(blue, planes.planes[1] + static_cast<size_t>(pair / 2) * planes.strides[1], chroma);
      std::memcpy(red, planes.planes[2] + static_cast<size_t>(pair / 2) * planes.strides[2], chroma);
      if (SDL_ConvertPixels(width, 2, SDL_PIXELFORMAT_IYUV, luma, width, format, strip_->pixels, strip_->pitch) != 0) {
        return false;
      }
      // The text overlay is blended onto the converted strip from its own rows `pair` and `pair +
      // 1`, before any stretching, and only while those rows lie within `texts`.
      if (texts && pair < texts->h) {
        SDL_Rect from{0, pair, texts->w, 2};
        SDL_Rect onto{0, 0, texts->w, 2};
        if (SDL_BlitSurface(texts, &from, strip_, &onto) != 0) return false;
      }
      converted = pair;
    }
    // `row - pair` is 0 or 1 and picks the strip row. Offsetting by source.x lets CopyRow's column
    // indices count from the source's left edge.
    CopyRow(static_cast<const uint8_t*>(strip_->pixels) + static_cast<size_t>(row - pair) * strip_->pitch +
                static_cast<size_t>(source.x) * 4,
            out, destination.w);
  }
  return true;
}

}  // namespace lumvara::winsys
