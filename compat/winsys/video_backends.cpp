#include "compat/winsys/video_backends.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/log/log.h"

namespace lumvara::winsys {
namespace {

constexpr bool kHaveSdl = LUMVARA_HAVE_SDL2 != 0;

bool HasDisplay() {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// The display variables, as one text: SDL that did not start is tried again
// on that thread only when they change, so that a program opening window
// after window does not start (and fail, and log) SDL for each of them.
std::string DisplayKey() {
  std::string key;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
    const char* value = std::getenv(variable);
    key += value != nullptr ? value : "";
    key += '\n';
  }
  return key;
}

// The display SDL did not start on, per thread: SDL refuses windows on any
// thread but the first one's, and that refusal must not keep the first
// thread from SDL.
thread_local std::optional<std::string> sdlFailedOn;

bool SdlFailedBefore() { return sdlFailedOn == DisplayKey(); }

void RememberSdlFailure() { sdlFailedOn = DisplayKey(); }

bool SdlUsable() { return kHaveSdl && HasDisplay() && CreateSdlPresenter() != nullptr; }

bool AlwaysUsable() { return true; }

const VideoBackend kVideoBackends[] = {
    {"sdl", kHaveSdl, SdlUsable, CreateSdlPresenter},
    {"headless", true, AlwaysUsable, CreateHeadlessPresenter},
};

std::string KnownNames() {
  std::string names;
  for (const auto& backend : kVideoBackends) {
    if (!backend.built) continue;
    names += names.empty() ? "" : ", ";
    names += backend.name;
  }
  return names;
}

// The backend LUMVARA_VIDEO names; null (logged once) for an unknown or
// unbuilt name.
const VideoBackend* Named(const char* name) {
  for (const auto& backend : kVideoBackends) {
    if (std::strcmp(backend.name, name) != 0) continue;
    if (backend.built) return &backend;
    logOnce("video: %s=%s, but this build has no %s backend (it has: %s); no window opens\n", kVideoBackendVariable,
            name, name, KnownNames().c_str());
    return nullptr;
  }
  logOnce("video: unknown %s=\"%s\" (known: %s); no window opens\n", kVideoBackendVariable, name, KnownNames().c_str());
  return nullptr;
}

// Why a default backend was passed over, for the log.
const char* WhyNotUsed(const VideoBackend& backend) {
  if (!backend.built) return "is not in this build";
  if (std::strcmp(backend.name, "sdl") == 0 && !HasDisplay()) return "has no display (DISPLAY, WAYLAND_DISPLAY unset)";
  return "did not start";
}

}  // namespace

#if !LUMVARA_HAVE_SDL2
// Without SDL2 in the build a desktop window cannot open.
std::unique_ptr<Presenter> CreateSdlPresenter() {
  logOnce("video: this build has no SDL2; no desktop window opens\n");
  return nullptr;
}
#endif

std::span<const VideoBackend> VideoBackends() { return kVideoBackends; }

const char* NamedVideoBackend() {
  const char* name = std::getenv(kVideoBackendVariable);
  return name != nullptr && name[0] != '\0' ? name : nullptr;
}

std::unique_ptr<Presenter> OpenDefaultPresenter(const Rect& screenRect, const std::string& title, uint32_t style) {
  if (const char* name = NamedVideoBackend()) {
    const VideoBackend* backend = Named(name);
    if (backend == nullptr) return nullptr;
    auto presenter = backend->create();
    if (presenter && presenter->Open(screenRect, title, style)) return presenter;
    logf("video: the %s backend (%s=%s) did not open a window\n", backend->name, kVideoBackendVariable, name);
    return nullptr;
  }
  const VideoBackend* passed = nullptr;
  for (const auto& backend : kVideoBackends) {
    const bool isSdl = std::strcmp(backend.name, "sdl") == 0;
    std::unique_ptr<Presenter> presenter;
    // Without a display SDL is not started at all: it would only look for
    // one. On a display it did not start on, it is not tried again.
    const bool worthTrying = backend.built && (!isSdl || (HasDisplay() && !SdlFailedBefore()));
    if (worthTrying) presenter = backend.create();
    if (presenter && presenter->Open(screenRect, title, style)) {
      if (passed != nullptr) {
        logOnce("video: the %s backend %s; falling back to \"%s\"\n", passed->name, WhyNotUsed(*passed), backend.name);
      }
      return presenter;
    }
    if (worthTrying && isSdl) RememberSdlFailure();
    if (passed == nullptr) passed = &backend;
  }
  return nullptr;
}

const VideoBackend* CurrentVideoBackend() {
  if (const char* name = NamedVideoBackend()) return Named(name);
  for (const auto& backend : kVideoBackends) {
    if (backend.built && backend.usable()) return &backend;
  }
  return nullptr;
}

}  // namespace lumvara::winsys
