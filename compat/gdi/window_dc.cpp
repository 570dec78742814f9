// Window drawing: a window's framebuffer, locked by a WindowCanvas, as the
// drawing layer's pixel target.
#include "compat/gdi/window_dc.h"

#include <optional>
#include <utility>

#include "compat/winsys/window_canvas.h"

namespace lumvara::gfx {

namespace {

// The canvas's framebuffer with the window's visible rectangles as the clip;
// drawing coordinates start at `origin` (framebuffer pixels).
PixelTarget CanvasTarget(const winsys::WindowCanvas& canvas, Point origin) {
  PixelTarget target;
  target.pixels = canvas.pixels();
  target.width = canvas.width();
  target.height = canvas.height();
  target.pitch = canvas.pitch();
  target.origin = origin;
  target.clip = canvas.visible();
  return target;
}

}  // namespace

std::unique_ptr<DeviceContext> WindowDeviceContext(winsys::HWND window) {
  if (!winsys::IsWindow(window)) return nullptr;
  return DeviceContext::ForPixels([window]() -> std::optional<PixelTarget> {
    auto canvas = std::make_shared<winsys::WindowCanvas>(window);
    if (!*canvas) return std::nullopt;
    PixelTarget target = CanvasTarget(*canvas, canvas->origin());
    // The framebuffer stays locked until the operation has drawn.
    target.owner = std::move(canvas);
    return target;
  });
}

bool StretchBlitToScreen(const Surface& src, const Rect& src_rect, const Rect& dst_screen, winsys::HWND clip_window) {
  if (!ValidBlitSource(src, src_rect) || dst_screen.empty()) return false;
  winsys::WindowCanvas canvas(clip_window);
  if (!canvas) return false;
  // Screen (0, 0) lies at minus the framebuffer's screen position.
  const Point screen = canvas.screen_origin();
  return StretchBlitToTarget(src, src_rect, CanvasTarget(canvas, {-screen.x, -screen.y}), dst_screen);
}

}  // namespace lumvara::gfx
