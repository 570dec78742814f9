#pragma once
// Where a picture is taken from and where it goes: the source rectangle cut
// by the view margins, and the destination fitted to the window with the
// picture's proportions kept.

#include <cstdint>

#include "platform/geometry/rect.h"

namespace lumvara {

// Pixels cut from each side of the picture.
struct ViewMargins {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// The picture's rectangle (0, 0, width, height) with the margins applied in
// the order left, right, top, bottom; each only when it is greater than 0 and
// less than what remains of that dimension, so at least one pixel is left.
winsys::Rect croppedSource(int32_t width, int32_t height, const ViewMargins& margins);

// The part of `destination` a picture of sourceWidth x sourceHeight fills
// when its proportions are kept: the full width with equal bars above and
// below when the picture is relatively wider than the destination, otherwise
// the full height with equal bars left and right. Integer arithmetic that
// truncates toward zero; products are taken in 64 bits so that no size
// overflows. Sizes of 0 leave the destination as it is.
winsys::Rect fitKeepingProportion(const winsys::Rect& destination, int32_t sourceWidth, int32_t sourceHeight);

// Mirror flags of a picture: 1 left-right, 2 up-down, 3 both (a half turn);
// the values of the render effects that mirror (LUMVARA_EFFECT_*).
inline constexpr uint32_t kViewMirrorLeftRight = 1;
inline constexpr uint32_t kViewMirrorUpDown = 2;

// `source`, a rectangle of a width x height picture after it was mirrored
// by `mirror`, as the rectangle of the picture before mirroring that shows
// the same pixels.
winsys::Rect unmirroredSource(const winsys::Rect& source, int32_t width, int32_t height, uint32_t mirror);

// How a renderer lays a picture out in a target, for a host that draws the
// decoded picture itself: it mirrors the camera's picture, shows
// `cameraSource` of it (before mirroring) stretched onto `destination`.
// `source` is the same part of the mirrored picture, where the on-screen
// texts are laid out.
struct ViewLayout {
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;
  uint32_t mirror = 0;
  winsys::Rect source;
  winsys::Rect cameraSource;
  winsys::Rect destination;  // in the target's coordinates
  // Where the on-screen texts are written: onto a textWidth x textHeight
  // picture, whose `textSource` is stretched onto the destination (the
  // mirrored picture and `source` for a player that writes them onto the
  // picture, the target's size and all of it for one that writes them at
  // the target's size).
  int32_t textWidth = 0;
  int32_t textHeight = 0;
  winsys::Rect textSource;
  int64_t time = 0;  // the camera's clock and zone of the last picture,
  int8_t zone = 0;   // which time-stamp texts show
  friend bool operator==(const ViewLayout&, const ViewLayout&) = default;
};

}  // namespace lumvara
