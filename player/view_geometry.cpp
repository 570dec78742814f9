/*
 * Computes where a picture is read from and where it lands: the margins cut a source rectangle,
 * the destination is letterboxed to the picture's proportions, and a source in mirrored
 * coordinates maps back to the unmirrored picture.
 */
#include "player/view_geometry.h"

namespace lumvara {

winsys::Rect croppedSource(int32_t width, int32_t height, const ViewMargins& margins) {
  winsys::Rect source{0, 0, width, height};
  int32_t remainingWidth = width;
  int32_t remainingHeight = height;
  // A margin that would leave nothing is skipped on its own, e.g. width 100 with left 60 and right
  // 50: left applies, leaving 40, and right is skipped, giving 60..100.
  if (margins.left > 0 && margins.left < remainingWidth) {
    source.left += margins.left;
    remainingWidth -= margins.left;
  }
  if (margins.right > 0 && margins.right < remainingWidth) {
    source.right -= margins.right;
    remainingWidth -= margins.right;
  }
  if (margins.top > 0 && margins.top < remainingHeight) {
    source.top += margins.top;
    remainingHeight -= margins.top;
  }
  if (margins.bottom > 0 && margins.bottom < remainingHeight) {
    source.bottom -= margins.bottom;
    remainingHeight -= margins.bottom;
  }
  return source;
}

winsys::Rect fitKeepingProportion(const winsys::Rect& destination, int32_t sourceWidth, int32_t sourceHeight) {
  if (sourceWidth <= 0 || sourceHeight <= 0) {
    return destination;
  }
  winsys::Rect fitted = destination;
  const int64_t w = destination.width();
  const int64_t h = destination.height();
  // Compares the aspect ratios by cross-multiplying, so no division is needed. Example: 400 x 300
  // with 16 x 9 gives shown 225 and bar 37, so the picture covers 37..263 and keeps one extra row
  // from truncation.
  if (h * sourceWidth > w * sourceHeight) {
    const int64_t shown = w * sourceHeight / sourceWidth;
    const auto bar = static_cast<int32_t>((h - shown) / 2);
    fitted.top += bar;
    fitted.bottom -= bar;
  } else {
    const int64_t shown = h * sourceWidth / sourceHeight;
    const auto bar = static_cast<int32_t>((w - shown) / 2);
    fitted.left += bar;
    fitted.right -= bar;
  }
  return fitted;
}

winsys::Rect unmirroredSource(const winsys::Rect& source, int32_t width, int32_t height, uint32_t mirror) {
  winsys::Rect camera = source;
  if ((mirror & kViewMirrorLeftRight) != 0) {
    // Each edge is reflected across the width, e.g. 10..30 in a 100-wide picture becomes 70..90.
    camera.left = width - source.right;
    camera.right = width - source.left;
  }
  if ((mirror & kViewMirrorUpDown) != 0) {
    camera.top = height - source.bottom;
    camera.bottom = height - source.top;
  }
  return camera;
}

}  // namespace lumvara
