#pragma once
// The window sink: a player's composed pictures shown in a library window.
// The window system installs it as the maker of window sinks
// (video::MakeWindowSink) when its first window is created: a window handle
// can only come from here.

#include <memory>

#include "compat/winsys/window.h"
#include "platform/video/video_sink.h"

namespace lumvara::winsys {

// A sink that stretches pictures onto `window`'s rectangle on the screen,
// clipped to where the window is visible now, and marks the window's
// framebuffer with each picture's frame-input stamp. Null for a null handle.
std::unique_ptr<video::VideoSink> MakeWindowSink(HWND window);

// Installs MakeWindowSink as the process's maker of window sinks; any
// thread, any number of times.
void InstallWindowSinks();

}  // namespace lumvara::winsys
