// Stretch and mirror blits. Scaling always uses bilinear filtering, chosen
// explicitly: Cairo's default ("good") filter is many times slower at the
// odd scales a window gives.
#include "platform/gfx/blit.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gfx/blit_internal.h"

namespace lumvara::gfx {

// Draws src_rect of src scaled onto dst_rect of cr, replacing the pixels inside dst_rect only.
void PaintStretched(cairo_t* cr, const Surface& src, const Rect& src_rect, const Rect& dst_rect) {
  // The whole surface is used directly, with no sub-surface view to create.
  const bool whole =
      src_rect.left == 0 && src_rect.top == 0 && src_rect.right == src.width() && src_rect.bottom == src.height();
  // A part of the surface is read through a view of just that part, so that
  // pixels beside it never bleed in through the filter.
  cairo_surface_t* source = whole ? src.cairo()
                                  : cairo_surface_create_for_rectangle(src.cairo(), src_rect.left, src_rect.top,
                                                                       src_rect.width(), src_rect.height());
  // Save and restore keep this clip and transform off the caller's context.
  cairo_save(cr);
  cairo_rectangle(cr, dst_rect.left, dst_rect.top, dst_rect.width(), dst_rect.height());
  cairo_clip(cr);
  // Translating, then scaling, maps source (0,0) to the corner of dst_rect; for example, 320
  // source pixels into 640 gives a scale of 2.
  cairo_translate(cr, dst_rect.left, dst_rect.top);
  cairo_scale(cr, static_cast<double>(dst_rect.width()) / src_rect.width(),
              static_cast<double>(dst_rect.height()) / src_rect.height());
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  // Edge pixels repeat instead of fading into black at the borders.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  // SOURCE copies the pixels instead of blending them over what was there.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_restore(cr);
  // Only the view made here is destroyed; src keeps its own surface.
  if (!whole) cairo_surface_destroy(source);
}

// The source rectangle must be non-empty and lie fully inside src; destination rectangles may
// overhang and are clipped.
bool ValidBlitSource(const Surface& src, const Rect& r) {
  return !r.empty() && r.left >= 0 && r.top >= 0 && r.right <= src.width() && r.bottom <= src.height();
}

void ClipToTarget(cairo_t* cr, const PixelTarget& target) {
  // The pieces are disjoint, so the default winding rule covers each once.
  cairo_new_path(cr);
  for (const Rect& r : target.clip) cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
  cairo_clip(cr);
}

// Wraps the caller's memory without copying; in RGB24 each pixel takes 4 bytes with the top byte
// unused.
cairo_surface_t* WrapTarget(const PixelTarget& target) {
  return cairo_image_surface_create_for_data(target.pixels, CAIRO_FORMAT_RGB24, target.width, target.height,
                                             target.pitch);
}

bool StretchBlitToTarget(const Surface& src, const Rect& src_rect, const PixelTarget& dst, const Rect& dst_rect) {
  if (!ValidBlitSource(src, src_rect) || dst_rect.empty()) return false;
  // With no clip pieces nothing can show, so the call succeeds without drawing.
  if (dst.clip.empty()) return true;
  cairo_surface_t* target = WrapTarget(dst);
  cairo_t* cr = cairo_create(target);
  ClipToTarget(cr, dst);
  // dst_rect is relative to target.origin and is moved into buffer coordinates.
  PaintStretched(cr, src, src_rect, dst_rect.offset(dst.origin.x, dst.origin.y));
  // Status is read before the context is destroyed.
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  // The flush makes Cairo finish writing into the caller's buffer before the wrapper goes away.
  cairo_surface_flush(target);
  cairo_surface_destroy(target);
  return ok;
}

bool StretchBlit(const Surface& src, const Rect& src_rect, Surface& dst, const Rect& dst_rect) {
  if (!ValidBlitSource(src, src_rect) || dst_rect.empty()) return false;
  cairo_t* cr = cairo_create(dst.cairo());
  PaintStretched(cr, src, src_rect, dst_rect);
  const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  return ok;
}

bool StretchBlitToPixels(const Surface& src, const Rect& src_rect, uint8_t* dst, int width, int height, int pitch,
                         const Rect& dst_rect) {
  if (!ValidBlitSource(src, src_rect) || dst_rect.empty() || !dst || width < 1 || height < 1 ||
      width > Surface::kMaxSide || height > Surface::kMaxSide || pitch < width * 4) {
    return false;
  }
  const Rect whole{0, 0, width, height};
  // For example, a pitch of width * 4 + 2 takes this path.
  if (pitch % 4 != 0) {
    // Cairo draws only on rows that start at 4-byte steps: draw off screen
    // and copy the rows.
    std::unique_ptr<Surface> scratch = Surface::Create(width, height);
    if (!scratch || !StretchBlit(src, src_rect, *scratch, dst_rect)) return false;
    // Only rows and columns where dst_rect meets the buffer are copied; the rest of dst is left
    // unchanged. For example, dst_rect {-10, 0, 50, 20} on a 40-wide buffer copies columns 0 to
    // 40.
    const Rect area = geometry::Intersect(dst_rect, whole);
    for (int y = area.top; y < area.bottom; ++y) {
      std::memcpy(dst + static_cast<size_t>(y) * pitch + static_cast<size_t>(area.left) * 4,
                  scratch->bits() + static_cast<size_t>(y) * scratch->pitch() + static_cast<size_t>(area.left) * 4,
                  static_cast<size_t>(area.width()) * 4);
    }
    return true;
  }
  PixelTarget target;
  target.pixels = dst;
  target.width = width;
  target.height = height;
  target.pitch = pitch;
  // The whole buffer is the single clip piece.
  target.clip.push_back(whole);
  return StretchBlitToTarget(src, src_rect, target, dst_rect);
}

// Both flags together turn the image by 180 degrees.
void MirrorPixels(uint8_t* pixels, int width, int height, int pitch, uint32_t mirror) {
  if (!pixels || width < 1 || height < 1) return;
  if (mirror & kMirrorLeftRight) {
    for (int y = 0; y < height; ++y) {
      // Reversing 32-bit units keeps each pixel's bytes in order.
      auto* row = reinterpret_cast<uint32_t*>(pixels + static_cast<size_t>(y) * pitch);
      std::reverse(row, row + width);
    }
  }
  if (mirror & kMirrorUpDown) {
    const size_t bytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> scratch(bytes);
    // Rows are swapped pairwise from the outside in; the middle row of an odd height stays.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
      uint8_t* a = pixels + static_cast<size_t>(top) * pitch;
      uint8_t* b = pixels + static_cast<size_t>(bottom) * pitch;
      std::memcpy(scratch.data(), a, bytes);
      std::memcpy(a, b, bytes);
      std::memcpy(b, scratch.data(), bytes);
    }
  }
}

void MirrorBlit(Surface& surface, uint32_t mirror) {
  // Without a mirror flag the surface is not even locked.
  if (!(mirror & (kMirrorLeftRight | kMirrorUpDown))) return;
  int pitch = 0;
  uint8_t* pixels = surface.Lock(&pitch);
  MirrorPixels(pixels, surface.width(), surface.height(), pitch, mirror);
  surface.Unlock();
}

}  // namespace lumvara::gfx
