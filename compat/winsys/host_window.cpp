// Top-level windows for native hosts: their event handlers, closing, run
// loop and full screen.
#include "compat/winsys/host_window.h"

#include <map>
#include <mutex>

#include "compat/winsys/message_loop.h"
#include "compat/winsys/presenter.h"
#include "compat/winsys/video_backends.h"

namespace lumvara::winsys {

namespace {

// How long RunHostWindow waits per round before it looks at its window.
constexpr int kRunSliceMs = 100;

// Host-side state of one window, kept in `Hosts()` under `HostMutex()`. `closed` is set by
// `Notify` and consumed by `RunHostWindow`.
struct HostWindow {
  LumvaraWindowEventHandler handler = nullptr;
  void* context = nullptr;
  bool closed = false;
  bool fullscreen = false;
  Rect normal_rect;  // where a full-screen window goes back to
};

std::mutex& HostMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<HWND, HostWindow>& Hosts() {
  // Allocated once and never deleted, so the map is never destroyed at exit.
  static auto* hosts = new std::map<HWND, HostWindow>;
  return *hosts;
}

// Copies the handler and context under the lock and calls the handler after releasing it. This
// lets the handler call `SetHostEventHandler` or `SetHostFullscreen` without blocking on the same
// non-recursive mutex. Windows without a record are ignored.
void Notify(HWND window, int event, long a, long b) {
  LumvaraWindowEventHandler handler = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(HostMutex());
    auto it = Hosts().find(window);
    if (it == Hosts().end()) return;
    // Marked even when no handler is installed, so `RunHostWindow` still returns when the user
    // closes the window.
    if (event == LUMVARA_WINDOW_EVENT_CLOSE) it->second.closed = true;
    handler = it->second.handler;
    context = it->second.context;
  }
  if (handler) handler(window, event, a, b, context);
}

// Any message other than the left ones counts as button 3. For `WM_RBUTTONDBLCLK` the event's
// second argument is 3 | 2 << 8 = 0x203.
int ButtonOf(UINT message) { return message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK ? 1 : 3; }

int ClicksOf(UINT message) { return message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK ? 2 : 1; }

LRESULT HostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // The host decides; the window stays until lumvara_window_destroy.
      Notify(window, LUMVARA_WINDOW_EVENT_CLOSE, 0, 0);
      return 0;
    case WM_SIZE:
      // The low and high 16 bits of lParam are passed as the new width and height.
      Notify(window, LUMVARA_WINDOW_EVENT_SIZE, PointParamX(lParam) & 0xFFFF, (lParam >> 16) & 0xFFFF);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      Notify(window, LUMVARA_WINDOW_EVENT_MOUSE, static_cast<long>(lParam & 0xFFFFFFFF),
             ButtonOf(message) | ClicksOf(message) << 8);
      return 0;
    case WM_KEYDOWN:
      Notify(window, LUMVARA_WINDOW_EVENT_KEY, static_cast<long>(wParam), 0);
      return 0;
    // After the record is erased, `Notify` and `SetHostFullscreen` find nothing, and
    // `RunHostWindow` ends through its `IsWindow` check.
    case WM_DESTROY: {
      std::lock_guard lock(HostMutex());
      Hosts().erase(window);
      return 0;
    }
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

bool ValidSize(int width, int height) { return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide; }

}  // namespace

HWND CreateHostWindow(int kind, const char* title, int width, int height) {
  if (!ValidSize(width, height)) return nullptr;
  WindowDesc desc;
  desc.style = WS_VISIBLE | WS_CLIPCHILDREN;
  desc.rect = {0, 0, width, height};
  desc.text = title ? title : "";
  desc.proc = HostProc;
  std::unique_ptr<Presenter> presenter;
  if (kind == LUMVARA_WINDOW_HEADLESS) {
    presenter = CreateHeadlessPresenter();
  } else if (kind == LUMVARA_WINDOW_SDL) {
    presenter = CreateSdlPresenter();
  } else if (kind == LUMVARA_WINDOW_DEFAULT) {
    presenter = OpenDefaultPresenter(desc.rect, desc.text, desc.style);
  }
  if (!presenter) return nullptr;
  HWND window = CreateWindow(desc, std::move(presenter));
  if (!window) return nullptr;
  // The map insertion may throw; the window is destroyed and the exception rethrown.
  try {
    std::lock_guard lock(HostMutex());
    Hosts()[window] = HostWindow{};
  } catch (...) {
    DestroyWindow(window);  // no window is left behind that its caller never got
    throw;
  }
  return window;
}

bool SetHostEventHandler(HWND window, LumvaraWindowEventHandler handler, void* context) {
  if (!IsWindow(window)) return false;
  std::lock_guard lock(HostMutex());
  // `operator[]` creates a record for any live window, including one not made by
  // `CreateHostWindow`.
  HostWindow& host = Hosts()[window];
  host.handler = handler;
  host.context = context;
  return true;
}

// The closed flag is checked before each pump and cleared when seen, so a later call waits for a
// new close. Pumping in slices of `kRunSliceMs` brings the loop back to this check after
// dispatching.
bool RunHostWindow(HWND window) {
  if (!IsWindow(window)) return false;
  for (;;) {
    {
      std::lock_guard lock(HostMutex());
      auto it = Hosts().find(window);
      // The flag is set by `HostProc` while `PumpMessages` dispatches on this thread.
      if (it != Hosts().end() && it->second.closed) {
        it->second.closed = false;
        return true;
      }
    }
    if (!IsWindow(window)) return true;
    if (!PumpMessages(kRunSliceMs)) return false;
  }
}

// The target rectangle is chosen under the lock, but the presenter call and `MoveWindow` run
// outside it. `MoveWindow` leads to `WM_SIZE`, whose `Notify` takes the same mutex.
bool SetHostFullscreen(HWND window, bool on) {
  Rect target;
  {
    std::lock_guard lock(HostMutex());
    auto it = Hosts().find(window);
    if (it == Hosts().end()) return false;
    // Already in the requested mode: true, without moving the window.
    if (it->second.fullscreen == on) return true;
    if (on) {
      Rect current;
      if (!GetWindowRect(window, &current)) return false;
      it->second.normal_rect = current;
      target = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    } else {
      target = it->second.normal_rect;
    }
  }
  if (!SetPresenterFullscreen(window, on)) return false;
  {
    // Looked up again because the window may have been destroyed while unlocked. The flag changes
    // only after the presenter accepted the switch.
    std::lock_guard lock(HostMutex());
    auto it = Hosts().find(window);
    if (it != Hosts().end()) it->second.fullscreen = on;
  }
  // The host hears the new size (WM_SIZE) like any other resize.
  return MoveWindow(window, target.left, target.top, target.width(), target.height(), true);
}

}  // namespace lumvara::winsys
