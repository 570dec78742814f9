// The render API: a player's or a control's composed picture drawn into a
// host's own buffer.
#include <lumvara/render.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "compat/winsys/window.h"
#include "control/control_overlay.h"
#include "control/hosted_control.h"
#include "compat/winsys/window_canvas.h"
#include "platform/gfx/blit.h"
#include "lib/abi/guarded.h"
#include "lib/abi/live_controls.h"
#include "lib/abi/live_player_list.h"
#include "player/host_buffer.h"
#include "player/net_stream_play.h"

namespace {

using lumvara::HostBuffer;

// How long a render waits for a player that makes pictures on demand.
constexpr std::chrono::milliseconds kDemandWait{500};

// The same check as in the player exports: the handle is cast only after isLivePlayer has found
// it.
lumvara::CNetStreamPlay* LivePlayer(LumvaraPlayer handle) {
  return lumvara::isLivePlayer(handle) != 0 ? static_cast<lumvara::CNetStreamPlay*>(handle) : nullptr;
}

// Only the two 32-bit picture layouts are accepted; the overlay has its own pair of formats.
bool ValidFormat(int format) { return format == LUMVARA_RENDER_FORMAT_BGRX || format == LUMVARA_RENDER_FORMAT_BGRA; }

void CopyInfo(const lumvara::HostRenderInfo& from, LumvaraRenderInfo* to) {
  if (to == nullptr) return;
  to->serial = from.serial;
  to->frame_input_time = from.frameInputMillis;
  to->picture_width = from.pictureWidth;
  to->picture_height = from.pictureHeight;
}

}  // namespace

// The object behind a LumvaraRenderContext handle. The C calls dispatch through its virtuals, and
// lumvara_render_context_free deletes it through the virtual destructor, so each kind of context
// undoes its own attachment.
struct LumvaraRenderContextObject {
  virtual ~LumvaraRenderContextObject() = default;
  virtual void SetUpdateCallback(LumvaraRenderUpdateCallback callback, void* context) = 0;
  virtual int Render(uint8_t* buffer, int width, int height, int pitch, bool alpha, LumvaraRenderInfo* info) = 0;
  // A player has no overlay of its own to give.
  virtual int RenderOverlay(uint8_t*, int, int, int, int, LumvaraOverlayInfo*) { return LUMVARA_RENDER_BAD_ARGUMENT; }
};

namespace {

// A player's pictures, through the host-buffer sink it presents to.
class PlayerRenderContext final : public LumvaraRenderContextObject {
 public:
  PlayerRenderContext(LumvaraPlayer player, std::shared_ptr<HostBuffer> buffer)
      : player_(player), buffer_(std::move(buffer)) {}

  // Clears the callback first so the buffer stops calling into the host, then deals with the
  // player's host slot only when the player is still live and a sink was attached.
  ~PlayerRenderContext() override {
    buffer_->setUpdateCallback(nullptr, nullptr);
    lumvara::CNetStreamPlay* player = LivePlayer(player_);
    if (player == nullptr || sink_ == nullptr) return;
    // Leaves the player, unless another context has taken the slot since.
    std::unique_ptr<lumvara::video::VideoSink> taken = player->setSink(lumvara::SinkSlot::kHost, nullptr);
    // setSink hands back what the slot held. A sink other than sink_ belongs to a later context
    // and is put straight back, while this context's own sink is destroyed along with `taken`.
    if (taken != nullptr && taken.get() != sink_) player->setSink(lumvara::SinkSlot::kHost, std::move(taken));
  }

  // Attaches the sink; false when the player is gone.
  bool Attach() {
    lumvara::CNetStreamPlay* player = LivePlayer(player_);
    if (player == nullptr) return false;
    std::unique_ptr<lumvara::video::VideoSink> sink = lumvara::MakeHostBufferSink(buffer_);
    // Only the address is kept, for the destructor's identity check; ownership moves to the player
    // on the next line.
    sink_ = sink.get();
    player->setSink(lumvara::SinkSlot::kHost, std::move(sink));  // a previous context's sink ends here
    return true;
  }

  void SetUpdateCallback(LumvaraRenderUpdateCallback callback, void* context) override {
    buffer_->setUpdateCallback(callback, context);
  }

  int Render(uint8_t* buffer, int width, int height, int pitch, bool alpha, LumvaraRenderInfo* info) override {
    // Asks the player for a fresh picture first, waiting up to 500 ms. A player gone from the list
    // is skipped, and the buffer still renders the last picture it holds.
    if (lumvara::CNetStreamPlay* player = LivePlayer(player_)) player->demandPicture(kDemandWait);
    lumvara::HostRenderInfo shown;
    const int result = buffer_->render(buffer, width, height, pitch, alpha, &shown);
    // info is left untouched when the buffer rejects the arguments.
    if (result != HostBuffer::kBadArguments) CopyInfo(shown, info);
    return result;
  }

 private:
  // The raw handle is checked against the live list again at each use, because the player may be
  // destroyed while the context lives.
  const LumvaraPlayer player_;
  const std::shared_ptr<HostBuffer> buffer_;
  const lumvara::video::VideoSink* sink_ = nullptr;  // identity only: the player owns it
};

// A control's composed picture: its window as drawn, read from the window's
// framebuffer, or its full-screen view while it has one.
class ControlRenderContext final : public LumvaraRenderContextObject {
 public:
  // The control's top-level window is looked up once, for the canvas listener to compare against.
  ControlRenderContext(LumvaraControl control, LumvaraWindow controlWindow, LumvaraWindow videoWindow)
      : control_(control),
        controlWindow_(controlWindow),
        videoWindow_(videoWindow),
        controlTop_(lumvara::winsys::GetTopLevel(controlWindow)) {}

  ~ControlRenderContext() override {
    // The listener's lambda captures this, so it must be removed before the object goes away.
    if (listener_ != 0) lumvara::winsys::RemoveCanvasListener(listener_);
  }

  void Listen() {
    listener_ = lumvara::winsys::AddCanvasListener([this](LumvaraWindow top) {
      // Canvas changes of any other top-level window are ignored.
      if (top != controlTop_ && top != videoWindow_) return;
      // Held while the callback runs, so SetUpdateCallback never swaps the callback and its
      // context halfway, and returns only after a running callback has finished.
      std::lock_guard<std::mutex> guard(callbackMutex_);
      if (callback_ != nullptr) callback_(callbackContext_);
    });
  }

  void SetUpdateCallback(LumvaraRenderUpdateCallback callback, void* context) override {
    std::lock_guard<std::mutex> guard(callbackMutex_);
    callback_ = callback;
    callbackContext_ = context;
  }

  int Render(uint8_t* buffer, int width, int height, int pitch, bool alpha, LumvaraRenderInfo* info) override {
    // The side limits are tested before pitch < width * 4, which keeps that product small. Each
    // row needs 4 bytes per pixel, so a width of 640 needs a pitch of at least 2560.
    if (buffer == nullptr || width < 1 || height < 1 || width > lumvara::gfx::Surface::kMaxSide ||
        height > lumvara::gfx::Surface::kMaxSide || pitch < width * 4) {
      return LUMVARA_RENDER_BAD_ARGUMENT;
    }
    // A player that makes pictures on demand (its stream tap's host reads
    // the coded frames) shows its newest picture first. Its lifetime is the
    // window thread's to end, so only there.
    if (LumvaraControlObject* object = lumvara::abi::LiveControl(control_);
        object != nullptr && object->OnWindowThread() && object->ctrl.GetSafeHwnd() == controlWindow_) {
      if (lumvara::CNetStreamPlay* player = object->ctrl.Player()) {
        player->demandPicture(kDemandWait);
      }
    }
    // One render at a time per context, because serial_ and the last-seen state are read and
    // changed below.
    std::lock_guard<std::mutex> guard(renderMutex_);
    lumvara::winsys::WindowArea area;
    // When the shown window cannot be read, the host gets a cleared buffer, the current serial and
    // zero sizes.
    if (!lumvara::winsys::ReadWindowArea(ShownWindow(), &area)) {
      lumvara::ClearHostPixels(buffer, width, height, pitch);
      if (info != nullptr) *info = LumvaraRenderInfo{serial_, 0, 0, 0};
      return LUMVARA_RENDER_NO_PICTURE;
    }
    // The serial counts picture changes: with the same top level, renders that read change counts
    // 7, 7 and 8 give serials 1, 1 and 2.
    if (area.top_level != lastTop_ || area.changes != lastChanges_) {
      ++serial_;
      lastTop_ = area.top_level;
      lastChanges_ = area.changes;
    }
    // A failed scale leaves a cleared buffer rather than partial pixels, yet the call still
    // reports success with the area's sizes.
    if (!Draw(area, buffer, width, height, pitch)) {
      lumvara::ClearHostPixels(buffer, width, height, pitch);
    }
    // BGRA output has its alpha made opaque; BGRX leaves the fourth byte as it was drawn.
    if (alpha) lumvara::MakeHostPixelsOpaque(buffer, width, height, pitch);
    if (info != nullptr) *info = LumvaraRenderInfo{serial_, area.frame_input_millis, area.width, area.height};
    return LUMVARA_RENDER_OK;
  }

  int RenderOverlay(uint8_t* buffer, int width, int height, int pitch, int format, LumvaraOverlayInfo* info) override {
    // Zeroed first, so that every early return leaves info defined.
    if (info != nullptr) *info = LumvaraOverlayInfo{};
    LumvaraControlObject* object = lumvara::abi::LiveControl(control_);
    // A call from another thread is refused outright, since overlay_ and the control belong to the
    // window thread; a missing control falls through to NO_PICTURE instead.
    if (object != nullptr && !object->OnWindowThread()) return LUMVARA_RENDER_BAD_ARGUMENT;
    // A control made later at the same address is another control: its
    // window is not this context's.
    if (object != nullptr && object->ctrl.GetSafeHwnd() != controlWindow_) object = nullptr;
    if (object == nullptr || !overlay_.update(object->ctrl, ShownWindow())) return LUMVARA_RENDER_NO_PICTURE;
    const lumvara::control::OverlayGeometry& geometry = overlay_.geometry();
    if (info != nullptr) {
      info->serial = overlay_.serial();
      CopyGeometry(geometry, &info->geometry);
    }
    // A null buffer asks only for the info, for example to learn the view size before allocating.
    if (buffer == nullptr) return LUMVARA_RENDER_OK;
    // The buffer must match the overlay's view size exactly, because no scaling happens here.
    if (width != geometry.viewWidth || height != geometry.viewHeight || pitch < width * 4) {
      return LUMVARA_RENDER_BAD_ARGUMENT;
    }
    const std::vector<uint8_t>& pixels = overlay_.pixels();
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
      uint8_t* out = buffer + static_cast<size_t>(y) * pitch;
      // Overlay rows are packed at width * 4 bytes; a wider host pitch leaves its padding bytes as
      // they were.
      std::memcpy(out, pixels.data() + row * y, row);
      if (format == LUMVARA_RENDER_FORMAT_RGBA) Unpremultiply(out, width);
    }
    return LUMVARA_RENDER_OK;
  }

 private:
  // Everything except the view size stays zero when there is no video, because of the reset on the
  // first line.
  static void CopyGeometry(const lumvara::control::OverlayGeometry& from, LumvaraViewGeometry* to) {
    *to = LumvaraViewGeometry{};
    to->view_width = from.viewWidth;
    to->view_height = from.viewHeight;
    if (!from.hasVideo) return;
    const lumvara::ViewLayout& l = from.layout;
    to->has_video = 1;
    to->picture_width = l.pictureWidth;
    to->picture_height = l.pictureHeight;
    to->mirror = static_cast<int>(l.mirror);
    to->source_x = l.cameraSource.left;
    to->source_y = l.cameraSource.top;
    to->source_width = l.cameraSource.width();
    to->source_height = l.cameraSource.height();
    to->destination_x = l.destination.left;
    to->destination_y = l.destination.top;
    to->destination_width = l.destination.width();
    to->destination_height = l.destination.height();
  }

  // Premultiplied blue, green, red, alpha to straight red, green, blue,
  // alpha, in place.
  static void Unpremultiply(uint8_t* pixels, int width) {
    for (int x = 0; x < width; ++x, pixels += 4) {
      const int alpha = pixels[3];
      const uint8_t blue = pixels[0];
      const uint8_t red = pixels[2];
      auto straight = [alpha](int c) {
        // Rounded division back to straight colour, clamped at 255: a premultiplied 64 at alpha
        // 128 becomes (64*255+64)/128 = 128, and alpha 0 gives 0.
        return static_cast<uint8_t>(alpha == 0 ? 0 : std::min(255, (c * 255 + alpha / 2) / alpha));
      };
      // Blue and red were saved beforehand because each is written into the other's slot.
      pixels[0] = straight(red);
      pixels[1] = straight(pixels[1]);
      pixels[2] = straight(blue);
    }
  }

  // The full-screen view is a top-level window of its own; otherwise the
  // control's window shows everything.
  LumvaraWindow ShownWindow() const {
    // The video window counts as the full-screen view only while it still exists and has no
    // parent.
    if (videoWindow_ != nullptr && lumvara::winsys::IsWindow(videoWindow_) &&
        lumvara::winsys::GetParent(videoWindow_) == nullptr) {
      return videoWindow_;
    }
    return controlWindow_;
  }

  static bool Draw(const lumvara::winsys::WindowArea& area, uint8_t* buffer, int width, int height, int pitch) {
    // area.pixels is packed at area.width * 4 bytes per row.
    const size_t row = static_cast<size_t>(area.width) * 4;
    // Same size: rows are copied straight into the host pitch, with no scaling.
    if (area.width == width && area.height == height) {
      for (int y = 0; y < height; ++y) {
        std::memcpy(buffer + static_cast<size_t>(y) * pitch, area.pixels.data() + row * y, row);
      }
      return true;
    }
    // Otherwise the area is copied into a temporary surface, whose pitch may differ, and stretched
    // to the host's size; a surface that cannot be made returns false, and the caller then clears
    // the buffer.
    std::unique_ptr<lumvara::gfx::Surface> picture = lumvara::gfx::Surface::Create(area.width, area.height);
    if (picture == nullptr) return false;
    int surfacePitch = 0;
    uint8_t* pixels = picture->Lock(&surfacePitch);
    for (int y = 0; y < area.height; ++y) {
      std::memcpy(pixels + static_cast<size_t>(y) * surfacePitch, area.pixels.data() + row * y, row);
    }
    picture->Unlock();
    return lumvara::gfx::StretchBlitToPixels(*picture, lumvara::gfx::Rect{0, 0, area.width, area.height}, buffer, width,
                                             height, pitch, lumvara::gfx::Rect{0, 0, width, height});
  }

  const LumvaraControl control_;
  const LumvaraWindow controlWindow_;
  const LumvaraWindow videoWindow_;
  lumvara::control::ControlOverlay overlay_;  // window thread only
  const LumvaraWindow controlTop_;
  // 0 means no listener was added, which the destructor checks.
  uint64_t listener_ = 0;

  std::mutex callbackMutex_;  // held while the callback runs
  LumvaraRenderUpdateCallback callback_ = nullptr;
  void* callbackContext_ = nullptr;

  std::mutex renderMutex_;
  // Starts null, so the first window that can be read counts as a change and moves serial_ to 1.
  LumvaraWindow lastTop_ = nullptr;
  uint64_t lastChanges_ = 0;
  unsigned long long serial_ = 0;
};

}  // namespace

LUMVARA_API LumvaraRenderContext lumvara_render_context_create_for_player(LumvaraPlayer player) {
  return lumvara::abi::Guarded<LumvaraRenderContext>(nullptr, [&]() -> LumvaraRenderContext {
    // The player is checked here and again in Attach; when Attach fails, the unique_ptr frees the
    // new context.
    if (LivePlayer(player) == nullptr) return nullptr;
    auto context = std::make_unique<PlayerRenderContext>(player, std::make_shared<HostBuffer>());
    if (!context->Attach()) return nullptr;
    return context.release();
  });
}

LUMVARA_API LumvaraRenderContext lumvara_render_context_create_for_control(LumvaraControl control) {
  return lumvara::abi::Guarded<LumvaraRenderContext>(nullptr, [&]() -> LumvaraRenderContext {
    // Both fail for a control that does not exist or a call from another
    // thread than its window thread.
    LumvaraWindow window = lumvara_control_window(control);
    LumvaraWindow video = lumvara_control_video_window(control);
    // Both windows are fixed for the context's lifetime, so a window the control makes later is
    // not followed.
    if (window == nullptr || video == nullptr) return nullptr;
    auto context = std::make_unique<ControlRenderContext>(control, window, video);
    // Listening starts only after construction is complete, because the listener captures the
    // object's address.
    context->Listen();
    return context.release();
  });
}

LUMVARA_API int lumvara_render_context_set_update_callback(LumvaraRenderContext context,
                                                           LumvaraRenderUpdateCallback callback,
                                                           void* callback_context) {
  // Null is refused; any other value must be a context this API returned and has not yet freed.
  if (context == nullptr) return 0;
  return lumvara::abi::Guarded(0, [&] {
    context->SetUpdateCallback(callback, callback_context);
    return 1;
  });
}

LUMVARA_API int lumvara_render_context_render(LumvaraRenderContext context, void* buffer, int width, int height,
                                              int pitch, int format, LumvaraRenderInfo* info) {
  // The format is checked here, so Render only receives an alpha flag: true for BGRA, false for
  // BGRX.
  if (context == nullptr || !ValidFormat(format)) return LUMVARA_RENDER_BAD_ARGUMENT;
  return lumvara::abi::Guarded(static_cast<int>(LUMVARA_RENDER_BAD_ARGUMENT), [&] {
    return context->Render(static_cast<uint8_t*>(buffer), width, height, pitch, format == LUMVARA_RENDER_FORMAT_BGRA,
                           info);
  });
}

LUMVARA_API int lumvara_render_context_render_overlay(LumvaraRenderContext context, void* buffer, int width, int height,
                                                      int pitch, int format, LumvaraOverlayInfo* info) {
  // info is zeroed before any check, so even a rejected call leaves it defined.
  if (info != nullptr) *info = LumvaraOverlayInfo{};
  // The overlay takes only premultiplied BGRA or straight RGBA, a different pair from the picture
  // formats.
  if (context == nullptr ||
      (format != LUMVARA_RENDER_FORMAT_BGRA_PREMULTIPLIED && format != LUMVARA_RENDER_FORMAT_RGBA)) {
    return LUMVARA_RENDER_BAD_ARGUMENT;
  }
  return lumvara::abi::Guarded(static_cast<int>(LUMVARA_RENDER_BAD_ARGUMENT), [&] {
    return context->RenderOverlay(static_cast<uint8_t*>(buffer), width, height, pitch, format, info);
  });
}

LUMVARA_API void lumvara_render_context_free(LumvaraRenderContext context) {
  // Deleting null does nothing; the virtual destructor either detaches the sink from the player or
  // removes the canvas listener.
  lumvara::abi::GuardedVoid([&] { delete context; });
}
