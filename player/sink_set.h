#pragma once
// The sinks a player presents its pictures to: one slot for the window it
// was given (x_player_setPlayWnd) and one for a host's buffer (the render
// API). The first occupied slot in that order is the primary sink: the
// player lays its pictures out for the primary sink's target, and every
// other sink gets the same composed picture fitted to its own target.
//
// Guarded by the owning player's picture lock, like every sink call.

#include <lumvara/window.h>

#include <array>
#include <memory>

#include "platform/video/video_sink.h"

namespace lumvara {

enum class SinkSlot { kWindow = 0, kHost = 1 };

class SinkSet {
 public:
  // Puts `sink` (null empties the slot) and returns the slot's previous
  // sink, which the caller destroys after leaving the picture lock.
  std::unique_ptr<video::VideoSink> set(SinkSlot slot, std::unique_ptr<video::VideoSink> sink) {
    std::unique_ptr<video::VideoSink>& place = sinks_[static_cast<size_t>(slot)];
    place.swap(sink);
    return sink;
  }

  video::VideoSink* primary() const {
    for (const auto& sink : sinks_) {
      if (sink != nullptr) return sink.get();
    }
    return nullptr;
  }

  // The window the window slot's sink shows pictures in; null when none.
  LumvaraWindow window() const {
    const auto& sink = sinks_[static_cast<size_t>(SinkSlot::kWindow)];
    return sink != nullptr ? sink->window() : nullptr;
  }

  // Calls `f(sink)` for each sink.
  template <typename F>
  void forEach(F&& f) const {
    for (const auto& sink : sinks_) {
      if (sink != nullptr) f(*sink);
    }
  }

  // Calls `f(sink)` for each sink other than the primary one.
  template <typename F>
  void forEachSecondary(F&& f) const {
    const video::VideoSink* first = primary();
    for (const auto& sink : sinks_) {
      if (sink != nullptr && sink.get() != first) f(*sink);
    }
  }

 private:
  std::array<std::unique_ptr<video::VideoSink>, 2> sinks_;
};

}  // namespace lumvara
