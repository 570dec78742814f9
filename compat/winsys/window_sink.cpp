/*
 * Adapts a library window to the video layer's sink interface. `place` reports the window's screen
 * rectangle and whether it can be seen, and `show` puts each composed picture into the window's
 * top-level framebuffer. A picture with planes becomes a video layer that the presenter composes
 * itself. A picture with a surface is stretch-blitted into the pixels under a WindowCanvas,
 * clipped to the canvas's visible rectangles. On both paths the frame-input mark and the picture
 * count are set under the same canvas lock as the pixels or the layer, and InstallWindowSinks
 * registers MakeWindowSink with the video layer once per process.
 */
#include "compat/winsys/window_sink.h"

#include <mutex>

#include "compat/winsys/message_loop.h"
#include "compat/winsys/presenter.h"
#include "compat/winsys/window_canvas.h"
#include "platform/gfx/blit.h"

namespace lumvara::winsys {

namespace {

class WindowSink final : public video::VideoSink {
 public:
  explicit WindowSink(HWND window) : window_(window) {}

  // The picture size arguments are ignored; a failing GetWindowRect gives kGone, a window that is
  // not visible or has an empty rectangle gives kHidden, and anything else gives kShown.
  video::Placement place(int32_t, int32_t, video::Rect* target) override {
    if (!GetWindowRect(window_, target)) return video::Placement::kGone;
    return IsWindowVisible(window_) && !target->empty() ? video::Placement::kShown : video::Placement::kHidden;
  }

  // Pictures go as planes to a window whose presenter converts and scales
  // them itself (the SDL window): no conversion on this side.
  bool showsPlanes() const override { return PresentsVideoLayers(window_); }

  bool show(const video::ComposedPicture& picture) override {
    // Every check on the surface picture runs before a canvas is made, so a rejected picture takes
    // no framebuffer lock.
    if (picture.planes != nullptr) return showPlanes(picture);
    if (picture.surface == nullptr || !gfx::ValidBlitSource(*picture.surface, picture.source) ||
        picture.destination.empty()) {
      return false;
    }
    // A dead handle gives an invalid canvas and show returns false; a hidden window gives an empty
    // visible list, so the blit changes nothing.
    WindowCanvas canvas(window_);
    if (!canvas) return false;
    // The mark and the pixels change together, under the canvas's lock.
    canvas.MarkFrameInput(picture.picture.stamp.inputMillis);
    canvas.MarkPicture();
    gfx::PixelTarget target;
    target.pixels = canvas.pixels();
    target.width = canvas.width();
    target.height = canvas.height();
    target.pitch = canvas.pitch();
    // The destination is in screen coordinates: screen (0, 0) lies at minus
    // the framebuffer's screen position.
    target.origin = {-canvas.screen_origin().x, -canvas.screen_origin().y};
    // For a framebuffer at screen (100, 50) the origin becomes (-100, -50), so a destination
    // starting at screen (100, 50) lands on framebuffer pixel (0, 0).
    target.clip = canvas.visible();
    return gfx::StretchBlitToTarget(*picture.surface, picture.source, target, picture.destination);
  }

  void repaintBackground() override { InvalidateRect(window_, nullptr, true); }

  LumvaraWindow window() const override { return window_; }

 private:
  bool showPlanes(const video::ComposedPicture& picture) {
    const video::Picture& planes = picture.planes->planes;
    const Rect whole{0, 0, planes.width, planes.height};
    // The source must lie wholly inside the planes: on a 1920x1080 picture a source of (0, 0,
    // 1920, 1080) passes, but one reaching x = 1921 intersects to something smaller and is
    // rejected.
    if (!planes || picture.source.empty() || Intersect(picture.source, whole) != picture.source ||
        picture.destination.empty()) {
      return false;
    }
    // This canvas only replaces the video layer; the layer takes the canvas's visible rectangles
    // as its clip, so the presenter shows the picture only where the window may draw.
    WindowCanvas canvas(window_, WindowCanvas::kForVideoLayer);
    if (!canvas) return false;
    canvas.MarkFrameInput(picture.picture.stamp.inputMillis);
    canvas.MarkPicture();
    auto layer = std::make_shared<VideoLayer>();
    layer->picture = picture.planes;
    layer->source = picture.source;
    // Screen coordinates to the framebuffer's.
    layer->destination = picture.destination.offset(-canvas.screen_origin().x, -canvas.screen_origin().y);
    layer->clip = canvas.visible();
    canvas.SetVideoLayer(std::move(layer));
    return true;
  }

  const HWND window_;
};

}  // namespace

std::unique_ptr<video::VideoSink> MakeWindowSink(HWND window) {
  // Only a null handle is refused; a dead but non-null handle still gets a sink, whose place then
  // reports kGone.
  if (window == nullptr) return nullptr;
  return std::make_unique<WindowSink>(window);
}

void InstallWindowSinks() {
  // call_once makes repeated or concurrent calls install the maker exactly once.
  static std::once_flag once;
  std::call_once(once, [] { video::InstallWindowSinkMaker(&MakeWindowSink); });
}

}  // namespace lumvara::winsys
