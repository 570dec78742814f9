#pragma once
// Drawing access to a window's pixels, for the drawing layer (gfx): the
// window canvas, reading a top-level window's pixels back, and the mark of
// the camera frame they show.
//
// A top-level window's framebuffer is 32-bit BGRX: bytes 0, 1, 2 of a pixel
// are blue, green, red; byte 3 is unused. Rows are `pitch` bytes apart.
// A WindowCanvas locks the framebuffer of the window's top-level window for
// as long as it lives and tells where the window lies in it. Drawing must
// stay inside the `visible` rectangles (inside `clip`, less the children of
// a window with WS_CLIPCHILDREN). When the canvas is released the framebuffer counts as
// changed and its presenter shows it (at once for the headless presenter, on
// the window's thread for SDL).
//
// Hold a canvas briefly (one drawing operation) and take no other window
// call's lock while holding it: never call into the window tree or take a
// second canvas of the same top-level window in the meantime.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/winsys/window.h"

namespace lumvara::winsys {

struct Framebuffer;
struct VideoLayer;

class WindowCanvas {
 public:
  // Locks the framebuffer holding `window`. The canvas is invalid (false)
  // for a dead handle. A hidden window gives a valid canvas with an empty
  // clip, so drawing to it changes nothing. A video layer over the
  // framebuffer (presenter.h) that `clip` meets is composed into the pixels
  // first, so the canvas reads and draws the pixels that are shown.
  explicit WindowCanvas(HWND window);
  // A canvas that only sets the video layer (SetVideoLayer) and leaves the
  // current one as it is.
  enum ForVideoLayer { kForVideoLayer };
  WindowCanvas(HWND window, ForVideoLayer);
  ~WindowCanvas();
  WindowCanvas(const WindowCanvas&) = delete;
  WindowCanvas& operator=(const WindowCanvas&) = delete;

  explicit operator bool() const { return framebuffer_ != nullptr; }

  uint8_t* pixels() const { return pixels_; }
  int pitch() const { return pitch_; }
  int width() const { return width_; }  // framebuffer size
  int height() const { return height_; }
  // The window's client (0, 0) in framebuffer coordinates.
  Point origin() const { return origin_; }
  // Framebuffer (0, 0) in screen coordinates.
  Point screen_origin() const { return screen_origin_; }
  // The part of the framebuffer the window may draw on: its client area cut
  // by its ancestors' client areas and the framebuffer; empty when hidden.
  Rect clip() const { return clip_; }
  // The parts of `clip` that drawing may change: all of it, except where a
  // window with WS_CLIPCHILDREN has visible children. Disjoint rectangles,
  // framebuffer coordinates; empty when hidden.
  const std::vector<Rect>& visible() const { return visible_; }

  // Marks the framebuffer as showing a camera frame that reached its player
  // at `input_millis` (CLOCK_REALTIME milliseconds), under the framebuffer
  // lock this canvas holds, so the mark and the pixels always change
  // together. A player's picture carries the stamp and its sink marks the
  // canvas it draws the picture through; other drawing (backgrounds, texts
  // alone) leaves the mark as it was. 0 marks nothing.
  void MarkFrameInput(double input_millis) {
    if (input_millis > 0) frame_input_millis_ = input_millis;
  }

  // Counts a player's picture shown through this canvas (PresentsVideoLayers).
  void MarkPicture();
  // Tells the framebuffer a reader took its pixels.
  void MarkRead();

  // For readers: the top-level window, the framebuffer's change count and
  // frame mark as they are under the lock this canvas holds.
  HWND top_level() const { return top_level_; }
  uint64_t changes() const;
  double frame_input_millis() const;
  // Nothing was drawn: releasing the canvas neither counts as a change nor
  // presents nor tells the listeners.
  void SkipRelease() { read_only_ = true; }

  // Puts a player's picture over the framebuffer as its video layer, to be
  // shown by the presenter. The layer it replaces is composed into the
  // pixels first unless the new one covers exactly its place; the new one
  // is composed in at once when the presenter shows no video layers.
  void SetVideoLayer(std::shared_ptr<const VideoLayer> layer);

 private:
  std::shared_ptr<Framebuffer> framebuffer_;
  std::unique_lock<std::mutex> lock_;
  uint8_t* pixels_ = nullptr;
  int pitch_ = 0;
  int width_ = 0;
  int height_ = 0;
  Point origin_;
  Point screen_origin_;
  Rect clip_;
  std::vector<Rect> visible_;
  double frame_input_millis_ = 0;
  HWND top_level_ = nullptr;
  bool read_only_ = false;
  bool pixels_drawn_ = true;  // false for a canvas that only set the video layer
};

// Copies the top-level window's framebuffer into `out` as tightly packed BGRX
// rows (width x 4 bytes each); sets the size. False for a dead handle or a
// window that is not top-level.
bool ReadWindowPixels(HWND top_level, std::vector<uint8_t>* out, int* width, int* height);

// Whether the presenter of the top-level window holding `window` shows video
// layers now (Presenter::ShowsVideoLayers); false for a dead handle. Any
// thread.
bool PresentsVideoLayers(HWND window);

// How many drawing canvases of the top-level window have been released; 0
// for a dead handle or a child window. Any thread.
uint64_t FramebufferChanges(HWND top_level);

// What a window's client area shows now, read from its top-level
// framebuffer under one lock: the pixels (tightly packed BGRX rows, the part
// of the client area inside the framebuffer), the framebuffer's change count
// and the mark of the camera frame last drawn into it. False for a dead
// handle or a window whose visible part is empty. Any thread.
struct WindowArea {
  std::vector<uint8_t> pixels;
  int width = 0;
  int height = 0;
  HWND top_level = nullptr;
  uint64_t changes = 0;
  double frame_input_millis = 0;
};
bool ReadWindowArea(HWND window, WindowArea* area);

// Listeners hear of every drawing canvas released on any top-level window:
// `listener(top_level)` runs on the drawing thread right after the
// framebuffer lock is left, with no window lock held. It must be short and
// must not add or remove listeners. RemoveCanvasListener waits until a
// call in progress has returned; after it, the listener is never called
// again. Any thread.
using CanvasListener = std::function<void(HWND top_level)>;
uint64_t AddCanvasListener(CanvasListener listener);
void RemoveCanvasListener(uint64_t token);

// The mark of the camera frame last drawn into the top-level window's
// framebuffer; 0 when none was, for a dead handle or a child window. Any
// thread.
double FrameInputMillis(HWND top_level);

}  // namespace lumvara::winsys
