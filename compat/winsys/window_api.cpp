// The public window calls: top-level windows for native hosts, their loop,
// their pixels.
#include <lumvara/window.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "compat/winsys/message_loop.h"
#include "compat/winsys/presenter.h"
#include "compat/winsys/window.h"
#include "compat/winsys/window_canvas.h"

namespace lumvara::winsys {

namespace {

// How long lumvara_window_run waits per round before it looks at its window.
constexpr int kRunSliceMs = 100;

// The host-side record of one top-level window made by lumvara_window_create, kept in Hosts()
// under HostMutex(); lumvara_window_set_event_handler fills the handler and context, Notify sets
// `closed`, lumvara_window_run clears it, and lumvara_window_set_fullscreen uses the last two
// fields.
struct HostWindow {
  LumvaraWindowEventHandler handler = nullptr;
  void* context = nullptr;
  // Set when a close event is reported, even with no handler; lumvara_window_run returns 1 on
  // seeing it and resets it, so the next run waits for the next close.
  bool closed = false;
  bool fullscreen = false;
  Rect normal_rect;  // where a full-screen window goes back to
};

// Guards Hosts() and every HostWindow field.
std::mutex& HostMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<HWND, HostWindow>& Hosts() {
  // Allocated once and never deleted, so the map is never destroyed at static teardown.
  static auto* hosts = new std::map<HWND, HostWindow>;
  return *hosts;
}

// Handler and context are copied under the lock and the handler runs after it is released, so a
// handler may call the functions here that take HostMutex() without deadlocking. A window with no
// record, such as a child or one already destroyed, reports nothing.
void Notify(HWND window, int event, long a, long b) {
  LumvaraWindowEventHandler handler = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(HostMutex());
    auto it = Hosts().find(window);
    if (it == Hosts().end()) return;
    if (event == LUMVARA_WINDOW_EVENT_CLOSE) it->second.closed = true;
    handler = it->second.handler;
    context = it->second.context;
  }
  if (handler) handler(window, event, a, b, context);
}

// 1 for the left-button messages and 3 for every other message passed in; HostProc passes only the
// four button messages, so right presses give 3.
int ButtonOf(UINT message) { return message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK ? 1 : 3; }

int ClicksOf(UINT message) { return message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK ? 2 : 1; }

LRESULT HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // The host decides; the window stays until lumvara_window_destroy.
      Notify(window, LUMVARA_WINDOW_EVENT_CLOSE, 0, 0);
      return 0;
    case WM_SIZE:
      // The size arrives as width | height << 16; for 800 x 600, lParam is 0x02580320, giving
      // 0x320 = 800 and 0x258 = 600.
      Notify(window, LUMVARA_WINDOW_EVENT_SIZE, PointParamX(lParam) & 0xFFFF, (lParam >> 16) & 0xFFFF);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      // The first value is the low 32 bits of lParam, the point as the message packs it; the
      // second is button | clicks << 8, so a left double-click gives 1 | 2 << 8 = 513.
      Notify(window, LUMVARA_WINDOW_EVENT_MOUSE, static_cast<long>(lParam & 0xFFFFFFFF),
             ButtonOf(message) | ClicksOf(message) << 8);
      return 0;
    case WM_KEYDOWN:
      Notify(window, LUMVARA_WINDOW_EVENT_KEY, static_cast<long>(wParam), 0);
      return 0;
    // Dropping the record stops further events; a running lumvara_window_run then finds IsWindow
    // false and returns 1.
    case WM_DESTROY: {
      std::lock_guard lock(HostMutex());
      Hosts().erase(window);
      return 0;
    }
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

// Both sides must be 1 to kMaxSide; a top-level window of zero width is refused, while children
// may have zero size.
bool ValidSize(int width, int height) { return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide; }

}  // namespace

}  // namespace lumvara::winsys

using namespace lumvara::winsys;

extern "C" {

// An unknown kind gets no presenter and yields null. The host record is added only after
// CreateWindow returns, so Notify finds no record for messages sent during creation, such as
// WM_CREATE, and reports nothing.
LUMVARA_API LumvaraWindow lumvara_window_create(int kind, const char* title, int width, int height) {
  if (!ValidSize(width, height)) return nullptr;
  std::unique_ptr<Presenter> presenter;
  if (kind == LUMVARA_WINDOW_HEADLESS) {
    presenter = CreateHeadlessPresenter();
  } else if (kind == LUMVARA_WINDOW_SDL) {
    presenter = CreateSdlPresenter();
  }
  if (!presenter) return nullptr;
  WindowDesc desc;
  desc.style = WS_VISIBLE | WS_CLIPCHILDREN;
  desc.rect = {0, 0, width, height};
  desc.text = title ? title : "";
  desc.proc = HostProc;
  HWND window = CreateWindow(desc, std::move(presenter));
  if (!window) return nullptr;
  std::lock_guard lock(HostMutex());
  Hosts()[window] = HostWindow{};
  return window;
}

// Children get no procedure and no host record: every message goes to DefWindowProc and no host
// events are reported for them.
LUMVARA_API LumvaraWindow lumvara_window_create_child(LumvaraWindow parent, int x, int y, int width, int height) {
  if (!IsWindow(parent) || width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) {
    return nullptr;
  }
  WindowDesc desc;
  desc.parent = parent;
  desc.style = WS_CHILD | WS_VISIBLE;
  desc.rect = {x, y, x + width, y + height};
  return CreateWindow(desc);
}

LUMVARA_API int lumvara_window_destroy(LumvaraWindow window) { return DestroyWindow(window) ? 1 : 0; }

LUMVARA_API int lumvara_window_set_event_handler(LumvaraWindow window, LumvaraWindowEventHandler handler,
                                                 void* context) {
  if (!IsWindow(window)) return 0;
  std::lock_guard lock(HostMutex());
  // operator[] creates the record if the window has none.
  HostWindow& host = Hosts()[window];
  host.handler = handler;
  host.context = context;
  return 1;
}

LUMVARA_API int lumvara_window_pump(int timeout_ms) { return PumpMessages(timeout_ms) ? 1 : 0; }

// Pumps in slices of kRunSliceMs until a close is reported or the window is gone (both return 1)
// or PumpMessages reports false (returns 0).
LUMVARA_API int lumvara_window_run(LumvaraWindow window) {
  if (!IsWindow(window)) return 0;
  for (;;) {
    {
      std::lock_guard lock(HostMutex());
      auto it = Hosts().find(window);
      if (it != Hosts().end() && it->second.closed) {
        it->second.closed = false;
        return 1;
      }
    }
    // Checked each round because a handler may destroy the window while messages are pumped.
    if (!IsWindow(window)) return 1;
    if (!PumpMessages(kRunSliceMs)) return 0;
  }
}

LUMVARA_API void lumvara_window_quit(void) { PostQuitMessage(0); }

LUMVARA_API int lumvara_window_get_rect(LumvaraWindow window, int* x, int* y, int* width, int* height) {
  Rect rect;
  if (!GetWindowRect(window, &rect)) return 0;
  if (x) *x = rect.left;
  if (y) *y = rect.top;
  if (width) *width = rect.width();
  if (height) *height = rect.height();
  return 1;
}

LUMVARA_API int lumvara_window_set_rect(LumvaraWindow window, int x, int y, int width, int height) {
  if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide) return 0;
  return MoveWindow(window, x, y, width, height, true) ? 1 : 0;
}

LUMVARA_API int lumvara_window_set_title(LumvaraWindow window, const char* title) {
  return SetWindowText(window, title ? title : "") ? 1 : 0;
}

// Asking for the current state returns 1 and changes nothing. Going full-screen saves the current
// rectangle and targets the whole screen, e.g. {0, 0, 1920, 1080} with the default size; leaving
// restores the saved one. HostMutex is released before MoveWindow because the WM_SIZE it sends
// runs HostProc, whose Notify takes that same non-recursive mutex. If the presenter refuses, the
// flag is left unchanged.
LUMVARA_API int lumvara_window_set_fullscreen(LumvaraWindow window, int on) {
  Rect target;
  {
    std::lock_guard lock(HostMutex());
    auto it = Hosts().find(window);
    if (it == Hosts().end()) return 0;
    if (it->second.fullscreen == (on != 0)) return 1;
    if (on) {
      Rect current;
      if (!GetWindowRect(window, &current)) return 0;
      it->second.normal_rect = current;
      target = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    } else {
      target = it->second.normal_rect;
    }
  }
  if (!SetPresenterFullscreen(window, on != 0)) return 0;
  {
    std::lock_guard lock(HostMutex());
    auto it = Hosts().find(window);
    if (it != Hosts().end()) it->second.fullscreen = on != 0;
  }
  // The host hears the new size (WM_SIZE) like any other resize.
  return MoveWindow(window, target.left, target.top, target.width(), target.height(), true) ? 1 : 0;
}

LUMVARA_API int lumvara_window_show(LumvaraWindow window, int visible) {
  if (!IsWindow(window)) return 0;
  ShowWindow(window, visible ? SW_SHOW : SW_HIDE);
  return 1;
}

// Returns the bytes the copy needs, or 0 when the window has no framebuffer; with a null buffer or
// too small a capacity only the sizes are reported, so a caller can ask first and copy second. A
// pitch below width * 4 is raised to it: width 100, height 50, pitch 0 gives row 400 and 20000
// bytes.
LUMVARA_API long lumvara_window_read_pixels(LumvaraWindow window, void* buffer, long capacity, int pitch, int* width,
                                            int* height) {
  std::vector<uint8_t> pixels;
  int w = 0;
  int h = 0;
  if (!ReadWindowPixels(window, &pixels, &w, &h)) return 0;
  if (width) *width = w;
  if (height) *height = h;
  const long row = static_cast<long>(w) * 4;
  if (pitch < row) pitch = static_cast<int>(row);
  const long needed = static_cast<long>(pitch) * h;
  if (!buffer || capacity < needed) return needed;
  auto* out = static_cast<uint8_t*>(buffer);
  for (int y = 0; y < h; ++y) {
    std::memcpy(out + static_cast<long>(y) * pitch, pixels.data() + row * y, static_cast<size_t>(row));
  }
  return needed;
}

LUMVARA_API int lumvara_window_set_screen_size(int width, int height) {
  // The same bounds as kMaxSide.
  if (width < 1 || height < 1 || width > 16384 || height > 16384) return 0;
  SetScreenSize(width, height);
  return 1;
}

LUMVARA_API unsigned long lumvara_window_changes(LumvaraWindow window) {
  return static_cast<unsigned long>(FramebufferChanges(window));
}

LUMVARA_API double lumvara_window_frame_input_time(LumvaraWindow window) { return FrameInputMillis(window); }

LUMVARA_API int lumvara_window_send_mouse(LumvaraWindow window, int x, int y, int button, int clicks) {
  // Only the two buttons that ButtonOf produces are accepted.
  if (button != 1 && button != 3) return 0;
  return InjectMouseDown(window, {x, y}, button, clicks) ? 1 : 0;
}

LUMVARA_API int lumvara_window_send_key(LumvaraWindow window, int virtual_key) {
  if (virtual_key <= 0) return 0;
  return InjectKeyDown(window, static_cast<uint32_t>(virtual_key)) ? 1 : 0;
}

}  // extern "C"
