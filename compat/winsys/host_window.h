#pragma once
// Top-level windows for native hosts (the public window calls): a window
// whose close, size, mouse and key messages go to the host's event handler
// instead of closing it, a run loop that ends when the user closes it, and
// full screen.

#include <lumvara/window.h>

#include "compat/winsys/window.h"

namespace lumvara::winsys {

// A visible top-level window owned by the calling thread, shown by the
// presenter of `kind` (LUMVARA_WINDOW_*). Null for an unknown kind, a side
// outside 1 ... kMaxSide, or a presenter that cannot open.
HWND CreateHostWindow(int kind, const char* title, int width, int height);
// Installs the host's handler (null removes it); false for a dead window.
bool SetHostEventHandler(HWND window, LumvaraWindowEventHandler handler, void* context);
// Pumps the calling thread's messages until the user closes `window` or it
// is destroyed (true), or until the thread's quit message (false, also for
// a dead window).
bool RunHostWindow(HWND window);
// Shows a host window full screen (covering the screen) or back at its
// earlier place; false for a window not made by CreateHostWindow.
bool SetHostFullscreen(HWND window, bool on);

}  // namespace lumvara::winsys
