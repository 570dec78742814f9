/*
 * Keeps a window's pixel buffer in step with its size and folds a pending video layer into those
 * pixels. Both steps set `pixels_changed` so the presenter shows the pixels again. Resize composes
 * the layer first, then copies the overlapping rows into a new zeroed buffer.
 */
#include "compat/winsys/framebuffer.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/blit.h"

namespace lumvara::winsys {

void Framebuffer::Resize(int new_width, int new_height) {
  if (new_width == width && new_height == height) return;
  // Composing now puts the picture into the old pixels, so the copy below keeps whatever part of
  // it still fits.
  MaterializeVideo();
  pixels_changed = true;
  const int new_pitch = new_width * 4;
  std::vector<uint8_t> next(static_cast<size_t>(new_pitch) * static_cast<size_t>(new_height), 0);
  const int rows = std::min(height, new_height);
  // Pitch is width times 4. Shrinking from 100 to 80 pixels wide copies 320 bytes per row, and any
  // new columns or rows stay zero (black).
  const int bytes = std::min(pitch, new_pitch);
  for (int y = 0; y < rows; ++y) {
    std::memcpy(next.data() + static_cast<size_t>(y) * new_pitch, pixels.data() + static_cast<size_t>(y) * pitch,
                static_cast<size_t>(bytes));
  }
  pixels = std::move(next);
  width = new_width;
  height = new_height;
  pitch = new_pitch;
}

void Framebuffer::MaterializeVideo() {
  if (!video) return;
  // From here the window has no layer, even when composing fails below.
  const std::shared_ptr<const VideoLayer> layer = std::move(video);
  video.reset();
  // The presenter shows the composed pixels from now on (at its next look:
  // the picture's place looks the same).
  pixels_changed = true;
  dirty = true;
  std::unique_ptr<gfx::Surface> composed = layer->picture->compose ? layer->picture->compose() : nullptr;
  // With no compose callback, no surface, or a source rectangle the surface cannot supply, the
  // pixels stay as they are and the layer is still dropped.
  if (!composed || !gfx::ValidBlitSource(*composed, layer->source)) return;
  gfx::PixelTarget target;
  target.pixels = pixels.data();
  target.width = width;
  target.height = height;
  target.pitch = pitch;
  target.clip = layer->clip;
  gfx::StretchBlitToTarget(*composed, layer->source, target, layer->destination);
}

}  // namespace lumvara::winsys
