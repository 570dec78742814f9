// The window sink: a player's composed pictures shown in a library window.
#include <memory>

#include "platform/gfx/blit.h"
#include "platform/video/video_sink.h"
#include "platform/winsys/message_loop.h"

namespace lumvara::video {

namespace {

class WindowSink final : public VideoSink {
 public:
  explicit WindowSink(LumvaraWindow window) : window_(window) {}

  // The two sizes are ignored; the window's rectangle is the target, kGone when it can't be read,
  // kHidden when the window is invisible or the rectangle is empty.
  Placement place(int32_t, int32_t, Rect* target) override {
    if (!winsys::GetWindowRect(window_, target)) return Placement::kGone;
    return winsys::IsWindowVisible(window_) && !target->empty() ? Placement::kShown : Placement::kHidden;
  }

  bool show(const ComposedPicture& picture) override {
    // A picture without a surface is refused without drawing anything.
    if (picture.surface == nullptr) return false;
    return gfx::StretchBlitToScreen(*picture.surface, picture.source, picture.destination, window_,
                                    picture.picture.stamp.inputMillis);
  }

  void repaintBackground() override { winsys::InvalidateRect(window_, nullptr, true); }

  LumvaraWindow window() const override { return window_; }

 private:
  // Fixed for the sink's lifetime; every call targets this window.
  const LumvaraWindow window_;
};

}  // namespace

std::unique_ptr<VideoSink> MakeWindowSink(LumvaraWindow window) {
  // A null window yields no sink at all.
  if (window == nullptr) return nullptr;
  return std::make_unique<WindowSink>(window);
}

}  // namespace lumvara::video
