#pragma once
// Drawing into windows: device contexts over a window and the video
// renderer's picture-to-screen blit. Both are the drawing layer's pixel
// target operations (platform/gfx) over the window's top-level framebuffer,
// locked through a WindowCanvas for each operation.

#include <memory>

#include "compat/winsys/window.h"
#include "platform/gfx/blit.h"
#include "platform/gfx/device_context.h"

namespace lumvara::gfx {

// A context that draws in the window's client coordinates into its
// top-level framebuffer, clipped to the window's visible client area, less
// its visible children when it has WS_CLIPCHILDREN (nothing at all when it
// is hidden). It looks the window up again for every operation, so it
// follows moves and fails quietly (false) once the window is gone. Null for
// a dead window.
std::unique_ptr<DeviceContext> WindowDeviceContext(winsys::HWND window);

// DeviceContext::ForWindow(window) for the window system's handles.
template <>
struct TargetContextOpener<winsys::HWND> {
  static std::unique_ptr<DeviceContext> Open(winsys::HWND window) { return WindowDeviceContext(window); }
};

// Stretches `src_rect` of `src` onto `dst_screen`, a rectangle in screen
// coordinates, showing only the part that falls inside `clip_window`'s
// visible client area (cut by its ancestors and its top-level framebuffer,
// less its visible children when it has WS_CLIPCHILDREN).
// This is the picture-to-screen blit of the video renderer: the destination
// is where the window was when the renderer last looked, the clip is where
// the window is now. False for a dead window, an empty or out-of-surface
// source rectangle, or an empty destination. A hidden window draws nothing
// and the call succeeds. Any thread.
bool StretchBlitToScreen(const Surface& src, const Rect& src_rect, const Rect& dst_screen, winsys::HWND clip_window);

}  // namespace lumvara::gfx
