#pragma once
// Copying pictures: stretch blits (bilinear filtering, always) and mirror
// blits.

#include <cstdint>

#include "platform/gfx/pixel_target.h"
#include "platform/gfx/surface.h"

namespace lumvara::gfx {

// True when `src_rect` is a non-empty part of `src`: what every blit needs
// of its source.
bool ValidBlitSource(const Surface& src, const Rect& src_rect);

// Stretches `src_rect` of `src` onto `dst_rect` of a pixel target, given in
// the target's drawing coordinates (its `origin` is their (0, 0)), changing
// only the target's clip rectangles. False for an empty or out-of-surface
// source rectangle or an empty destination; true with nothing drawn when the
// clip is empty. The window system's screen blit (compat/gdi) is this over a
// window's framebuffer.
bool StretchBlitToTarget(const Surface& src, const Rect& src_rect, const PixelTarget& dst, const Rect& dst_rect);

// Stretches `src_rect` of `src` onto `dst_rect` of `dst` (clipped to `dst`).
// False for an empty or out-of-surface source or an empty destination.
bool StretchBlit(const Surface& src, const Rect& src_rect, Surface& dst, const Rect& dst_rect);

// Stretches `src_rect` of `src` onto `dst_rect` of a plain BGRX buffer of
// width x height pixels, `pitch` bytes per row (clipped to the buffer);
// byte 3 of the pixels written is left undefined. False for an empty or
// out-of-surface source, an empty destination, a side not in 1 ...
// Surface::kMaxSide or a pitch less than width x 4.
bool StretchBlitToPixels(const Surface& src, const Rect& src_rect, uint8_t* dst, int width, int height, int pitch,
                         const Rect& dst_rect);

// Mirror flags.
inline constexpr uint32_t kMirrorLeftRight = 1;
inline constexpr uint32_t kMirrorUpDown = 2;

// Mirrors the whole surface in place: left-right, top-bottom, or both (a
// half turn). Other bits are ignored; 0 leaves the surface as it is.
void MirrorBlit(Surface& surface, uint32_t mirror);

// The same on a plain BGRX buffer of width x height with `pitch` bytes per
// row (for pictures that are not in a surface).
void MirrorPixels(uint8_t* pixels, int width, int height, int pitch, uint32_t mirror);

}  // namespace lumvara::gfx
