/*
 * Counts an X server's top-level windows of one size as they are made and destroyed. Open connects
 * and asks for root-window substructure events, and Take drains those queued events. Take
 * remembers each new window of the asked size, so a later destroy is counted only for those. The
 * totals are members, so they keep adding up across calls.
 */
#include "x_window_watch.h"

#include <X11/Xlib.h>

namespace lumvara::winsys {

XWindowWatch::~XWindowWatch() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool XWindowWatch::Open(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);
  display_ = x;
  return true;
}

XWindowWatch::Counts XWindowWatch::Take(int width, int height) {
  auto* x = static_cast<Display*>(display_);
  if (!x) return counts_;
  // A round trip first: everything the server did before it has arrived.
  XSync(x, False);
  while (XPending(x) > 0) {
    XEvent event;
    XNextEvent(x, &event);
    if (event.type == CreateNotify && event.xcreatewindow.width == width && event.xcreatewindow.height == height) {
      sized_.insert(event.xcreatewindow.window);
      ++counts_.created;
    }
    if (event.type == DestroyNotify && sized_.count(event.xdestroywindow.window) > 0) ++counts_.destroyed;
  }
  return counts_;
}

}  // namespace lumvara::winsys
