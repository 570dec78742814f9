#pragma once
// The framebuffer of one top-level window: its BGRX pixels, the presenter
// that shows them and what the presenter still has to apply. Internal to
// winsys; drawing goes through a WindowCanvas (window_canvas.h).
//
// The framebuffer's own mutex guards its pixels, size and marks; the fields
// marked below are guarded by the tree mutex instead (window_tree.h gives
// the lock order).

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/winsys/presenter.h"
#include "compat/winsys/window.h"

namespace lumvara::winsys {

class MessageQueue;

// Pixels of one top-level window and the presenter that shows them.
struct Framebuffer {
  std::mutex mutex;
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  int pitch = 0;
  Point screen_origin;
  std::unique_ptr<Presenter> presenter;
  bool present_anywhere = false;
  bool dirty = false;
  // The pixels changed since the presenter last showed them (a new video
  // layer alone leaves this false).
  bool pixels_changed = true;
  // A player's picture the presenter shows over the pixels, not yet
  // composed into them (presenters that show video layers only). Whoever
  // reads or draws over its part of the pixels composes it in first
  // (MaterializeVideo); then it is gone and the pixels hold the picture.
  std::shared_ptr<const VideoLayer> video;
  uint64_t changes = 0;  // drawing canvases released so far
  // Player pictures shown here so far, and their count when a reader last
  // read the pixels (PresentsVideoLayers).
  uint64_t pictures = 0;
  uint64_t read_at_picture = 0;
  bool read_ever = false;
  // When the camera frame last drawn here reached its player (CLOCK_REALTIME
  // milliseconds; 0 when none has been).
  double frame_input_millis = 0;
  // Guarded by the tree mutex: changes for the presenter that the owning
  // thread's loop applies (presenters run on that thread only).
  bool presenter_changed = false;
  Rect presenter_rect;
  std::string presenter_title;
  bool presenter_visible = true;
  bool presenter_topmost = false;
  // The top-level window's queue, woken to present (guarded by the tree mutex).
  std::weak_ptr<MessageQueue> owner;

  // Resizes, keeping the overlapping pixels; new pixels are black.
  void Resize(int new_width, int new_height);

  // Composes the video layer into the pixels, exactly as a window sink
  // without layers would have drawn it, and drops the layer. Nothing when
  // there is none. Under `mutex`.
  void MaterializeVideo();

  // A reader took the pixels (the video layer composed in). Under `mutex`.
  void MarkRead() {
    read_ever = true;
    read_at_picture = pictures;
  }
};

}  // namespace lumvara::winsys
