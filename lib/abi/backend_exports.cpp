// The exported backend calls: the video table of the window system and the
// sound table of the wave layer.
#include <lumvara/backend.h>

#include <cstddef>

#include "compat/winsys/video_backends.h"
#include "lib/abi/guarded.h"
#include "platform/wave/wave_backend.h"

using lumvara::abi::Guarded;

namespace {

// An unknown kind counts 0, so every index fails for it; with 3 video backends, indices 0 to 2
// pass and 3 or -1 fail.
bool ValidIndex(int kind, int index) { return index >= 0 && index < lumvara_backend_count(kind); }

}  // namespace

extern "C" LUMVARA_API int lumvara_backend_count(int kind) {
  // The count comes from the size of the kind's own table; any kind other than video or sound has
  // none.
  if (kind == LUMVARA_BACKEND_VIDEO) return static_cast<int>(lumvara::winsys::VideoBackends().size());
  if (kind == LUMVARA_BACKEND_SOUND) return static_cast<int>(lumvara::WaveBackends().size());
  return 0;
}

extern "C" LUMVARA_API const char* lumvara_backend_name(int kind, int index) {
  if (!ValidIndex(kind, index)) return nullptr;
  const auto at = static_cast<std::size_t>(index);
  // ValidIndex has already ruled out every kind but video and sound, so the non-video branch is
  // always the sound table.
  return kind == LUMVARA_BACKEND_VIDEO ? lumvara::winsys::VideoBackends()[at].name : lumvara::WaveBackends()[at].name;
}

extern "C" LUMVARA_API int lumvara_backend_state(int kind, int index) {
  if (!ValidIndex(kind, index)) return -1;
  // A throw while probing a backend turns into -1, the same answer as a bad index.
  return Guarded(-1, [&] {
    const auto at = static_cast<std::size_t>(index);
    bool built = false;
    bool usable = false;
    if (kind == LUMVARA_BACKEND_VIDEO) {
      const auto& backend = lumvara::winsys::VideoBackends()[at];
      built = backend.built;
      // Usability is only asked of a backend that was built; one not built reports
      // LUMVARA_BACKEND_NOT_BUILT whatever it would say.
      usable = built && backend.usable();
    } else {
      const auto& entry = lumvara::WaveBackends()[at];
      built = entry.built;
      usable = built && lumvara::WaveBackendUsable(entry.backend);
    }
    if (!built) return static_cast<int>(LUMVARA_BACKEND_NOT_BUILT);
    return static_cast<int>(usable ? LUMVARA_BACKEND_USABLE : LUMVARA_BACKEND_UNUSABLE);
  });
}

extern "C" LUMVARA_API const char* lumvara_backend_selected(int kind) {
  return Guarded<const char*>(nullptr, [&]() -> const char* {
    if (kind == LUMVARA_BACKEND_VIDEO) {
      const auto* backend = lumvara::winsys::CurrentVideoBackend();
      return backend != nullptr ? backend->name : nullptr;
    }
    if (kind == LUMVARA_BACKEND_SOUND) {
      // No current sound backend gives null; otherwise its name is found by matching it against
      // the table's entries, and no match also gives null.
      const auto backend = lumvara::CurrentWaveBackend();
      if (!backend) return nullptr;
      for (const auto& entry : lumvara::WaveBackends()) {
        if (entry.backend == *backend) return entry.name;
      }
    }
    return nullptr;
  });
}
