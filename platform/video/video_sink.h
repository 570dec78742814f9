#pragma once
// Sinks: where a player's composed pictures go. A player composes each
// picture once (the picture with its on-screen texts, cropped and mirrored
// as its settings ask) and hands it to each attached sink; the sink shows it
// on its target (a library window, a host's buffer, ...). One file per kind
// of sink fills this interface.
//
// The contract, which every player keeps:
//  - place(), show() and repaintBackground() run on the player's presenting
//    thread (its decode or render thread, or the thread redrawing the last
//    picture), one call at a time, under the player's picture lock. They
//    must not call into the player.
//  - show() follows a place() that returned true, with `destination` inside
//    the target that place() gave.
//  - Attaching and detaching take the picture lock: once a player has
//    detached a sink it never calls it again, and a sink the player owns is
//    destroyed only after it was detached.
//  - A sink never blocks for long: a slow target drops pictures instead.

#include <lumvara/window.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/gfx/surface.h"
#include "platform/video/picture.h"

namespace lumvara::video {

using gfx::Rect;

// What a sink's target can take now.
enum class Placement {
  kShown,   // pictures go to the target rectangle
  kHidden,  // nothing can be shown for now (a hidden window, an empty target)
  kGone,    // the target is gone for good (a destroyed window)
};

// A picture handed over as its I420 planes instead of composed pixels, for
// a sink whose target converts and scales I420 itself (an SDL YUV texture).
// Self-contained: the sink may keep it and use it on any thread after
// show() returned; nothing in it changes after the hand-over.
struct PlanePicture {
  // The decoded picture (kI420), in a buffer of its own.
  Picture planes;
  // Mirror flags (1 left-right, 2 up-down) to apply to `planes` before the
  // source rectangle is taken.
  uint32_t mirror = 0;
  // The on-screen texts over the mirrored picture: a kBgra picture of the
  // same size, transparent where no text is; empty when no text is on. The
  // texts are never mirrored.
  Picture overlay;
  // Composes the pixels a sink of composed pictures would have been given
  // (conversion, mirror, texts), bit for bit, for a reader of the target's
  // pixels; null on failure. Any thread, any number of times.
  std::function<std::unique_ptr<gfx::Surface>()> compose;
};

// One composed picture as a player hands it to its sinks.
struct ComposedPicture {
  // The composed pixels (layout kBgrx) and the same pixels as a drawing
  // surface, for sinks that stretch them with the drawing layer. When the
  // picture comes as planes (below), `picture` holds only the stamp and
  // `surface` is null.
  Picture picture;
  const gfx::Surface* surface = nullptr;
  // Set instead of the composed pixels, only for a sink whose showsPlanes()
  // said true for this presentation.
  std::shared_ptr<const PlanePicture> planes;
  // The part of the pixels to show and where it goes in the sink's target.
  Rect source;
  Rect destination;
  // Increases with every picture the player composes.
  uint64_t serial = 0;
};

class VideoSink {
 public:
  virtual ~VideoSink() = default;

  // Mandatory. Where pictures go now: the target rectangle in the sink's own
  // coordinates (a window's screen rectangle; a buffer's 0, 0, width,
  // height), set when the answer is kShown. The picture's size lets a
  // target without a size of its own take the picture's. Unless kShown,
  // the player presents nothing to this sink.
  virtual Placement place(int32_t pictureWidth, int32_t pictureHeight, Rect* target) = 0;

  // Mandatory. Shows `source` of the composed picture stretched onto
  // `destination`, marking the target with the picture's stamp. False when
  // the target is gone for good: the player releases what it set up for it.
  virtual bool show(const ComposedPicture& picture) = 0;

  // Optional. Whether show() takes the next picture as planes
  // (ComposedPicture::planes) instead of composed pixels. The player hands
  // over planes only when every sink it shows the picture to says true and
  // it needs the composed pixels for nothing else (a pending snapshot).
  virtual bool showsPlanes() const { return false; }

  // Optional. What lies outside the picture (bars, cropped margins) needs
  // repainting by the target's owner.
  virtual void repaintBackground() {}

  // The library window this sink shows pictures in; null for other sinks.
  virtual LumvaraWindow window() const { return nullptr; }
};

// Window sinks: a sink that shows pictures in a library window
// (x_player_setPlayWnd). The window system makes them; it installs its maker
// when it creates its first window, since only it hands out window handles.
using WindowSinkMaker = std::unique_ptr<VideoSink> (*)(LumvaraWindow window);
void InstallWindowSinkMaker(WindowSinkMaker maker);

// A window sink for `window`: null for a null handle, or when no window
// system has made a window in this process. Any thread.
std::unique_ptr<VideoSink> MakeWindowSink(LumvaraWindow window);

}  // namespace lumvara::video
