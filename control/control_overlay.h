#pragma once
// The control's overlay: everything the control draws over its video (the
// focus frame, the on-screen texts and time stamp, the message area with
// its refusal and video-loss texts) as a transparent layer the size of the
// view, and where the video goes in the view, for a host that draws the
// camera's decoded pictures itself and the overlay over them.
//
// The layer is drawn by the code that draws the control's window (the video
// window's frame and message area, the renderer's texts), once onto black
// and once onto white; the two give each pixel's coverage and colour,
// premultiplied. The serial changes only when the layer's pixels or the
// geometry change, so a host sends the layer only then.
//
// Window thread only: the control, its windows and its player are read
// where they change.

#include <cstdint>
#include <string>
#include <vector>

#include "compat/winsys/window.h"
#include "player/view_geometry.h"

namespace lumvara::control {

class CLumvaraCtrl;

// Where the video goes in a view of viewWidth x viewHeight (the view's
// pixels, top left 0, 0).
struct OverlayGeometry {
  int32_t viewWidth = 0;
  int32_t viewHeight = 0;
  bool hasVideo = false;  // false: the overlay covers the video area, or there is no picture
  ViewLayout layout;      // destination in the view's coordinates
  friend bool operator==(const OverlayGeometry&, const OverlayGeometry&) = default;
};

class ControlOverlay {
 public:
  // Brings the overlay up to date with `ctrl` as `view` shows it (the
  // control's window, or its video window while that is full screen).
  // False when the view is gone or has no visible area.
  bool update(CLumvaraCtrl& ctrl, winsys::HWND view);

  // The layer after the last successful update: viewWidth x viewHeight
  // pixels, 4 bytes each in memory order blue, green, red, alpha, colour
  // premultiplied by alpha, rows exactly viewWidth x 4 bytes apart.
  const std::vector<uint8_t>& pixels() const { return pixels_; }
  const OverlayGeometry& geometry() const { return geometry_; }
  // 0 before the first update; then changes with the layer or the geometry.
  uint64_t serial() const { return serial_; }

 private:
  std::string key_;  // what the layer was last drawn from
  std::vector<uint8_t> pixels_;
  OverlayGeometry geometry_;
  uint64_t serial_ = 0;
};

// Combines the same drawing onto black (`onBlack`) and onto white
// (`onWhite`), both BGRX with rows `pitch` bytes apart, into premultiplied
// BGRA rows of width x 4 bytes in `out`: alpha is 255 less the largest
// difference of a colour channel, the colour is the drawing on black.
void CombineMattes(const uint8_t* onBlack, const uint8_t* onWhite, int width, int height, int pitch,
                   std::vector<uint8_t>* out);

}  // namespace lumvara::control
