/*
 * Picks the sound backend from the LUMVARA_AUDIO environment variable and a fixed preference
 * table, and opens playback and capture devices on it. Every device open calls SelectedWaveBackend
 * again, so each open follows the environment of that moment. An unknown or unbuilt name yields no
 * choice, and both opens then return null. Without a name, the first built entry that is not
 * namedOnly is chosen, and a failed pulse open goes to NoteWaveOpen, which logs the fallback once.
 */
#include "platform/wave/wave_backend.h"

#include "platform/log/log.h"
#include "platform/wave/wave_file.h"
#include "platform/wave/wave_in_device.h"
#include "platform/wave/wave_out_device.h"
#if LUMVARA_HAVE_PULSEAUDIO
#include "platform/wave/pulse_connection.h"
#include "platform/wave/wave_pulse.h"
#endif

#include <cstdlib>
#include <cstring>
#include <string>

namespace lumvara {
namespace {

constexpr bool kHavePulse = LUMVARA_HAVE_PULSEAUDIO != 0;

// Preference order: the default search walks the table top to bottom. File is namedOnly, so the
// default is pulse when built, else none.
constexpr WaveBackendEntry kWaveBackends[] = {
    {"pulse", WaveBackend::kPulse, kHavePulse, false},
    {"file", WaveBackend::kFile, true, true},
    {"none", WaveBackend::kNone, true, false},
};

// For a value not in the table, the first entry is returned.
const WaveBackendEntry& EntryOf(WaveBackend backend) {
  for (const auto& entry : kWaveBackends) {
    if (entry.backend == backend) return entry;
  }
  return kWaveBackends[0];
}

// The names of the built backends, joined with commas for the logs; a build without PulseAudio
// gives "file, none".
std::string KnownNames() {
  std::string names;
  for (const auto& entry : kWaveBackends) {
    if (!entry.built) continue;
    names += names.empty() ? "" : ", ";
    names += entry.name;
  }
  return names;
}

}  // namespace

std::span<const WaveBackendEntry> WaveBackends() { return kWaveBackends; }

bool WaveBackendUsable(WaveBackend backend) {
  if (!EntryOf(backend).built) return false;
#if LUMVARA_HAVE_PULSEAUDIO
  // Pulse counts as usable only when a probe connection succeeds.
  if (backend == WaveBackend::kPulse) return PulseConnection::Connect("lumvara-probe") != nullptr;
#endif
  return true;
}

std::optional<WaveBackendChoice> SelectedWaveBackend() {
  const char* name = std::getenv(kAudioBackendVariable);
  // An empty value counts as unset, so the default search below runs.
  if (name != nullptr && name[0] != '\0') {
    for (const auto& entry : kWaveBackends) {
      // Names compare exactly; the first matching entry decides, whether it is built or not.
      if (std::strcmp(entry.name, name) != 0) continue;
      if (entry.built) return WaveBackendChoice{entry.backend, true};
      logOnce("sound: %s=%s, but this build has no %s backend (it has: %s); no sound device opens\n",
              kAudioBackendVariable, name, name, KnownNames().c_str());
      return std::nullopt;
    }
    logOnce("sound: unknown %s=\"%s\" (known: %s); no sound device opens\n", kAudioBackendVariable, name,
            KnownNames().c_str());
    return std::nullopt;
  }
  for (const auto& entry : kWaveBackends) {
    if (entry.built && !entry.namedOnly) {
      // Reaching none as the default means pulse was not built, so this is logged here, since
      // NoteWaveOpen reports only pulse.
      if (entry.backend == WaveBackend::kNone && !kHavePulse) {
        logOnce("sound: this build has no PulseAudio; falling back to \"none\": no sound\n");
      }
      return WaveBackendChoice{entry.backend, false};
    }
  }
  return WaveBackendChoice{WaveBackend::kNone, false};
}

void NoteWaveOpen(const WaveBackendChoice& choice, bool opened) {
  // Only a failed default pulse open is logged: a named backend has no fallback, and file or none
  // have no server to miss.
  if (opened || choice.named || choice.backend != WaveBackend::kPulse) return;
  logOnce("sound: PulseAudio did not open (no sound server answers); falling back to \"none\": no sound\n");
}

std::optional<WaveBackend> CurrentWaveBackend() {
  const auto choice = SelectedWaveBackend();
  if (!choice) return std::nullopt;
  if (choice->named) return choice->backend;
  for (const auto& entry : kWaveBackends) {
    // Unlike SelectedWaveBackend, this probes pulse, so with no server answering it reports none.
    if (!entry.namedOnly && WaveBackendUsable(entry.backend)) return entry.backend;
  }
  return WaveBackend::kNone;
}

std::unique_ptr<WaveOutDevice> WaveOutDevice::Open(DoneHandler done, void* context) {
  const auto choice = SelectedWaveBackend();
  if (!choice) return nullptr;
  std::unique_ptr<WaveOutDevice> device;
  switch (choice->backend) {
    case WaveBackend::kFile:
      // The file backend returns directly and skips NoteWaveOpen; getenv gives null when the
      // variable is unset.
      return OpenFileWaveOut(std::getenv(kAudioOutputVariable), done, context);
    case WaveBackend::kNone:
      return nullptr;
    case WaveBackend::kPulse:
#if LUMVARA_HAVE_PULSEAUDIO
      device = OpenPulseWaveOut(done, context);
#endif
      // Without PulseAudio the device stays null, but this case is not reached then, because
      // SelectedWaveBackend never returns an unbuilt backend.
      break;
  }
  NoteWaveOpen(*choice, device != nullptr);
  return device;
}

std::unique_ptr<WaveInDevice> WaveInDevice::Open(DoneHandler done, void* context) {
  const auto choice = SelectedWaveBackend();
  if (!choice) return nullptr;
  std::unique_ptr<WaveInDevice> device;
  switch (choice->backend) {
    case WaveBackend::kFile:
      return OpenFileWaveIn(std::getenv(kAudioInputVariable), done, context);
    case WaveBackend::kNone:
      return nullptr;
    case WaveBackend::kPulse:
#if LUMVARA_HAVE_PULSEAUDIO
      device = OpenPulseWaveIn(done, context);
#endif
      break;
  }
  NoteWaveOpen(*choice, device != nullptr);
  return device;
}

}  // namespace lumvara
