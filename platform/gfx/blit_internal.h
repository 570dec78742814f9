#pragma once
// Shared by the blits and the device contexts.

#include "platform/gfx/pixel_target.h"
#include "platform/gfx/surface.h"

typedef struct _cairo cairo_t;

namespace lumvara::gfx {

// Paints `src_rect` of `src` stretched onto `dst_rect` (bilinear), replacing
// what was there, within the context's current clip.
void PaintStretched(cairo_t* cr, const Surface& src, const Rect& src_rect, const Rect& dst_rect);

// Restricts drawing to the target's clip rectangles (an empty set clips
// everything away).
void ClipToTarget(cairo_t* cr, const PixelTarget& target);

// A Cairo surface over the target's pixels; the caller flushes and destroys
// it before the target's owner lets the pixels go.
cairo_surface_t* WrapTarget(const PixelTarget& target);

}  // namespace lumvara::gfx
