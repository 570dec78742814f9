// The render API: a player's or a control's composed picture drawn into a
// host's own buffer.
#include <lumvara/render.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "compat/winsys/window.h"
#include "compat/winsys/window_canvas.h"
#include "platform/gfx/blit.h"
#include "lib/abi/guarded.h"
#include "player/host_buffer.h"
#include "player/live_player_list.h"
#include "player/net_stream_play.h"

namespace {

using lumvara::HostBuffer;

lumvara::CNetStreamPlay* LivePlayer(LumvaraPlayer handle) {
  return lumvara::isLivePlayer(handle) != 0 ? static_cast<lumvara::CNetStreamPlay*>(handle) : nullptr;
}

bool ValidFormat(int format) { return format == LUMVARA_RENDER_FORMAT_BGRX || format == LUMVARA_RENDER_FORMAT_BGRA; }

void CopyInfo(const lumvara::HostRenderInfo& from, LumvaraRenderInfo* to) {
  if (to == nullptr) return;
  to->serial = from.serial;
  to->frame_input_time = from.frameInputMillis;
  to->picture_width = from.pictureWidth;
  to->picture_height = from.pictureHeight;
}

}  // namespace

struct LumvaraRenderContextObject {
  virtual ~LumvaraRenderContextObject() = default;
  virtual void SetUpdateCallback(LumvaraRenderUpdateCallback callback, void* context) = 0;
  virtual int Render(uint8_t* buffer, int width, int height, int pitch, bool alpha, LumvaraRenderInfo* info) = 0;
};

namespace {

// A player's pictures, through the host-buffer sink it presents to.
class PlayerRenderContext final : public LumvaraRenderContextObject {
 public:
  PlayerRenderContext(LumvaraPlayer player, std::shared_ptr<HostBuffer> buffer)
      : player_(player), buffer_(std::move(buffer)) {}

  ~PlayerRenderContext() override {
    buffer_->setUpdateCallback(nullptr, nullptr);
    lumvara::CNetStreamPlay* player = LivePlayer(player_);
    if (player == nullptr || sink_ == nullptr) return;
    // Leaves the player, unless another context has taken the slot since.
    std::unique_ptr<lumvara::video::VideoSink> taken = player->setSink(lumvara::SinkSlot::kHost, nullptr);
    if (taken != nullptr && taken.get() != sink_) player->setSink(lumvara::SinkSlot::kHost, std::move(taken));
  }

  // Attaches the sink; false when the player is gone.
  bool Attach() {
    lumvara::CNetStreamPlay* player = LivePlayer(player_);
    if (player == nullptr) return false;
    std::unique_ptr<lumvara::video::VideoSink> sink = lumvara::MakeHostBufferSink(buffer_);
    sink_ = sink.get();
    player->setSink(lumvara::SinkSlot::kHost, std::move(sink));  // a previous context's sink ends here
    return true;
  }

  void SetUpdateCallback(LumvaraRenderUpdateCallback callback, void* context) override {
    buffer_->setUpdateCallback(callback, context);
  }

  int Render(uint8_t* buffer, int width, int height, int pitch, bool alpha, LumvaraRenderInfo* info) override {
    lumvara::HostRenderInfo shown;
    const int result = buffer_->render(buffer, width, height, pitch, alpha, &shown);
    if (result != HostBuffer::kBadArguments) CopyInfo(shown, info);
    return result;
  }

 private:
  const LumvaraPlayer player_;
  const std::shared_ptr<HostBuffer> buffer_;
  const lumvara::video::VideoSink* sink_ = nullptr;  // identity only: the player owns it
};

// A control's composed picture: its window as drawn, read from the window's
// framebuffer, or its full-screen view while it has one.
class ControlRenderContext final : public LumvaraRenderContextObject {
 public:
  ControlRenderContext(LumvaraWindow controlWindow, LumvaraWindow videoWindow)
      : controlWindow_(controlWindow),
        videoWindow_(videoWindow),
        controlTop_(lumvara::winsys::GetTopLevel(controlWindow)) {}

  ~ControlRenderContext() override {
    if (listener_ != 0) lumvara::winsys::RemoveCanvasListener(listener_);
  }

  void Listen() {
    listener_ = lumvara::winsys::AddCanvasListener([this](LumvaraWindow top) {
      if (top != controlTop_ && top != videoWindow_) return;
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
    if (buffer == nullptr || width < 1 || height < 1 || width > lumvara::gfx::Surface::kMaxSide ||
        height > lumvara::gfx::Surface::kMaxSide || pitch < width * 4) {
      return LUMVARA_RENDER_BAD_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(renderMutex_);
    lumvara::winsys::WindowArea area;
    if (!lumvara::winsys::ReadWindowArea(ShownWindow(), &area)) {
      lumvara::ClearHostPixels(buffer, width, height, pitch);
      if (info != nullptr) *info = LumvaraRenderInfo{serial_, 0, 0, 0};
      return LUMVARA_RENDER_NO_PICTURE;
    }
    if (area.top_level != lastTop_ || area.changes != lastChanges_) {
      ++serial_;
      lastTop_ = area.top_level;
      lastChanges_ = area.changes;
    }
    if (!Draw(area, buffer, width, height, pitch)) {
      lumvara::ClearHostPixels(buffer, width, height, pitch);
    }
    if (alpha) lumvara::MakeHostPixelsOpaque(buffer, width, height, pitch);
    if (info != nullptr) *info = LumvaraRenderInfo{serial_, area.frame_input_millis, area.width, area.height};
    return LUMVARA_RENDER_OK;
  }

 private:
  // The full-screen view is a top-level window of its own; otherwise the
  // control's window shows everything.
  LumvaraWindow ShownWindow() const {
    if (videoWindow_ != nullptr && lumvara::winsys::IsWindow(videoWindow_) &&
        lumvara::winsys::GetParent(videoWindow_) == nullptr) {
      return videoWindow_;
    }
    return controlWindow_;
  }

  static bool Draw(const lumvara::winsys::WindowArea& area, uint8_t* buffer, int width, int height, int pitch) {
    const size_t row = static_cast<size_t>(area.width) * 4;
    if (area.width == width && area.height == height) {
      for (int y = 0; y < height; ++y) {
        std::memcpy(buffer + static_cast<size_t>(y) * pitch, area.pixels.data() + row * y, row);
      }
      return true;
    }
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

  const LumvaraWindow controlWindow_;
  const LumvaraWindow videoWindow_;
  const LumvaraWindow controlTop_;
  uint64_t listener_ = 0;

  std::mutex callbackMutex_;  // held while the callback runs
  LumvaraRenderUpdateCallback callback_ = nullptr;
  void* callbackContext_ = nullptr;

  std::mutex renderMutex_;
  LumvaraWindow lastTop_ = nullptr;
  uint64_t lastChanges_ = 0;
  unsigned long long serial_ = 0;
};

}  // namespace

LUMVARA_API LumvaraRenderContext lumvara_render_context_create_for_player(LumvaraPlayer player) {
  return lumvara::abi::Guarded<LumvaraRenderContext>(nullptr, [&]() -> LumvaraRenderContext {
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
    if (window == nullptr || video == nullptr) return nullptr;
    auto context = std::make_unique<ControlRenderContext>(window, video);
    context->Listen();
    return context.release();
  });
}

LUMVARA_API int lumvara_render_context_set_update_callback(LumvaraRenderContext context,
                                                           LumvaraRenderUpdateCallback callback,
                                                           void* callback_context) {
  if (context == nullptr) return 0;
  return lumvara::abi::Guarded(0, [&] {
    context->SetUpdateCallback(callback, callback_context);
    return 1;
  });
}

LUMVARA_API int lumvara_render_context_render(LumvaraRenderContext context, void* buffer, int width, int height,
                                              int pitch, int format, LumvaraRenderInfo* info) {
  if (context == nullptr || !ValidFormat(format)) return LUMVARA_RENDER_BAD_ARGUMENT;
  return lumvara::abi::Guarded(static_cast<int>(LUMVARA_RENDER_BAD_ARGUMENT), [&] {
    return context->Render(static_cast<uint8_t*>(buffer), width, height, pitch, format == LUMVARA_RENDER_FORMAT_BGRA,
                           info);
  });
}

LUMVARA_API void lumvara_render_context_free(LumvaraRenderContext context) {
  lumvara::abi::GuardedVoid([&] { delete context; });
}
