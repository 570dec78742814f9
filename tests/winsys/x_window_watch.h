// Watches an X server's top-level windows being made and destroyed. Kept
// apart from the tests because Xlib's header defines names (None, Bool,
// Status) that other headers use.
#pragma once

#include <set>
#include <string>

namespace lumvara::winsys {

class XWindowWatch {
 public:
  XWindowWatch() = default;
  XWindowWatch(const XWindowWatch&) = delete;
  XWindowWatch& operator=(const XWindowWatch&) = delete;
  ~XWindowWatch();

  // Connects to `display` and starts watching its root window's children;
  // false when the server cannot be reached.
  bool Open(const std::string& display);

  // Top-level windows of width x height made since Open, and how many of
  // them were destroyed (windows of other sizes, such as the 1x1 one an
  // OpenGL library makes to probe the server, are left out).
  struct Counts {
    int created = 0;
    int destroyed = 0;
  };
  Counts Take(int width, int height);

 private:
  void* display_ = nullptr;
  std::set<unsigned long> sized_;  // windows of the size asked, made so far
  Counts counts_;
};

}  // namespace lumvara::winsys
