#pragma once
// A plain pixel target: 32-bit BGRX memory that someone else owns (a
// window's framebuffer, a host's buffer), with the rectangles drawing may
// change. Device contexts and blits draw into one without knowing what it
// belongs to.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/geometry/rect.h"

namespace lumvara::gfx {

struct PixelTarget {
  uint8_t* pixels = nullptr;  // the top row; bytes 0, 1, 2 of a pixel are blue, green, red
  int width = 0;
  int height = 0;
  int pitch = 0;  // bytes from one row to the next, >= width x 4
  // Where the drawer's (0, 0) lies in the target's pixels.
  geometry::Point origin;
  // The parts of the target drawing may change, in the target's pixel
  // coordinates; disjoint. Empty: drawing changes nothing (and succeeds).
  std::vector<geometry::Rect> clip;
  // Kept alive while the drawing runs and released after the pixels are
  // written (the lock that guards them, for example).
  std::shared_ptr<void> owner;
};

}  // namespace lumvara::gfx
