// The public window calls: top-level windows for native hosts, their loop,
// their pixels. Each gives its failure result (0, null) also when memory or
// a thread runs out.
#include <lumvara/window.h>

#include <cstring>
#include <vector>

#include "compat/winsys/host_window.h"
#include "compat/winsys/message_loop.h"
#include "compat/winsys/presenter.h"
#include "compat/winsys/window.h"
#include "compat/winsys/window_canvas.h"
#include "lib/abi/guarded.h"

using namespace lumvara::winsys;
using lumvara::abi::Guarded;
using lumvara::abi::GuardedVoid;

namespace {

// Sides from 0 through kMaxSide are accepted, so a zero width or height passes here, unlike
// lumvara_window_set_screen_size, which requires at least 1.
bool ValidSide(int side) { return side >= 0 && side <= kMaxSide; }

}  // namespace

extern "C" {

LUMVARA_API LumvaraWindow lumvara_window_create(int kind, const char* title, int width, int height) {
  return Guarded<HWND>(nullptr, [&] { return CreateHostWindow(kind, title, width, height); });
}

LUMVARA_API LumvaraWindow lumvara_window_create_child(LumvaraWindow parent, int x, int y, int width, int height) {
  return Guarded<HWND>(nullptr, [&]() -> HWND {
    // Only the parent and the size are checked; x and y are used as given, so a child may start at
    // negative coordinates.
    if (!IsWindow(parent) || !ValidSide(width) || !ValidSide(height)) return nullptr;
    WindowDesc desc;
    desc.parent = parent;
    desc.style = WS_CHILD | WS_VISIBLE;
    // The rectangle is stored as edges: x=10, y=20, width=100, height=50 gives {10, 20, 110, 70}.
    desc.rect = {x, y, x + width, y + height};
    return CreateWindow(desc);
  });
}

LUMVARA_API int lumvara_window_destroy(LumvaraWindow window) {
  return Guarded(0, [&] { return DestroyWindow(window) ? 1 : 0; });
}

LUMVARA_API int lumvara_window_set_event_handler(LumvaraWindow window, LumvaraWindowEventHandler handler,
                                                 void* context) {
  return Guarded(0, [&] { return SetHostEventHandler(window, handler, context) ? 1 : 0; });
}

LUMVARA_API int lumvara_window_pump(int timeout_ms) {
  return Guarded(0, [&] { return PumpMessages(timeout_ms) ? 1 : 0; });
}

LUMVARA_API int lumvara_window_run(LumvaraWindow window) {
  return Guarded(0, [&] { return RunHostWindow(window) ? 1 : 0; });
}

LUMVARA_API void lumvara_window_quit(void) {
  GuardedVoid([] { PostQuitMessage(0); });
}

LUMVARA_API int lumvara_window_get_rect(LumvaraWindow window, int* x, int* y, int* width, int* height) {
  return Guarded(0, [&] {
    Rect rect;
    if (!GetWindowRect(window, &rect)) return 0;
    // Each output pointer is optional; null ones are skipped, and the call still returns 1.
    if (x) *x = rect.left;
    if (y) *y = rect.top;
    if (width) *width = rect.width();
    if (height) *height = rect.height();
    return 1;
  });
}

LUMVARA_API int lumvara_window_set_rect(LumvaraWindow window, int x, int y, int width, int height) {
  return Guarded(0, [&] {
    // An out-of-range width or height returns 0 without calling MoveWindow.
    return ValidSide(width) && ValidSide(height) && MoveWindow(window, x, y, width, height, true) ? 1 : 0;
  });
}

LUMVARA_API int lumvara_window_set_title(LumvaraWindow window, const char* title) {
  // A null title is replaced by an empty string.
  return Guarded(0, [&] { return SetWindowText(window, title ? title : "") ? 1 : 0; });
}

LUMVARA_API int lumvara_window_set_fullscreen(LumvaraWindow window, int on) {
  return Guarded(0, [&] { return SetHostFullscreen(window, on != 0) ? 1 : 0; });
}

LUMVARA_API int lumvara_window_show(LumvaraWindow window, int visible) {
  return Guarded(0, [&] {
    if (!IsWindow(window)) return 0;
    ShowWindow(window, visible ? SW_SHOW : SW_HIDE);
    return 1;
  });
}

// Returns the byte count the image needs at the effective pitch, so a caller can first pass a null
// buffer to learn the size and then call again.
LUMVARA_API long lumvara_window_read_pixels(LumvaraWindow window, void* buffer, long capacity, int pitch, int* width,
                                            int* height) {
  return Guarded(0L, [&]() -> long {
    std::vector<uint8_t> pixels;
    int w = 0;
    int h = 0;
    if (!ReadWindowPixels(window, &pixels, &w, &h)) return 0;
    if (width) *width = w;
    if (height) *height = h;
    // Pixels are 4 bytes each, and a pitch below one row is raised to the row length, so pitch 0
    // means tightly packed: w=640, h=480 gives row 2560 and needed 1,228,800.
    const long row = static_cast<long>(w) * 4;
    if (pitch < row) pitch = static_cast<int>(row);
    const long needed = static_cast<long>(pitch) * h;
    // A missing or too-small buffer gets the needed size with nothing copied, while width and
    // height are still written; the caller tells success by capacity >= result.
    if (!buffer || capacity < needed) return needed;
    auto* out = static_cast<uint8_t*>(buffer);
    for (int y = 0; y < h; ++y) {
      // Copies row by row, so the bytes between the end of a row and the next pitch boundary are
      // left as the caller had them.
      std::memcpy(out + static_cast<long>(y) * pitch, pixels.data() + row * y, static_cast<size_t>(row));
    }
    return needed;
  });
}

LUMVARA_API int lumvara_window_set_screen_size(int width, int height) {
  // The size is checked before Guarded runs; both sides must lie in 1..kMaxSide.
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return 0;
  return Guarded(0, [&] {
    SetScreenSize(width, height);
    return 1;
  });
}

LUMVARA_API unsigned long lumvara_window_changes(LumvaraWindow window) {
  return Guarded(0UL, [&] { return static_cast<unsigned long>(FramebufferChanges(window)); });
}

LUMVARA_API double lumvara_window_frame_input_time(LumvaraWindow window) {
  return Guarded(0.0, [&] { return FrameInputMillis(window); });
}

LUMVARA_API int lumvara_window_send_mouse(LumvaraWindow window, int x, int y, int button, int clicks) {
  // Only button values 1 and 3 are accepted; any other value returns 0 without injecting anything.
  if (button != 1 && button != 3) return 0;
  return Guarded(0, [&] { return InjectMouseDown(window, {x, y}, button, clicks) ? 1 : 0; });
}

LUMVARA_API int lumvara_window_send_key(LumvaraWindow window, int virtual_key) {
  // Zero and negative keys are rejected; a positive key is passed on as an unsigned value.
  if (virtual_key <= 0) return 0;
  return Guarded(0, [&] { return InjectKeyDown(window, static_cast<uint32_t>(virtual_key)) ? 1 : 0; });
}

}  // extern "C"
