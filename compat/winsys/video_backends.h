#pragma once
// The video backends a top-level window of the default kind is shown by: a
// named table in order of preference, each with a test of whether it can
// be used now and a way to make its presenter.
//
//   sdl       a desktop window through SDL2 (when the build has it): needs
//             a display (DISPLAY or WAYLAND_DISPLAY, or SDL_VIDEODRIVER
//             naming one of SDL's drivers) and SDL's video to start.
//   headless  the pixels in memory only; always usable.
//
// LUMVARA_VIDEO names the backend, with no fallback: an unknown name, or one
// this build does not have, is an error, logged once with the names there
// are, and no window opens. Without it the first backend that opens is
// used, and falling back past one is logged once (platform/log: logOnce).
// The explicit kinds of lumvara_window_create (headless, SDL) do not read
// the variable.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "compat/winsys/presenter.h"
#include "compat/winsys/window.h"

namespace lumvara::winsys {

inline constexpr const char* kVideoBackendVariable = "LUMVARA_VIDEO";

struct VideoBackend {
  const char* name;
  bool built;  // this build has it
  // Usable now; may start the backend (SDL's video, on the calling thread).
  bool (*usable)();
  // A presenter not yet opened; null when the backend cannot start.
  std::unique_ptr<Presenter> (*create)();
};

// Every backend the library knows, built or not, in order of preference.
std::span<const VideoBackend> VideoBackends();

// The name LUMVARA_VIDEO gives, or null when unset or empty.
const char* NamedVideoBackend();

// A presenter of the backend the environment picks, already opened for a
// top-level window (Presenter::Open). Null for an unknown or unbuilt name,
// or when the named backend does not open. Called on the window's thread.
std::unique_ptr<Presenter> OpenDefaultPresenter(const Rect& screenRect, const std::string& title, uint32_t style);

// The backend a default window would use now (the named one, or the first
// usable): null for an unknown or unbuilt name. For listings.
const VideoBackend* CurrentVideoBackend();

}  // namespace lumvara::winsys
