#pragma once
// A host's buffer as a sink: keeps the newest composed picture a player
// presented, tells the host that a new one is ready, and renders it into the
// host's own memory at whatever size and pitch the host draws with. This is
// what the render API (lumvara/render.h) gives a host with a toolkit of its
// own.
//
// Threads: the sink side (place, show) runs on the player's presenting
// thread under its picture lock; render() and setUpdateCallback() on any
// thread. The update callback runs on the presenting thread; it only learns
// that a picture is ready and must not call into the library.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/gfx/surface.h"
#include "platform/video/video_sink.h"

namespace lumvara {

// What render() tells about the picture it drew.
struct HostRenderInfo {
  uint64_t serial = 0;          // increases with each new picture; 0 before the first
  double frameInputMillis = 0;  // when the shown picture's frame reached the player
  int32_t pictureWidth = 0;     // the composed picture's size before scaling
  int32_t pictureHeight = 0;
};

class HostBuffer {
 public:
  using UpdateCallback = void (*)(void* context);

  // Results of render().
  static constexpr int kRendered = 1;
  static constexpr int kNoPicture = 0;  // the buffer was cleared to black
  static constexpr int kBadArguments = -1;

  // Replaces the callback (null removes it). When this returns, the
  // previous callback is not running and is never called again.
  void setUpdateCallback(UpdateCallback callback, void* context);

  // Draws the newest picture into `buffer` (width x height pixels of 4
  // bytes: blue, green, red, then unused, or alpha 255 when `alpha`),
  // `pitch` bytes per row: stretched over the part of the buffer the player
  // laid it out for (the whole buffer, or less with its proportions kept),
  // black around it. kBadArguments for a null buffer, a side not in 1 ...
  // 16384 or a pitch under width x 4.
  int render(uint8_t* buffer, int width, int height, int pitch, bool alpha, HostRenderInfo* info);

  // --- the sink side, under the player's picture lock ---
  video::Placement place(int32_t pictureWidth, int32_t pictureHeight, gfx::Rect* target);
  bool show(const video::ComposedPicture& picture);

 private:
  std::mutex mutex_;  // guards the picture and its layout
  std::unique_ptr<gfx::Surface> picture_;
  gfx::Rect destination_;  // in a target of targetWidth_ x targetHeight_
  int32_t targetWidth_ = 0;
  int32_t targetHeight_ = 0;
  int32_t renderedWidth_ = 0;  // the size the host last rendered at
  int32_t renderedHeight_ = 0;
  uint64_t serial_ = 0;
  double frameInputMillis_ = 0;

  std::mutex callbackMutex_;  // held while the callback runs
  UpdateCallback callback_ = nullptr;
  void* callbackContext_ = nullptr;
};

// A sink that presents to `buffer`; the player owns the sink, the buffer is
// shared with whoever renders from it.
std::unique_ptr<video::VideoSink> MakeHostBufferSink(std::shared_ptr<HostBuffer> buffer);

// Fills a width x height buffer of 4-byte pixels with opaque black.
void ClearHostPixels(uint8_t* buffer, int width, int height, int pitch);

// Sets byte 3 of every pixel to 255.
void MakeHostPixelsOpaque(uint8_t* buffer, int width, int height, int pitch);

}  // namespace lumvara
